// Probe: the device object reconnects over and over while other threads
// fetch live-view frames and refresh properties through it (the thread
// sanitizer run of the tests reports any unguarded access to its handle).
#include "device/CameraDevice.h"

#include "scrsdk/sdk.h"
#include "scrsdk/sim_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace sim = SCRSDK::sim;

TEST(CameraDeviceHandleProbe, ReconnectingWhileOtherThreadsFetch) {
    sim::reset();
    ASSERT_TRUE(SCRSDK::Init());
    SCRSDK::CameraObjectInfoList* list = nullptr;
    ASSERT_EQ(SCRSDK::EnumCameraObjects(&list), 0);
    ASSERT_NE(list, nullptr);
    auto device = std::make_unique<cli::CameraDevice>(list->GetCameraObjectInfo(0));
    list->Release();
    std::ostringstream out; // the device's texts, from every thread
    device->setOutput(out);
    ASSERT_TRUE(device->connect(0));

    std::atomic<bool> stop{false};
    std::atomic<int> fetches{0};
    std::vector<std::thread> fetchers;
    for (int t = 0; t < 2; ++t) {
        fetchers.emplace_back([&] {
            while (!stop.load()) {
                device->fetchLiveViewImage();
                device->loadProperties();
                device->stepFocus(1);
                ++fetches;
            }
        });
    }
    int reconnected = 0;
    for (int i = 0; i < 100; ++i) {
        // Each reconnection comes while the fetchers are at work.
        for (const int before = fetches.load(); fetches.load() < before + 2;) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(device->releaseDevice());
        reconnected += device->connect(0) ? 1 : 0;
    }
    stop = true;
    for (auto& fetcher : fetchers) {
        fetcher.join();
    }
    EXPECT_EQ(reconnected, 100);
    EXPECT_GT(fetches.load(), 0);

    // The last connection still serves frames.
    bool framed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!framed && std::chrono::steady_clock::now() < deadline) {
        framed = device->fetchLiveViewImage().has_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(framed);

    device.reset();
    SCRSDK::Release();
    sim::reset();
}
