// The application's version texts: the project version and the build
// number compiled into the program.
#pragma once

#include <QString>

namespace app::Bundle {

// The short version, e.g. "1.2".
QString appVersion();
// The build number, e.g. "34".
QString appBuild();

} // namespace app::Bundle
