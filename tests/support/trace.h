// Events in the order they happened, recorded from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct Trace {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return events;
    }
};
