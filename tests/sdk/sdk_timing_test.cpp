// The simulated camera's timing on its realistic defaults: connection,
// property writes and body changes, the shutter (exposure, busy, bursts,
// self-timer, Bulb), live-view frames, on a time source of the test's own,
// and the journal's bound.
#include "sdk_fixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

using namespace SCRSDK;
using namespace sdktest;

namespace {

// Runs the camera on its default timings and on time_, so camera events occur only when at() moves
// time forward; the temporary directory serves as the save folder.
class Timing : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        sim::setTimings(sim::Timings{}); // the realistic defaults
        // The camera reads time_ through this lambda, possibly from its own thread, which is why
        // time_ is atomic.
        sim::setTimeSource([this] { return time_.load(); });
        ASSERT_TRUE(dir.isValid());
    }

    // Moves the time and lets the camera catch up with it.
    void at(double seconds) {
        time_ = seconds;
        // Waits so that every event due by the new time has been applied and its callbacks
        // delivered before the test checks anything.
        sim::waitForNotifications();
    }

    // Init, enumerate, Connect and set the save folder (at time 0 on the
    // test's time source: the connection completes at 0.02). Answers the
    // handle.
    CrDeviceHandle connectCamera() {
        EXPECT_TRUE(Init(0));
        CameraObjectInfoList* list = nullptr;
        EXPECT_EQ(EnumCameraObjects(&list, 3), 0);
        CrDeviceHandle h = 0;
        // Connect answers at once; onConnected comes only when the clock reaches 0.02.
        EXPECT_EQ(Connect(list->GetCameraObjectInfo(0), &rec, &h, 0), 0);
        list->Release();
        EXPECT_EQ(SetSaveInfo(h, dir.path().toStdString().c_str(), "", -1), 0);
        return h;
    }

    // Connected, at time 1, with no events recorded.
    CrDeviceHandle connected() {
        const CrDeviceHandle h = connectCamera();
        // Time 1 is well past the connection at 0.02; exactly one onConnected must have arrived,
        // and the record is emptied so each test starts clean.
        at(1);
        EXPECT_EQ(rec.count("connected"), 1);
        rec.clear();
        return h;
    }

    // Reads one current value and answers all ones when the code is not returned, a result no real
    // value here produces.
    static std::uint64_t read(CrDeviceHandle h, std::uint32_t code) {
        CrDeviceProperty* props = nullptr;
        std::int32_t count = 0;
        EXPECT_EQ(GetSelectDeviceProperties(h, 1, &code, &props, &count), 0);
        const std::uint64_t value = count == 1 ? props[0].GetCurrentValue() : ~0ull;
        ReleaseDeviceProperties(h, props);
        return value;
    }

    // The codes of every onPropertiesChanged so far, one list per notification.
    std::vector<std::vector<std::uint32_t>> reports() {
        std::vector<std::vector<std::uint32_t>> out;
        for (const Event& e : rec.events()) {
            if (e.kind == "properties") {
                out.push_back(e.codes);
            }
        }
        return out;
    }

    // Command 0 with parameter 1 presses the shutter, and 0 lets it go.
    static CrError press(CrDeviceHandle h) { return SendCommand(h, 0, 1); }
    static CrError release(CrDeviceHandle h) { return SendCommand(h, 0, 0); }

    std::atomic<double> time_{0};
    QTemporaryDir dir;
};

// --- connection ----------------------------------------------------------------

