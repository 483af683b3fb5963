// Waits of the tests that run the simulated camera on the real clock.
#pragma once

#include <chrono>

// The longest such a test waits for the camera (a frame, a picture, a
// report): the camera draws its scene once per process, which has taken a
// loaded machine under ThreadSanitizer tens of seconds. Only a broken build
// waits this long.
constexpr std::chrono::seconds kRealTimeWait{120};
constexpr double kRealTimeWaitSeconds = double(kRealTimeWait.count());
