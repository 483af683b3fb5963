#include "app/UpdaterViewModel.h"

namespace app {

UpdaterViewModel::UpdaterViewModel(UpdaterConfiguration configuration, QObject* parent)
    : QObject(parent), updaterController(std::make_unique<StandardUpdaterController>(
                           /*startingUpdater=*/true, std::move(configuration))) {
    // The current value at once, then every new one, for the model's life.
    SoftwareUpdater& updater = updaterController->updater();
    canCheckForUpdates = updater.canCheckForUpdates();
    updater.canCheckForUpdates.observe(
        this, [this, &updater] { canCheckForUpdates = updater.canCheckForUpdates(); });
}

UpdaterViewModel::~UpdaterViewModel() = default;

} // namespace app
