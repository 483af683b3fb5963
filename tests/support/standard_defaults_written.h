// Writes what the standard user-defaults store holds when it goes. Declared
// after a test's temporary settings folder, it runs before the folder is
// removed, so the store's own later write (or its write at exit) cannot make
// the folder again.
#pragma once

#include "platform/UserDefaults.h"

struct StandardDefaultsWritten {
    StandardDefaultsWritten() = default;
    StandardDefaultsWritten(const StandardDefaultsWritten&) = delete;
    StandardDefaultsWritten& operator=(const StandardDefaultsWritten&) = delete;
    ~StandardDefaultsWritten() { platform::UserDefaults::standard().synchronize(); }
};