TEST_F(Timing, CallsAnswerErrorsUntilConnectedAndOnceDisconnecting) {
    const CrDeviceHandle h = connectCamera();
    // Each probe makes one kind of call and returns its error, so every connection phase can be
    // checked against all of them.
    struct Probe {
        const char* name;
        std::function<CrError(CrDeviceHandle)> call;
    };
    const std::vector<Probe> probes = {
        {"read",
         [](CrDeviceHandle d) {
             CrDeviceProperty* p = nullptr;
             std::int32_t n = 0;
             const CrError e = GetDeviceProperties(d, &p, &n);
             // The read probe releases even when the call failed and p may still be null.
             ReleaseDeviceProperties(d, p);
             return e;
         }},
        {"write", [](CrDeviceHandle d) { return writeProperty(d, 0x100, 800, CrDataType_Int16); }},
        {"press", [](CrDeviceHandle d) { return SendCommand(d, 0, 1); }},
        {"frame info",
         [](CrDeviceHandle d) {
             CrImageInfo info;
             return GetLiveViewImageInfo(d, &info);
         }},
        {"folders",
         [](CrDeviceHandle d) {
             CrMtpFolderInfo* f = nullptr;
             std::uint32_t n = 0;
             const CrError e = GetDateFolderList(d, &f, &n);
             ReleaseDateFolderList(d, f);
             return e;
         }},
    };
    // Just before 0.02 no onConnected has arrived, and every call is refused as invalid.
    at(0.019);
    EXPECT_EQ(rec.count("connected"), 0);
    for (const Probe& p : probes) {
        EXPECT_EQ(p.call(h), CrError_Api_InvalidCalled) << p.name << " before onConnected";
    }
    at(0.02);
    // At 0.02 onConnected comes first, then one property notification.
    EXPECT_EQ(rec.kinds(), (std::vector<std::string>{"connected", "properties"}));
    for (const Probe& p : probes) {
        EXPECT_EQ(p.call(h), CrError_None) << p.name << " connected";
    }

    ASSERT_EQ(Disconnect(h), 0);
    // Between Disconnect and onDisconnected, calls answer Disconnected.
    for (const Probe& p : probes) {
        EXPECT_EQ(p.call(h), CrError_Connect_Disconnected) << p.name << " disconnecting";
    }
    // onDisconnected arrives 0.02 after the Disconnect made at 0.02, so not yet at 0.039 but by
    // 0.041; after that the handle itself is invalid.
    at(0.039);
    EXPECT_EQ(rec.count("disconnected"), 0);
    at(0.041);
    EXPECT_EQ(rec.count("disconnected"), 1);
    for (const Probe& p : probes) {
        EXPECT_EQ(p.call(h), CrError_Generic_InvalidHandle) << p.name << " disconnected";
    }
}

// --- property writes and body changes -----------------------------------------------

TEST_F(Timing, AWriteIsAnsweredAtOnceAndAppliedAfterTheLatency) {
    const CrDeviceHandle h = connected();
    // Written at 1.0 with a 0.03 latency, so it is applied and reported between 1.029 and 1.031.
    ASSERT_EQ(writeProperty(h, 0x100, 800, CrDataType_Int16), 0);
    at(1.029);
    EXPECT_EQ(read(h, 0x100), 560u) << "a read before the latency gives the old value";
    EXPECT_TRUE(reports().empty());
    at(1.031);
    EXPECT_EQ(read(h, 0x100), 800u);
    EXPECT_EQ(reports(), (std::vector<std::vector<std::uint32_t>>{{0x100}}));

    // The exposure mode changes what else is writable: those are reported too.
    rec.clear();
    // Changing the exposure mode changes the writable flags of 0x100 and 0x103, so all three codes
    // come in a single notification.
    ASSERT_EQ(writeProperty(h, 0x105, 2, CrDataType_UInt32), 0);
    at(1.1);
    EXPECT_EQ(reports(), (std::vector<std::vector<std::uint32_t>>{{0x100, 0x103, 0x105}}));

    // A write that changes nothing is not notified; a focus step that moves
    // the focus is, with the focus position (0x728) it reaches after the
    // latency.
    rec.clear();
    const std::uint64_t focus = read(h, 0x728);
    EXPECT_EQ(focus, std::uint64_t(sim::focusPosition()));
    // ISO already holds 100, so this write sends no notification; the focus step alone is
    // reported, together with 0x728.
    ASSERT_EQ(writeProperty(h, 0x104, 100, CrDataType_UInt32), 0);
    ASSERT_EQ(writeProperty(h, 0x11F, 3, CrDataType_Int32), 0);
    at(1.129);
    EXPECT_EQ(read(h, 0x728), focus);
    at(1.2);
    EXPECT_EQ(reports(), (std::vector<std::vector<std::uint32_t>>{{0x11F, 0x728}}));
    EXPECT_EQ(read(h, 0x728), focus + 3);
    // At kFocusMax a +3 step cannot move the focus, and not even 0x11F is reported.
    sim::setFocusPosition(sim::kFocusMax);
    rec.clear();
    ASSERT_EQ(writeProperty(h, 0x11F, 3, CrDataType_Int32), 0);
    at(1.3);
    EXPECT_TRUE(reports().empty()) << "at the end of the range the focus does not move";
}

