// The scrolling list of a program's steps in the program editor: one
// StepView per step, in step order, with value cells 80 points wide.
//
// The list follows the program's `steps`. A step keeps its view while it
// stays in the program (so a field being edited is not rebuilt under the
// user); views are matched to steps by the step object, so two steps that
// share an id are both shown, each once.
//
// Object names: "stepsList" (the list); its rows are "stepView".
#pragma once

#include <QList>
#include <QScrollArea>

#include <memory>
#include <utility>
#include <vector>

class QVBoxLayout;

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

    const std::shared_ptr<Program> program;
    Camera& camera;

    // The step views, in list order.
    QList<StepView*> stepViews() const;

private:
    void refresh();

    QWidget* content_;
    QVBoxLayout* rows_;
    std::vector<StepView*> views_;
};

} // namespace camera
