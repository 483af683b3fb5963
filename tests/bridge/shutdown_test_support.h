// What the tests of the end of the background work read from the simulated
// camera's journal: the SDK calls made from some point on, and the shutter
// commands in order.
#pragma once

#include "scrsdk/sim_control.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace shutdown_test {

// SDK calls ("Name args") in the journal from entry `from` on that were not
// made inside a notification.
inline std::vector<std::string> callsFrom(std::size_t from) {
    std::vector<std::string> calls;
    const std::vector<SCRSDK::sim::JournalEntry> journal = SCRSDK::sim::journal();
    for (std::size_t i = from; i < journal.size(); ++i) {
        if (!journal[i].onLibraryThread) {
            calls.push_back(journal[i].call + " " + journal[i].args);
        }
    }
    return calls;
}

// Shutter presses and releases in the journal, in order ("press", "release").
inline std::vector<std::string> shutterCommands() {
    std::vector<std::string> commands;
    for (const SCRSDK::sim::JournalEntry& entry : SCRSDK::sim::journal()) {
        if (entry.call == "SendCommand" && entry.args == "command=0 param=1") {
            commands.push_back("press");
        } else if (entry.call == "SendCommand" && entry.args == "command=0 param=0") {
            commands.push_back("release");
        }
    }
    return commands;
}

// The shutter is up: every press was followed by its release.
inline void expectShutterReleased() {
    const std::vector<std::string> commands = shutterCommands();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i], i % 2 == 0 ? "press" : "release") << i;
    }
    EXPECT_EQ(commands.size() % 2, 0u);
}

} // namespace shutdown_test
