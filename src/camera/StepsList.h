// The scrolling list of a program's steps in the program editor: one
// StepView per step, in step order, with value cells 80 points wide.
//
// Rows are built as they come into view (a long program is chosen without
// building a row for every step): the list lays its rows out itself, all
// of one height, and builds the rows that the visible part of the list and
// one row beyond each of its edges reach, when the program is chosen, when
// it scrolls and when it is resized. A row once built stays until its step
// leaves the program.
//
// The list follows the program's `steps`. A step keeps its view while it
// stays in the program (so a field being edited is not rebuilt under the
// user); views are matched to steps by the step object, so two steps that
// share an id are both shown, each once.
//
// Without scrolling the list asks for the height of three rows.
//
// Object names: "stepsList" (the list); its rows are "stepView".
#pragma once

#include "platform/Published.h"

#include <QList>
#include <QScrollArea>
#include <QString>

#include <memory>
#include <vector>

namespace camera {

class Camera;
class Program;
class Step;
class StepView;

class StepsList : public QScrollArea {
    Q_OBJECT
public:
    // The camera must outlive the list.
    StepsList(std::shared_ptr<Program> program, Camera& camera, QWidget* parent = nullptr);

    // Width in points of a step's value cells.
    static constexpr double valueWidth = 80;
    // Space between two rows, in points.
    static constexpr int rowSpacing = 6;
    // The rows the list shows without scrolling.
    static constexpr int rowsShown = 3;

    const std::shared_ptr<Program> program;
    Camera& camera;
    // Why a row's bulb-seconds field last refused an entry (its
    // NumberEntry::reason); empty once that row's reason has gone.
    platform::Published<QString> reason;

    // The step views built so far, in list order.
    QList<StepView*> stepViews() const;
    // The view of the step at this position in the program, built if it was
    // not yet; null for a position outside the program.
    StepView* stepView(qsizetype position);
    // The height of one row, in points.
    int rowHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // Places the built rows and builds the rows in view.
    void layOutRows();
    StepView* build(qsizetype position);
    int rowsHeight(qsizetype rows) const;
    int measureRow() const;
    void measureAgain();

    QWidget* content_;
    // One entry per step of the program, in step order; null until built.
    std::vector<StepView*> views_;
    int numberWidth_ = 0;
    // Measured from a row on first need; 0 until then.
    mutable int rowHeight_ = 0;
    // The row whose reason `reason` shows.
    const StepView* reasonRow_ = nullptr;
};

} // namespace camera