TEST_F(Timing, WritesInFlightApplyInOrder) {
    // The two steps are due at 1.03 and 1.04 and are applied in order: 500 becomes 510, then 515,
    // with one notification each.
    const CrDeviceHandle h = connected();
    sim::setFocusPosition(500);
    ASSERT_EQ(writeProperty(h, 0x11F, 10, CrDataType_Int32), 0);
    at(1.01);
    ASSERT_EQ(writeProperty(h, 0x11F, 5, CrDataType_Int32), 0);
    EXPECT_EQ(sim::focusPosition(), 500);
    at(1.031);
    EXPECT_EQ(sim::focusPosition(), 510);
    at(1.041);
    EXPECT_EQ(sim::focusPosition(), 515);
    EXPECT_EQ(reports().size(), 2u);
}

TEST_F(Timing, ChangesOnTheBodyAreAppliedAndNotifiedLikeWrites) {
    const CrDeviceHandle h = connected();
    // Body changes wait the same 0.03 as writes and are reported separately, in call order; the
    // no-op change on 0x103 sends nothing.
    sim::changeOnBody(0x104, 400);
    sim::changeListOnBody(0x100, {350, 560, 1100});
    sim::changeOnBody(0x103, sim::propertyValue(0x103)); // no change
    at(1.029);
    EXPECT_EQ(read(h, 0x104), 100u);
    EXPECT_TRUE(reports().empty());
    at(1.031);
    EXPECT_EQ(read(h, 0x104), 400u);
    EXPECT_EQ(reports(), (std::vector<std::vector<std::uint32_t>>{{0x104}, {0x100}}));
    CrDeviceProperty* props = nullptr;
    std::int32_t count = 0;
    const std::uint32_t code = 0x100;
    ASSERT_EQ(GetSelectDeviceProperties(h, 1, &code, &props, &count), 0);
    // Replacing 0x100's list with three 16-bit values makes the value list 6 bytes long.
    EXPECT_EQ(props[0].GetValueSize(), 6u) << "three 16-bit values";
    ReleaseDeviceProperties(h, props);
}

TEST_F(Timing, MagnifierRatiosOutsideTheListAreRefused) {
    const CrDeviceHandle h = connected();
    // The replacement list drops 10, a ratio offered by the default list, so 10 is refused too,
    // along with 0, 20 and 41.
    sim::setPropertyValues(0x11D, {std::uint64_t{40} << 32, std::uint64_t{80} << 32});
    const auto value = [](std::uint64_t ratio) { return ratio << 32 | 320u << 16 | 240u; };
    for (std::uint64_t ratio : {0u, 10u, 20u, 41u}) {
        EXPECT_EQ(writeProperty(h, 0x11D, value(ratio), CrDataType_UInt64),
                  CrError_Generic_InvalidParameter)
            << ratio;
    }
    EXPECT_EQ(writeProperty(h, 0x11D, value(80), CrDataType_UInt64), 0);
    at(1.1);
    EXPECT_EQ(read(h, 0x11D), value(80));
}

// The pending write keeps its 0.03 distance on the new clock, so it becomes due at 50.03.
TEST_F(Timing, ANewTimeSourceKeepsPendingEventsAtTheirDistance) {
    const CrDeviceHandle h = connected();
    ASSERT_EQ(writeProperty(h, 0x104, 400, CrDataType_UInt32), 0); // due at 1.03
    std::atomic<double> other{50};
    sim::setTimeSource([&other] { return other.load(); });
    other = 50.029;
    sim::waitForNotifications();
    EXPECT_EQ(read(h, 0x104), 100u);
    other = 50.031;
    // No waitForNotifications here: the read itself sees the event that has fallen due.
    EXPECT_EQ(read(h, 0x104), 400u);
    // The original source is restored, because the lambda above refers to a local that goes out of
    // scope at the end of the test.
    sim::setTimeSource([this] { return time_.load(); });
}

