/*
 * Returns the project version and the build number as texts, taken from the macros that
 * BuildInfo.h compiles into the program.
 */
#include "app/Bundle.h"

#include "BuildInfo.h"

namespace app::Bundle {

QString appVersion() {
    return QStringLiteral(KV_VERSION);
}

QString appBuild() {
    return QStringLiteral(KV_BUILD_NUMBER);
}

} // namespace app::Bundle
