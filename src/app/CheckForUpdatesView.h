// The version button of the toolbar: shows "v" + version + "." + build and
// starts a user-initiated update check; enabled while the updater allows a
// check.
#pragma once

#include <QString>
#include <QWidget>

class QToolButton;

namespace app {

class UpdaterViewModel;

// "v" + version + "." + build.
QString versionLabel(const QString& version, const QString& build);

class CheckForUpdatesView : public QWidget {
    Q_OBJECT
public:
    explicit CheckForUpdatesView(UpdaterViewModel& updaterViewModel, QWidget* parent = nullptr);

    UpdaterViewModel& updaterViewModel;

private:
    void refresh();

    QToolButton* button_;
};

} // namespace app