// --- the shutter ------------------------------------------------------------------

TEST_F(Timing, AShotExposesThenWritesAndThePressBetweenIsRefused) {
    // Pressed at 1.0 at the default 1/125 s: exposure ends at 1.008, and the picture is written at
    // 1.088.
    const CrDeviceHandle h = connected();
    // 1/125 s, then the picture is written 0.08 s later.
    ASSERT_EQ(press(h), 0);
    EXPECT_TRUE(sim::savedPictures().empty()) << "nothing at the press";
    at(1.035);
    ASSERT_EQ(release(h), 0);
    at(1.087);
    EXPECT_TRUE(sim::savedPictures().empty());
    // While the picture is being written a new press is refused, yet the release is still
    // accepted.
    EXPECT_EQ(press(h), CrError_Adaptor_DeviceBusy) << "busy writing";
    EXPECT_EQ(release(h), 0);
    at(1.089);
    ASSERT_EQ(sim::savedPictures().size(), 1u);
    EXPECT_NEAR(sim::savedPictures()[0].time, 1.088, 1e-9);
    EXPECT_EQ(rec.count("download"), 1);
    EXPECT_EQ(press(h), 0) << "free again";
    EXPECT_EQ(release(h), 0);
    at(2);
    EXPECT_EQ(sim::savedPictures().size(), 2u);
}

struct BurstCase {
    const char* name;
    std::uint64_t drive;
    std::uint64_t shutter;
    double held;
    std::size_t pictures;
};

TEST_F(Timing, AHeldPressShootsAtTheBurstRateUntilReleased) {
    // fast is 1/125 s; with 10 shots per second, holding for 0.45 s fits shots at 0, 0.1, 0.2, 0.3
    // and 0.4 s, and at 3 per second 0.9 s fits 3.
    const CrDeviceHandle h = connected();
    const std::uint64_t fast = 1u << 16 | 125u;
    const BurstCase cases[] = {
        {"bracket of 5, held long enough", 0x40305, fast, 1.0, 5},
        {"bracket of 5, released after 0.25 s", 0x40305, fast, 0.25, 3},
        {"bracket of 5, 0.4 s exposures", 0x40305, 4u << 16 | 10u, 1.0, 3},
        {"continuous Hi (10 per second)", 0x10001, fast, 0.45, 5},
        {"continuous Lo (3 per second)", 0x10004, fast, 0.9, 3},
        {"single shooting", 0x1, fast, 1.0, 1},
        {"single bracket: one per press", 0x50005, fast, 1.0, 1},
    };
    double t = 1;
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::setPropertyValue(0x10E, c.drive);
        sim::setPropertyValue(0x103, c.shutter);
        const std::size_t before = sim::savedPictures().size();
        ASSERT_EQ(press(h), 0);
        at(t + c.held);
        ASSERT_EQ(release(h), 0);
        // Five extra seconds let every picture be written, so no case leaks into the next one.
        t += c.held + 5; // every picture written, the camera free again
        at(t);
        const auto pictures = sim::savedPictures();
        EXPECT_EQ(pictures.size() - before, c.pictures);
    }
}

TEST_F(Timing, SelfTimerWaitsItsDelayAndIsBusyMeanwhile) {
    const CrDeviceHandle h = connected();
    // Pressed at 1.0, the 2 s timer exposes at 3.0 for 1/125 s and writes 0.08 s later, at 3.088,
    // which the two checks below bracket.
    sim::setPropertyValue(0x10E, 0x30001); // 2 s
    ASSERT_EQ(press(h), 0);
    at(1.035);
    ASSERT_EQ(release(h), 0);
    at(2.5);
    EXPECT_EQ(press(h), CrError_Adaptor_DeviceBusy);
    EXPECT_EQ(release(h), 0);
    at(3.0 + 1.0 / 125 + 0.079);
    EXPECT_TRUE(sim::savedPictures().empty());
    at(3.0 + 1.0 / 125 + 0.081);
    EXPECT_EQ(sim::savedPictures().size(), 1u);
}

