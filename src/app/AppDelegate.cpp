/*
 * Logs each query made after the last window closes and answers false, so closing windows alone
 * never ends the application.
 */
#include "app/AppDelegate.h"

#include "platform/Log.h"

namespace app {

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    platform::logging::defaultLog().log(
        QStringLiteral("applicationShouldTerminateAfterLastWindowClosed"));
    return false;
}

} // namespace app
