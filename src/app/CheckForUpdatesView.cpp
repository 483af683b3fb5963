/*
 * The toolbar button shows the version label and asks the updater controller for a check when
 * clicked. It re-reads the version texts and canCheckForUpdates whenever that value changes.
 */
#include "app/CheckForUpdatesView.h"

#include "app/Bundle.h"
#include "app/UpdaterViewModel.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace app {

QString versionLabel(const QString& version, const QString& build) {
    // For example, version "1.2" and build "34" give "v1.2.34".
    return QStringLiteral("v") + version + QStringLiteral(".") + build;
}

CheckForUpdatesView::CheckForUpdatesView(UpdaterViewModel& model, QWidget* parent)
    : QWidget(parent), updaterViewModel(model), button_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_->setObjectName(QStringLiteral("checkForUpdatesButton"));
    button_->setAutoRaise(true); // borderless
    button_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button_->setToolTip(QStringLiteral("Click to check for updates"));
    layout->addWidget(button_);
    connect(button_, &QToolButton::clicked, this,
            [this] { updaterViewModel.updaterController->checkForUpdates(); });
    // The text is set again as well, but only the enabled state depends on the observed value.
    updaterViewModel.canCheckForUpdates.observe(this, [this] { refresh(); });
    // Sets the text and the enabled state when the view is built.
    refresh();
}

void CheckForUpdatesView::refresh() {
    button_->setText(versionLabel(Bundle::appVersion(), Bundle::appBuild()));
    button_->setEnabled(updaterViewModel.canCheckForUpdates());
}

} // namespace app
