/*
 * Builds the sidebar: the four sections in a fixed-width column inside a vertical-only scroll
 * area, and the capture footer below the scroll area, outside it. The constructor also ties the
 * stretch of the bracketing section and the trailing space to the capture type and the selected
 * program. The size hints add the scroll bar's width and the footer's height to the content's, so
 * the window can be sized to show everything.
 */
#include "app/SidebarPanel.h"

#include "app/Bindings.h"
#include "app/BracketingSection.h"
#include "app/CaptureFooter.h"
#include "app/ConnectionSection.h"
#include "app/ExposureControlSection.h"
#include "app/LiveViewSettingsSection.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace app {

SidebarPanel::SidebarPanel(camera::Camera& camera, bool& isLVSettingsHidden, QWidget* parent)
    : QWidget(parent), scrollArea_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("sidebarPanel"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Every control in the sidebar is of the small size; texts set their own style.
    setFont(style::systemFont(style::smallControlTextSize));

    scrollArea_->setObjectName(QStringLiteral("sidebarScrollArea"));
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sidebarContent"));
    // Fixed at contentWidth, so the sections never narrow with the window and horizontal scrolling
    // is never needed.
    content->setFixedWidth(contentWidth);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(style::defaultMargin, style::defaultMargin, style::defaultMargin,
                               style::defaultMargin);
    layout->setSpacing(style::defaultSpacing);
    layout->addWidget(new ConnectionSection(camera, content));
    layout->addWidget(new LiveViewSettingsSection(camera, isLVSettingsHidden, content));
    layout->addWidget(new ExposureControlSection(camera, content));
    layout->addWidget(new BracketingSection(camera, content));
    layout->addStretch(1);
    scrollArea_->setWidget(content);
    // Neither the viewport nor the content fills a background, so the sidebar's own background
    // shows through.
    scrollArea_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    footer_ = new CaptureFooter(camera, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(scrollArea_, 1);
    column->addWidget(footer_);

    // The program editor's list of steps, shown while a program is
    // selected, takes the height the sections leave; the other panels keep
    // their own height above the space.
    const int bracketing = layout->count() - 2;
    // The layout holds four sections and then the stretch, five items in all, so count − 2 is 3,
    // the bracketing section, and count − 1 is 4, the stretch; these indices hold only while the
    // bracketing section comes last before the stretch.
    const int space = layout->count() - 1;
    follow(
        this,
        [layout, bracketing, space, &camera] {
            // A program counts only when the capture type is program and one is selected: then the
            // bracketing section takes stretch 1 and the space 0, and otherwise the reverse.
            const bool program = camera.captureType() == camera::CaptureType::program &&
                                 camera.programs->selectedProgram();
            layout->setStretch(bracketing, program ? 1 : 0);
            layout->setStretch(space, program ? 0 : 1);
        },
        camera.captureType, camera.programs->selectedProgram);
}

int SidebarPanel::scrollBarWidth() const {
    return scrollArea_->verticalScrollBar()->sizeHint().width();
}

int SidebarPanel::footerHeight() const {
    // The footer spans the sidebar's whole width, the sections' 310 points plus the scroll bar's
    // room, so its wrapped height is measured at that width.
    const int width = contentWidth + scrollBarWidth();
    return footer_->hasHeightForWidth() ? footer_->heightForWidth(width)
                                        : footer_->sizeHint().height();
}

QSize SidebarPanel::sizeHint() const {
    const QWidget* content = scrollArea_->widget();
    // Taken at contentWidth when the content wraps by width, so the hint covers every section
    // unscrolled.
    const int height = content->hasHeightForWidth() ? content->heightForWidth(contentWidth)
                                                    : content->sizeHint().height();
    return {contentWidth + scrollBarWidth(), height + footerHeight()};
}

QSize SidebarPanel::minimumSizeHint() const {
    // Uses only the scroll area's own minimum height, not the sections', so the window may be
    // lower than the content, and the sections then scroll.
    return {contentWidth + scrollBarWidth(),
            scrollArea_->minimumSizeHint().height() + footerHeight()};
}

} // namespace app
