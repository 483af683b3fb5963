#include "camera/StepsList.h"

#include "camera/Programs.h"
#include "camera/StepView.h"

#include <QVBoxLayout>

#include <algorithm>

namespace camera {

StepsList::StepsList(std::shared_ptr<Program> program, Camera& camera, QWidget* parent)
    : QScrollArea(parent), program(std::move(program)), camera(camera) {
    setObjectName(QStringLiteral("stepsList"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    content_ = new QWidget;
    rows_ = new QVBoxLayout(content_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->addStretch();
    setWidget(content_);
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);

    this->program->steps.observe(this, [this] { refresh(); });
    refresh();
}

QList<StepView*> StepsList::stepViews() const {
    return QList<StepView*>(views_.begin(), views_.end());
}

void StepsList::refresh() {
    std::vector<StepView*> views;
    for (const std::shared_ptr<Step>& step : program->steps()) {
        const auto kept = std::find_if(views_.begin(), views_.end(), [&step](StepView* view) {
            return view && view->step == step;
        });
        if (kept != views_.end()) {
            views.push_back(*kept);
            *kept = nullptr;
        } else {
            views.push_back(new StepView(step, camera, valueWidth, content_));
        }
    }
    for (StepView* gone : views_) {
        delete gone;
    }
    views_ = std::move(views);

    // Lay the rows out again in step order, above the closing stretch.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item;
    }
    for (StepView* view : views_) {
        rows_->addWidget(view);
        view->show();
    }
    rows_->addStretch();
}

} // namespace camera
