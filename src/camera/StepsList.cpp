/*
 * A scroll area that places one StepView per step by hand on a content widget, building each view
 * only when it comes near the viewport. `views_` mirrors program->steps() by position and holds
 * null for rows not yet built. refresh rebuilds that mirror on each steps change and keeps every
 * view whose step object is still present. layOutRows runs on scrolling, on content resizes and
 * after re-measuring, and uses one cached row height taken from a built row or from a throwaway
 * probe. Each built row's refusal reason is passed on through `reason`.
 */
#include "camera/StepsList.h"

#include "camera/Programs.h"
#include "camera/StepView.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace camera {

StepsList::StepsList(std::shared_ptr<Program> program, Camera& camera, QWidget* parent)
    : QScrollArea(parent), program(std::move(program)), camera(camera) {
    setObjectName(QStringLiteral("stepsList"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFrameShape(QFrame::NoFrame);
    // The content widget follows the viewport's width. Its height comes only from the minimum
    // height that refresh and measureAgain set, and that height gives the scroll range.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    content_ = new QWidget;
    setWidget(content_);
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    // The content's size and a row's changed size hint lay the rows out again.
    content_->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layOutRows(); });

    this->program->steps.observe(this, [this] { refresh(); });
    refresh();
}

QList<StepView*> StepsList::stepViews() const {
    QList<StepView*> built;
    for (StepView* view : views_) {
        if (view) {
            built.append(view);
        }
    }
    return built;
}

StepView* StepsList::stepView(qsizetype position) {
    if (position < 0 || position >= qsizetype(views_.size())) {
        return nullptr;
    }
    // build does not position the view, so a layout pass is needed to give it geometry.
    if (!views_[size_t(position)]) {
        build(position);
        layOutRows();
    }
    return views_[size_t(position)];
}

int StepsList::rowHeight() const {
    if (rowHeight_ <= 0) {
        rowHeight_ = measureRow();
    }
    return rowHeight_;
}

int StepsList::measureRow() const {
    // Every row has the height of any other.
    for (const StepView* view : views_) {
        if (view) {
            return std::max(1, view->sizeHint().height());
        }
    }
    // With no row built yet, a temporary view of a made-up step is measured and destroyed on
    // return. The floor of 1 keeps the pitch positive.
    const StepView probe(std::make_shared<Step>(1, 0, 0, 0, 1.0), camera, valueWidth, content_);
    return std::max(1, probe.sizeHint().height());
}

void StepsList::measureAgain() {
    const int height = measureRow();
    if (height != rowHeight_) {
        rowHeight_ = height;
        content_->setMinimumHeight(rowsHeight(qsizetype(views_.size())));
        updateGeometry();
    }
    layOutRows();
}

// With a row height of 60, three rows take 3·60 + 2·6 = 192 points, and zero rows take 0.
int StepsList::rowsHeight(qsizetype rows) const {
    return rows <= 0 ? 0 : int(rows) * rowHeight() + int(rows - 1) * rowSpacing;
}

QSize StepsList::sizeHint() const {
    QSize hint = QScrollArea::sizeHint();
    hint.setHeight(minimumSizeHint().height());
    return hint;
}

QSize StepsList::minimumSizeHint() const {
    QSize least = QScrollArea::minimumSizeHint();
    least.setHeight(rowsHeight(rowsShown) + 2 * frameWidth());
    return least;
}

void StepsList::refresh() {
    std::vector<StepView*> views;
    std::vector<StepView*> previous = std::move(views_);
    for (const std::shared_ptr<Step>& step : program->steps()) {
        // Views are matched by pointer. A matched entry in `previous` is nulled, so no view is
        // taken twice. Views left in `previous` belong to removed steps and are deleted below.
        const auto kept = std::find_if(previous.begin(), previous.end(), [&step](StepView* view) {
            return view && view->step == step;
        });
        if (kept != previous.end()) {
            views.push_back(*kept);
            *kept = nullptr;
        } else {
            views.push_back(nullptr);
        }
    }
    for (StepView* gone : previous) {
        delete gone;
    }
    views_ = std::move(views);
    // One number column for all rows, as wide as the widest number.
    numberWidth_ = StepView::numberWidth;
    // Every step's id is measured, whether its row is built or not, so rows built later line up
    // with the existing ones.
    for (const std::shared_ptr<Step>& step : program->steps()) {
        numberWidth_ = std::max(numberWidth_, content_->fontMetrics().horizontalAdvance(
                                                  QString::number(qint64(step->id()))));
    }
    for (StepView* view : views_) {
        if (view) {
            view->setNumberWidth(numberWidth_);
        }
    }
    content_->setMinimumHeight(rowsHeight(qsizetype(views_.size())));
    layOutRows();
}

StepView* StepsList::build(qsizetype position) {
    auto* view = new StepView(program->steps().at(position), camera, valueWidth, content_);
    view->setNumberWidth(numberWidth_);
    const platform::Published<QString>& rowReason = view->bulbReason();
    // A row with a non-empty reason takes over `reason`. For example, row 2 refuses, then row 5
    // refuses, then row 2 clears: `reason` keeps row 5's text.
    rowReason.observe(view, [this, view, &rowReason] {
        if (!rowReason().isEmpty()) {
            reasonRow_ = view;
            reason = rowReason();
        } else if (reasonRow_ == view) {
            // Only the row that said it takes it back.
            reasonRow_ = nullptr;
            reason = QString();
        }
    });
    views_[size_t(position)] = view;
    return view;
}

void StepsList::layOutRows() {
    const int pitch = rowHeight() + rowSpacing;
    // With a pitch of 66, scroll at 0 and a viewport 200 high, unbuilt rows starting above 266 are
    // built, which covers positions 0 to 4. Rows already built are placed wherever they lie.
    const int top = verticalScrollBar()->value() - pitch;
    const int bottom = verticalScrollBar()->value() + viewport()->height() + pitch;
    const int width = content_->width();
    for (qsizetype i = 0; i < qsizetype(views_.size()); ++i) {
        const int y = int(i) * pitch;
        StepView* view = views_[size_t(i)];
        if (!view) {
            if (y + pitch <= top || y >= bottom) {
                continue;
            }
            view = build(i);
        }
        view->setGeometry(0, y, width, rowHeight());
        view->show();
    }
}

bool StepsList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_) {
        switch (event->type()) {
        case QEvent::Resize:
            layOutRows();
            break;
        case QEvent::LayoutRequest:
            // A row was shown or its size hint changed.
            measureAgain();
            break;
        default:
            break;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void StepsList::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measureAgain();
    }
}

} // namespace camera
