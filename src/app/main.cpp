// Kelvadrome entry point. The main window is not built yet: for now the
// program reports its version and the camera library it found, then exits.
#include "BuildInfo.h"
#include "scrsdk/sdk.h"

#include <cstdio>

int main() {
    std::printf("Kelvadrome %s (%s)\n", KV_VERSION, KV_BUILD_NUMBER);
    if (!SCRSDK::Init(0)) {
        std::printf("The camera library did not start.\n");
        return 1;
    }
    const std::uint32_t v = SCRSDK::GetSDKVersion();
    std::printf("Camera library %u.%u.%u\n", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF);
    std::printf("The main window comes in a later version.\n");
    SCRSDK::Release();
    return 0;
}