TEST_F(Timing, BulbExposesFromPressToRelease) {
    const CrDeviceHandle h = connected();
    // Shutter value 0 is Bulb: a press at 1 and a release at 3.5 expose for 2.5 s, and the picture
    // lands 0.08 s later, at 3.58.
    sim::setPropertyValue(0x103, 0);
    ASSERT_EQ(press(h), 0);
    at(3.5);
    // A second press while still held answers success and starts nothing.
    EXPECT_EQ(press(h), 0) << "still held: nothing new";
    ASSERT_EQ(release(h), 0);
    at(3.579);
    EXPECT_TRUE(sim::savedPictures().empty());
    at(3.581);
    ASSERT_EQ(sim::savedPictures().size(), 1u);
    EXPECT_NEAR(sim::savedPictures()[0].exposureSeconds, 2.5, 1e-9);
}

// The shooting status (0x727) as each shutter event changes it, read and
// notified: 0 ready, 1 exposing, 2 busy (a shot to come, a picture being
// written).
struct StatusCase {
    const char* name;
    std::uint64_t drive;
    std::uint64_t shutter;
    // (time, press or release or "", status expected after it)
    std::vector<std::tuple<double, std::string, std::uint64_t>> steps;
};

TEST_F(Timing, TheShootingStatusFollowsTheShutter) {
    constexpr std::uint32_t kStatus = 0x727;
    const StatusCase cases[] = {
        {"two-second shot: exposing, then writing for 0.08 s",
         0x1,
         2u << 16 | 1u,
         {{1.0, "press", 1},
          {1.035, "release", 1},
          {2.999, "", 1},
          {3.0, "", 2},
          {3.079, "", 2},
          {3.081, "", 0}}},
        {"bulb: exposing while held",
         0x1,
         0,
         {{1.0, "press", 1}, {4.0, "", 1}, {4.0, "release", 2}, {4.081, "", 0}}},
        {"self-timer: busy before the exposure",
         0x30001,
         1u << 16 | 125u,
         {{1.0, "press", 2},
          {1.035, "release", 2},
          {2.999, "", 2},
          {3.0, "", 1},
          {3.009, "", 2},
          {3.089, "", 0}}},
        {"bracket of 3 held: exposing, busy between the shots, ready once written",
         0x40301,
         1u << 16 | 125u,
         {{1.0, "press", 1},
          {1.05, "", 2},
          {1.105, "", 1},
          {1.15, "", 2},
          {1.205, "", 1},
          {1.25, "", 2},
          {1.29, "", 0},
          {1.5, "release", 0}}},
    };
    CrDeviceHandle h = 0;
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restarts the whole fixture, with time_ set back to 0 before SetUp, so
        // connected() again brings the clock to 1.
        TearDown();
        time_ = 0;
        SetUp();
        h = connected();
        EXPECT_EQ(read(h, kStatus), 0u);
        sim::setPropertyValue(0x10E, c.drive);
        sim::setPropertyValue(0x103, c.shutter);
        std::vector<std::uint64_t> seen;
        for (const auto& [time, command, status] : c.steps) {
            SCOPED_TRACE(time);
            // connected() has already moved the clock to 1, so a step's time is never allowed to
            // move it backwards.
            at(std::max(time, time_.load()));
            if (command == "press") {
                ASSERT_EQ(press(h), 0);
            } else if (command == "release") {
                ASSERT_EQ(release(h), 0);
            }
            EXPECT_EQ(read(h, kStatus), status);
            // seen collects the distinct statuses in the order they occur, so its size minus one
            // counts the changes that must be notified.
            if (seen.empty() || seen.back() != status) {
                seen.push_back(status);
            }
        }
        // Each change was notified (and nothing else changed).
        sim::waitForNotifications();
        std::size_t notified = 0;
        for (const std::vector<std::uint32_t>& codes : reports()) {
            // Every notification in these cases must name only the status code.
            EXPECT_EQ(codes, std::vector<std::uint32_t>{kStatus});
            ++notified;
        }
        EXPECT_GE(notified, seen.size() - 1);
    }
}

