// Fixture of the application shell's tests: the application with its one
// window over the real model, bridge and simulated camera, in virtual time.
// The application's log lines, its end and the SDK's commands join one list
// of events, each with the virtual time it happened at.
#pragma once

#include "camera/camera_test_support.h"

#include "app/KelvadromeApp.h"
#include "app/MainWindow.h"
#include "platform/Log.h"

#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace shell_test {

class ShellTest : public camera_test::CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        // The application's log lines join the SDK calls in one list.
        previousSink_ = platform::logging::setSink([this](const platform::logging::Record& r) {
            if (r.category.isEmpty()) {
                log.add("log " + r.message.toStdString());
            }
        });
        log.setHook([this](const std::string& event) {
            std::lock_guard lock(timesMutex_);
            times_.emplace_back(event, clock.now());
        });
    }
    void TearDown() override {
        application.reset();
        clock.runUntilIdle();
        pump();
        log.setHook(nullptr);
        platform::logging::setSink(previousSink_);
        CameraTest::TearDown();
    }

    void startApplication() {
        application = std::make_unique<app::KelvadromeApp>(
            clock,
            [this] {
                terminatedAt = clock.now();
                log.add("terminate");
            },
            app::UpdaterConfiguration{});
        application->body()->show();
        ASSERT_TRUE(advanceUntil([this] { return !application->camera().isScanning(); }));
    }

    // Connects through the window's Connect button.
    void connect() {
        QTest::mouseClick(application->body()->findChild<QPushButton*>("connectButton"),
                          Qt::LeftButton);
        ASSERT_TRUE(advanceUntil(
            [this] { return application->camera().state() == camera::CameraState::connected; }));
    }

    // The application's log lines, its end and the given SDK calls from the
    // window's disappearance on, in order.
    std::vector<std::string> shutdownEvents(const std::vector<std::string>& calls = {
                                                "Disconnect", "Release"}) const {
        std::vector<std::string> kept;
        bool closing = false;
        for (const std::string& event : log.events()) {
            closing = closing || event == "log onDisappear()";
            if (closing && (event.rfind("log ", 0) == 0 || event == "terminate" ||
                            std::find(calls.begin(), calls.end(), event) != calls.end())) {
                kept.push_back(event);
            }
        }
        return kept;
    }

    // Virtual time of the last time the event happened, or -1.
    double timeOf(const std::string& event) const {
        std::lock_guard lock(timesMutex_);
        for (auto it = times_.rbegin(); it != times_.rend(); ++it) {
            if (it->first == event) {
                return it->second;
            }
        }
        return -1;
    }

    std::unique_ptr<app::KelvadromeApp> application;
    double terminatedAt = -1;

private:
    platform::logging::Sink previousSink_;
    mutable std::mutex timesMutex_;
    std::vector<std::pair<std::string, double>> times_;
};

} // namespace shell_test
