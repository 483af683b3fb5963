// The update check's model: owns the updater controller (which starts the
// updater) and mirrors whether a check may start now.
#pragma once

#include "app/Updater.h"
#include "platform/Published.h"

#include <QObject>

#include <memory>

namespace app {

class UpdaterViewModel : public QObject {
    Q_OBJECT
public:
    // The program's own updater; tests give another feed.
    explicit UpdaterViewModel(
        UpdaterConfiguration configuration = UpdaterConfiguration::application(),
        QObject* parent = nullptr);
    ~UpdaterViewModel() override;

    const std::unique_ptr<StandardUpdaterController> updaterController;
    // True while the updater allows a check to start.
    platform::Published<bool> canCheckForUpdates{false};
};

} // namespace app
