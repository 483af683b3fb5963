// Shared helpers of the simulated camera library's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scrsdk/sdk.h"
#include "scrsdk/sim_control.h"
#include "support/real_time.h"

namespace sdktest {

// One recorded callback. kind names the callback, a and b hold its first two numeric arguments,
// text holds a file name, codes holds the changed property codes, and thread records where it ran.
struct Event {
    std::string kind;
    std::uint32_t a = 0;
    std::int64_t b = 0;
    std::string text;
    std::vector<std::uint32_t> codes;
    std::thread::id thread;
};

// Fills only the common fields. codes is set by onPropertiesChanged and thread by add.
inline Event makeEvent(std::string kind, std::uint32_t a = 0, std::int64_t b = 0,
                       std::string text = {}) {
    Event e;
    e.kind = std::move(kind);
    e.a = a;
    e.b = b;
    e.text = std::move(text);
    return e;
}

// Records every notification; an optional hook runs inside the callback.
class Recorder : public SCRSDK::IDeviceCallback {
public:
    // Called from add before the event is stored and without mutex_ held. It may therefore read
    // the recorder (events, count) without deadlocking, but it will not yet see the event it is
    // given.
    std::function<void(const Event&)> hook;

    void onConnected(std::uint32_t version) override { add(makeEvent("connected", version)); }
    void onDisconnected(std::uint32_t error) override { add(makeEvent("disconnected", error)); }
    void onIgnoredNoticeA() override { add(makeEvent("noticeA")); }
    // codes may be null; the count is still kept in a.
    void onPropertiesChanged(std::uint32_t count, std::uint32_t* codes) override {
        Event e = makeEvent("properties", count);
        if (codes != nullptr) {
            e.codes.assign(codes, codes + count);
        }
        add(e);
    }
    void onIgnoredNoticeB() override { add(makeEvent("noticeB")); }
    void onIgnoredNoticeC() override { add(makeEvent("noticeC")); }
    void onDownloadComplete(const char* fileName) override {
        // A null file name becomes empty text, so Event::text is a valid string in either case.
        add(makeEvent("download", 0, 0, fileName != nullptr ? fileName : ""));
    }
    void onContentsTransfer(std::uint32_t notice, SCRSDK::CrContentHandle handle,
                            const char* fileName) override {
        add(makeEvent("transfer", notice, handle, fileName != nullptr ? fileName : ""));
    }
    void onWarning(std::uint32_t warning, std::int32_t param) override {
        add(makeEvent("warning", warning, param));
    }
    void onError(std::uint32_t error, std::int32_t param) override {
        add(makeEvent("error", error, param));
    }

    // Returns a copy taken under the lock, so callers can iterate while callbacks keep arriving on
    // other threads.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            out.push_back(e.kind);
        }
        return out;
    }
    int count(const std::string& kind) {
        int n = 0;
        for (const auto& e : events()) {
            n += e.kind == kind ? 1 : 0;
        }
        return n;
    }
    // Waits (real time, bounded) until an event of the kind has arrived.
    bool waitFor(const std::string& kind, int atLeast = 1) {
        std::unique_lock lock(mutex_);
        // The predicate is rechecked on each notify_all from add and on spurious wakeups. The call
        // returns false if kRealTimeWait passes first.
        return cv_.wait_for(lock, kRealTimeWait, [&] {
            int n = 0;
            for (const auto& e : events_) {
                n += e.kind == kind ? 1 : 0;
            }
            return n >= atLeast;
        });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    // Stamps the calling thread, runs the hook, then appends under the lock. It notifies after
    // unlocking so a woken waiter does not immediately block on the mutex.
    void add(Event e) {
        e.thread = std::this_thread::get_id();
        if (hook) {
            hook(e);
        }
        {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Every test starts from sim::reset with instant timings. TearDown releases the library before
// resetting, while rec and other still exist to receive any last callbacks.
class SdkTest : public ::testing::Test {
protected:
    // An instant camera; the tests of the camera's timing set their own.
    void SetUp() override {
        SCRSDK::sim::reset();
        SCRSDK::sim::setTimings(SCRSDK::sim::Timings::instant());
    }
    void TearDown() override {
        SCRSDK::Release();
        SCRSDK::sim::reset();
    }

    // Init, enumerate and connect the first camera; waits for onConnected
    // and the first property report.
    SCRSDK::CrDeviceHandle connect(Recorder& recorder) {
        EXPECT_TRUE(SCRSDK::Init(0));
        SCRSDK::CameraObjectInfoList* list = nullptr;
        EXPECT_EQ(SCRSDK::EnumCameraObjects(&list, 3), 0);
        SCRSDK::CrDeviceHandle handle = 0;
        // With no camera the test is marked failed but goes on with handle 0, so later calls fail
        // on their own.
        if (list == nullptr || list->GetCount() == 0) {
            ADD_FAILURE() << "no camera";
            return 0;
        }
        EXPECT_EQ(SCRSDK::Connect(list->GetCameraObjectInfo(0), &recorder, &handle, 0), 0);
        list->Release();
        // Draining pending notifications and then clearing leaves rec empty. Tests therefore count
        // only the events caused by their own calls.
        SCRSDK::sim::waitForNotifications();
        recorder.clear();
        return handle;
    }

    // Callback objects outlive the devices: TearDown releases the library first.
    Recorder rec;
    Recorder other;

    // Journal entries made on the library's own thread are dropped unless asked for, leaving the
    // calls made from the test's side.
    static std::vector<std::string> journalCalls(bool includeLibraryThread = false) {
        std::vector<std::string> out;
        for (const auto& e : SCRSDK::sim::journal()) {
            if (includeLibraryThread || !e.onLibraryThread) {
                out.push_back(e.call);
            }
        }
        return out;
    }
};

// Builds a CrDeviceProperty from code, value and type and sends it through SetDeviceProperty,
// returning that call's error code. The value is passed as 64 bits whatever the type.
inline SCRSDK::CrError writeProperty(SCRSDK::CrDeviceHandle h, std::uint32_t code,
                                     std::uint64_t value, SCRSDK::CrDataType type) {
    SCRSDK::CrDeviceProperty p;
    p.SetCode(code);
    p.SetCurrentValue(value);
    p.SetValueType(type);
    return SCRSDK::SetDeviceProperty(h, &p);
}

} // namespace sdktest
