/*
 * Lays out the window as one row made of the sidebar, a divider and the live-view pane, and builds
 * the toolbar alongside them. The side the sidebar sits on is read from user defaults each time it
 * is needed, rather than being kept in a field. arrange rebuilds the row from that stored value,
 * both when the view is constructed and whenever the side changes.
 */
#include "app/ContentView.h"

#include "app/LiveViewControls.h"
#include "app/LiveViewPane.h"
#include "app/SidebarPanel.h"
#include "app/Style.h"
#include "app/ToolbarContent.h"
#include "app/UpdaterViewModel.h"
#include "platform/UserDefaults.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace app {
namespace {

// The user-defaults key for the side the sidebar sits on. It is read and written only through
// isSidebarLeft and setSidebarLeft.
const QString sidebarLeftKey = QStringLiteral("isSidebarLeft");

} // namespace

// These constants are repeated in LiveViewControls, and the build fails if the two copies differ.
static_assert(ContentView::opacity == LiveViewControls::opacity);
static_assert(ContentView::liveViewControlHeight == LiveViewControls::liveViewControlHeight);

ContentView::ContentView(camera::Camera& camera, UpdaterConfiguration updater, QWidget* parent)
    : QWidget(parent), camera(camera),
      updaterViewModel(std::make_unique<UpdaterViewModel>(std::move(updater))),
      row_(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("contentView"));
    setMinimumWidth(minimumRowWidth);
    setFont(style::bodyFont());
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);

    sidebar_ = new SidebarPanel(camera, isLVSettingsHidden, this);
    divider_ = style::divider(Qt::Vertical, this);
    divider_->setObjectName(QStringLiteral("sidebarDivider"));
    paneStack_ = new QWidget(this);
    auto* stack = new QVBoxLayout(paneStack_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The live-view pane is placed inside a wrapper widget, so that arrange moves a single widget
    // whatever the wrapper holds.
    stack->addWidget(new LiveViewPane(camera, paneStack_));
    paneStack_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    toolbar_ = new ToolbarContent(*this, this);
    toolbar_->hide();
    // Places the sidebar on the stored side.
    arrange();
}

ContentView::~ContentView() = default;

bool ContentView::isSidebarLeft() const {
    // If the user has never chosen a side, the sidebar sits on the left.
    return platform::UserDefaults::standard().boolForKey(sidebarLeftKey, true);
}

void ContentView::setSidebarLeft(bool left) {
    // The value is stored before arrange runs, because arrange reads the side back from user
    // defaults.
    platform::UserDefaults::standard().setValue(sidebarLeftKey, left);
    arrange();
    toolbar_->refresh();
}

void ContentView::toggleSidebarPosition() {
    setSidebarLeft(!isSidebarLeft());
}

void ContentView::arrange() {
    // All three widgets are taken out of the row before they are added back. Without this they
    // would be appended a second time. The cast gives the initializer list a single element type.
    for (QWidget* widget : {static_cast<QWidget*>(sidebar_), divider_, paneStack_}) {
        row_->removeWidget(widget);
    }
    if (isSidebarLeft()) {
        row_->addWidget(sidebar_);
        row_->addWidget(divider_);
        // A stretch factor of 1 gives the pane all the spare width, whichever side it is on.
        row_->addWidget(paneStack_, 1);
    } else {
        row_->addWidget(paneStack_, 1);
        row_->addWidget(divider_);
        row_->addWidget(sidebar_);
    }
}

} // namespace app