// --- live view ------------------------------------------------------------------

TEST_F(Timing, LiveViewFramesComeAtTheFrameRateAndNotWhileExposing) {
    // The tick just before time 1 (0.02 + 29/30) has not been fetched yet, so the first fetch
    // succeeds and the second finds nothing new.
    const CrDeviceHandle h = connected(); // frames from 0.02 on, every 1/30 s
    CrImageInfo info;
    ASSERT_EQ(GetLiveViewImageInfo(h, &info), 0);
    std::vector<std::uint8_t> buffer(info.GetBufferSize());
    const auto fetch = [&]() {
        CrImageDataBlock block;
        block.SetSize(static_cast<std::uint32_t>(buffer.size()));
        block.SetData(buffer.data());
        return GetLiveViewImage(h, &block);
    };
    // The not-updated notify code is what GetLiveViewImage returns, so it is cast to CrError for
    // the comparison.
    const CrError notUpdated = static_cast<CrError>(CrNotify_LiveView_FrameNotUpdated);
    const double frame0 = 0.02 + 30.0 / 30.0; // the tick at 1.02
    EXPECT_EQ(fetch(), 0) << "the latest frame made before 1";
    EXPECT_EQ(fetch(), notUpdated);
    at(frame0 - 0.001);
    EXPECT_EQ(fetch(), notUpdated);
    at(frame0 + 0.001);
    EXPECT_EQ(fetch(), 0);
    at(frame0 + 0.01);
    EXPECT_EQ(fetch(), notUpdated) << "sooner than the next frame";

    // A quarter second exposure from 1.04: the frame of 1.0533 is not made,
    // nor any until the exposure ended at 1.29.
    sim::setPropertyValue(0x103, 1u << 16 | 4u);
    at(1.04);
    ASSERT_EQ(press(h), 0);
    ASSERT_EQ(release(h), 0);
    at(1.28);
    EXPECT_EQ(fetch(), notUpdated);
    at(1.3);
    EXPECT_EQ(fetch(), notUpdated) << "the first frame after the exposure comes at 1.32";
    at(1.321);
    EXPECT_EQ(fetch(), 0);
}

TEST_F(Timing, InRealTimeTheCameraNotifiesOnItsOwn) {
    // A null time source puts the camera on the real clock, so it delivers events from its own
    // thread with no at() calls.
    sim::setTimeSource(nullptr);
    const CrDeviceHandle h = connectCamera();
    // Nothing but waiting in real time: the camera's thread delivers.
    ASSERT_TRUE(rec.waitFor("connected"));
    ASSERT_TRUE(rec.waitFor("properties"));
    rec.clear();
    ASSERT_EQ(writeProperty(h, 0x104, 800, CrDataType_UInt32), 0);
    ASSERT_TRUE(rec.waitFor("properties"));
    EXPECT_EQ(rec.events().front().codes, (std::vector<std::uint32_t>{0x104}));

    ASSERT_EQ(SendCommand(h, 0, 1), 0);
    ASSERT_EQ(SendCommand(h, 0, 0), 0);
    ASSERT_TRUE(rec.waitFor("download"));
    EXPECT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
    EXPECT_EQ(sim::savedFiles().size(), 1u);
}

// On the real clock the camera answers ready only once its picture is in
// the folder: a press after "ready" never finds the last picture still
// being written (an order, not a margin).
TEST_F(Timing, InRealTimeTheCameraIsReadyOnlyOnceItsPictureIsStored) {
    sim::setTimeSource(nullptr);
    const CrDeviceHandle h = connectCamera();
    // The camera settles once its connection events are out, before any shot is taken.
    ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
    sim::setPropertyValue(0x103, 1u << 16 | 4000u); // 1/4000: the write is most of the shot
    for (int shot = 1; shot <= 5; ++shot) {
        SCOPED_TRACE(shot);
        ASSERT_EQ(SendCommand(h, 0, 1), 0);
        ASSERT_EQ(SendCommand(h, 0, 0), 0);
        const auto start = std::chrono::steady_clock::now();
        // Polls the status until it reads ready; by then the folder must already hold one file per
        // shot.
        while (read(h, 0x727) != 0) {
            ASSERT_LT(std::chrono::steady_clock::now() - start,
                      std::chrono::duration<double>(kRealTimeWaitSeconds));
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), shot);
    }
}

