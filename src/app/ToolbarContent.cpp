/*
 * Builds the window's fixed toolbar: an expanding spacer pushes an update-check view and a sidebar
 * button to the trailing end, and the button asks the ContentView to move the sidebar to the other
 * side. The button's symbol is set by refresh, which reads the current side from the ContentView
 * each time it runs.
 */
#include "app/ToolbarContent.h"

#include "app/CheckForUpdatesView.h"
#include "app/ContentView.h"
#include "app/Style.h"
#include "app/Symbols.h"
#include "app/UpdaterViewModel.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace app {

ToolbarContent::ToolbarContent(ContentView& contentView, QWidget* parent)
    : QToolBar(parent), contentView_(contentView), sidebarButton_(new QToolButton(this)) {
    setObjectName(QStringLiteral("toolbarContent"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // With its toggle action disabled, the toolbar cannot be hidden from a menu; together with the
    // lines above, it stays fixed in place.
    toggleViewAction()->setEnabled(false);

    // The items sit at the toolbar's trailing end.
    auto* space = new QWidget(this);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(space);

    auto* update = new QWidget(this);
    auto* updateLayout = new QHBoxLayout(update);
    updateLayout->setContentsMargins(0, 0, updateButtonTrailingMargin, 0);
    updateLayout->addWidget(new CheckForUpdatesView(*contentView.updaterViewModel, update));
    addWidget(update);

    sidebarButton_->setObjectName(QStringLiteral("toggleSidebarPosition"));
    sidebarButton_->setAutoRaise(true); // borderless
    sidebarButton_->setToolTip(QStringLiteral("Click to toggle sidebar position"));
    connect(sidebarButton_, &QToolButton::clicked, this,
            [this] { contentView_.toggleSidebarPosition(); });
    addWidget(sidebarButton_);
    // Sets the first symbol; a later change of side shows only when refresh is called again.
    refresh();
}

void ToolbarContent::refresh() {
    setSymbol(sidebarButton_,
              contentView_.isSidebarLeft() ? QStringLiteral("sidebar.right")
                                           : QStringLiteral("sidebar.left"),
              style::labelColour(style::windowPalette(), style::LabelColour::primary));
}

} // namespace app