// Several threads use the camera at once in real time while its own thread
// applies their writes and a callback refreshes on every notification: every
// focus step is applied exactly once.
TEST_F(Timing, ConcurrentCallersInRealTime) {
    sim::setTimeSource(nullptr);
    const CrDeviceHandle h = connectCamera();
    ASSERT_TRUE(sim::waitUntilSettled());
    // The hook queries the SDK again from inside every property callback, while other threads make
    // calls at the same time.
    rec.hook = [h](const Event& e) {
        if (e.kind == "properties") {
            std::vector<std::uint32_t> codes = e.codes;
            CrDeviceProperty* props = nullptr;
            std::int32_t count = 0;
            if (GetSelectDeviceProperties(h, static_cast<std::uint32_t>(codes.size()), codes.data(),
                                          &props, &count) == 0) {
                ReleaseDeviceProperties(h, props);
            }
        }
    };
    sim::setFocusPosition(100);
    constexpr int kThreads = 4;
    constexpr int kSteps = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each of the 4 threads sends 25 +1 focus steps; thread 0 also presses and releases, and
        // the others fetch live view frames.
        threads.emplace_back([h, t] {
            CrImageInfo info;
            GetLiveViewImageInfo(h, &info);
            std::vector<std::uint8_t> buffer(info.GetBufferSize());
            for (int i = 0; i < kSteps; ++i) {
                writeProperty(h, 0x11F, 1, CrDataType_Int32);
                if (t == 0) {
                    SendCommand(h, 0, 1);
                    SendCommand(h, 0, 0);
                } else {
                    CrImageDataBlock block;
                    block.SetSize(static_cast<std::uint32_t>(buffer.size()));
                    block.SetData(buffer.data());
                    GetLiveViewImage(h, &block);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(sim::waitUntilSettled(kRealTimeWaitSeconds));
    // Every step applied exactly once moves the focus from 100 to 100 + 4 × 25 = 200.
    EXPECT_EQ(sim::focusPosition(), 100 + kThreads * kSteps);
    EXPECT_GE(sim::savedPictures().size(), 1u);
    // The hook captures the handle, so it is removed before the test ends.
    rec.hook = nullptr;
}

// --- the journal ----------------------------------------------------------------

TEST(JournalBound, KeepsOnlyTheLatestEntriesButTheObserverSeesAll) {
    // The journal keeps the latest 10000 entries, while the observer is handed all 10050.
    sim::reset();
    EXPECT_EQ(sim::journalCapacity(), 10000u);
    int observed = 0;
    sim::setJournalObserver([&observed](const sim::JournalEntry&) { ++observed; });
    for (int i = 0; i < 10050; ++i) {
        GetSDKVersion();
    }
    EXPECT_EQ(sim::journal().size(), 10000u);
    EXPECT_EQ(observed, 10050);

    // Lowering the capacity trims the journal at once to its latest entries; of the four calls
    // that follow, Init is pushed out and the last three remain.
    sim::setJournalCapacity(3);
    EXPECT_EQ(sim::journal().size(), 3u);
    Init(0);
    CameraObjectInfoList* list = nullptr;
    EnumCameraObjects(&list, 3);
    list->Release();
    Release();
    const auto j = sim::journal();
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0].call, "EnumCameraObjects");
    EXPECT_EQ(j[1].call, "CameraObjectInfoList::Release");
    EXPECT_EQ(j[2].call, "Release");

    // At capacity 0 nothing is recorded; reset restores the capacity to 10000.
    sim::setJournalCapacity(0);
    Init(0);
    EXPECT_TRUE(sim::journal().empty());
    sim::reset();
    EXPECT_EQ(sim::journalCapacity(), 10000u);
}

} // namespace
