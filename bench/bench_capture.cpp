// Capture benchmarks against the simulated camera's realistic defaults, on
// the real clock (parts 1 to 4) and in virtual time (part 5): what a
// photographer gets from a capture.
//
// 1. Busy camera: a focus bracket of 10 shots with a 2 s shutter and a delay
//    of 0 through the camera model (the bridge's own focus delay of 1 s
//    between shots): pictures taken, wall time against the least time the
//    camera needs (1 s, then each shot's exposure and picture write) and
//    against the least the sequence's own pauses allow (1 s, each exposure,
//    the focus delay after each focus step, the last picture's write), the
//    model's end text, and the gap between each exposure's end and the
//    focus step after it (never below 0: the focus moves only once the
//    exposure is over).
// 2. Bulb: a program of one 3 s bulb step through the camera model: the
//    exposure the picture really had.
// 3. Lost camera: a program of one 30 s bulb step through the bridge, the
//    camera lost a second into the exposure: the time from the loss to the
//    capture's end report; the reference is the time a sleeping thread takes
//    to wake when its interruption is raised, in the same run.
// 4. Drift: a focus bracket of 200 shots through the bridge (shutter
//    pressed), the time its last shot's progress report comes against the
//    sum of the pauses before it; the reference is the same calls and
//    pauses made as plain relative sleeps, in the same run.
//
// 5. Brackets: combined brackets of 3 positions x 3 pictures at 1/4, 0.8, 2
//    and 10 s and an exposure bracket of 5 pictures at 2 s through the
//    bridge, in virtual time on the simulated camera's realistic timings
//    (its own timeline runs on the same virtual clock): pictures saved
//    against pictures asked for (must be equal), and the capture's time
//    against the least the camera needs (the drive-mode write, each burst
//    from its first exposure to its last picture written, each focus step).
//
// Arguments: the parts to run ("busy", "bulb", "lost", "drift", "brackets"; all by default) and
// "runs=N" (3 by default). Each figure is the median of the runs with its
// spread (min..max); the load average is printed before each part.
#include "camera/Camera.h"
#include "device/CameraDevice.h"
#include "device/CustomStep.h"
#include "device/SDKDelegate.h"
#include "device/SDKProxy.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualClock.h"
#include "scrsdk/sim_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sim = SCRSDK::sim;
using SteadyClock = std::chrono::steady_clock;

namespace {

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

std::string loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return "?";
    }
    return file.readLine().trimmed().toStdString();
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spreadOf(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void printSpread(const char* name, const std::vector<double>& values, const char* unit,
                 double scale = 1.0) {
    const Spread s = spreadOf(values);
    std::printf("  %-44s %9.3f %s  (%.3f .. %.3f)\n", name, s.median * scale, unit, s.min * scale,
                s.max * scale);
}

// Runs the event loop until the condition holds; false after `seconds`.
bool waitFor(const std::function<bool()>& condition, double seconds) {
    const auto start = SteadyClock::now();
    while (!condition()) {
        if (secondsSince(start) > seconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// --- through the camera model ------------------------------------------------------

// The camera model on the real clock, connected, saving into a private
// working directory, with private settings.
class ModelSession {
public:
    ModelSession() {
        previous_ = QDir::currentPath();
        QDir::setCurrent(work_.path());
        platform::UserDefaults::setStandardPath(work_.filePath(QStringLiteral("defaults.json")));
        cli::resetBridgeStateForTesting();
        sim::reset();
        camera_ = std::make_unique<camera::Camera>();
        if (!waitFor([this] { return camera_->state() == camera::CameraState::available; }, 20)) {
            fail("no camera");
        }
        if (cli::CameraDevice* device = cli::currentCameraDevice()) {
            device->setOutput(trace_);
        }
        camera_->connectCamera();
        if (!waitFor([this] { return camera_->state() == camera::CameraState::connected; }, 20)) {
            fail("no connection");
        }
    }
    ~ModelSession() {
        camera_->disconnectCamera();
        waitFor([this] { return camera_->state() == camera::CameraState::available; }, 10);
        camera_->endBackgroundWork(10);
        camera_->sdk->releaseSDK();
        camera_.reset();
        cli::resetBridgeStateForTesting();
        sim::reset();
        QDir::setCurrent(previous_);
    }

    camera::Camera& camera() { return *camera_; }

    // Runs a capture through the model; the seconds until it ended.
    double capture(std::int64_t count, double delay) {
        const auto start = SteadyClock::now();
        camera_->startCapture(count, 4, false, delay);
        if (!waitFor([this] { return !camera_->isBusyCapturing(); }, 600)) {
            fail("the capture did not end");
        }
        return secondsSince(start);
    }

    // Chooses the shutter speed shown as `text` in the picker.
    void chooseShutterSpeed(const QString& text) {
        const qsizetype position = camera_->ssValues().indexOf(text);
        if (position < 0) {
            fail("no shutter speed " + text.toStdString());
        }
        camera_->shutterSpeed = position;
        waitFor([] { return false; }, 0.2); // the camera applies it
    }

private:
    [[noreturn]] static void fail(const std::string& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        std::exit(1);
    }

    QTemporaryDir work_;
    QString previous_;
    std::ostringstream trace_;
    std::unique_ptr<camera::Camera> camera_;
};

void busyCamera(int runs) {
    std::printf("\nFocus bracket of 10 shots, 2 s shutter, delay 0, focus delay 1 s (load %s):\n",
                loadAverage().c_str());
    std::vector<double> wall, ratio, pausesRatio, pictures, gapMin, gapMedian, gapMax;
    std::string text;
    for (int run = 0; run < runs; ++run) {
        ModelSession session;
        session.chooseShutterSpeed(QStringLiteral("2\""));
        session.camera().captureType = camera::CaptureType::focus;
        const std::size_t before = sim::savedPictures().size();
        // The presses the camera took and the focus steps, by the camera's time.
        std::mutex mutex;
        std::vector<double> presses, steps;
        sim::setJournalObserver([&](const sim::JournalEntry& entry) {
            std::lock_guard lock(mutex);
            if (entry.call == "SendCommand" && entry.args == "command=0 param=1" &&
                entry.result == 0) {
                presses.push_back(entry.time);
            } else if (entry.call == "SetDeviceProperty" &&
                       entry.args.rfind("code=0x11f ", 0) == 0) {
                steps.push_back(entry.time);
            }
        });
        const double seconds = session.capture(10, 0.0);
        sim::setJournalObserver(nullptr);
        const sim::Timings t = sim::timings();
        const double exposure = 2.0 * t.exposureScale;
        // The least the camera needs: the first pause, then each shot's
        // exposure and picture write one after the other.
        const double least = 1.0 + 10 * (exposure + t.pictureWriteSeconds);
        // The least the sequence's own pauses allow: the first pause, each
        // exposure, the focus delay after each of the 9 focus steps, and
        // the last picture's write.
        const double leastPauses =
            1.0 + 10 * exposure + 9 * session.camera().sdk->focusDelay() + t.pictureWriteSeconds;
        wall.push_back(seconds);
        ratio.push_back(seconds / least);
        pausesRatio.push_back(seconds / leastPauses);
        pictures.push_back(double(sim::savedPictures().size() - before));
        std::vector<double> gaps;
        for (const double step : steps) {
            double press = -1;
            for (const double p : presses) {
                if (p < step) {
                    press = p;
                }
            }
            if (press >= 0) {
                gaps.push_back(step - (press + exposure));
            }
        }
        const Spread gap = spreadOf(gaps);
        gapMin.push_back(gap.min);
        gapMedian.push_back(gap.median);
        gapMax.push_back(gap.max);
        text = session.camera().captureProgress().toStdString();
        std::printf("  run %d: %.0f pictures, %.3f s, %zu focus steps, gap from the exposure's end "
                    "%.1f ms (%.1f .. %.1f), \"%s\" (load %s)\n",
                    run + 1, pictures.back(), seconds, gaps.size(), gap.median * 1000,
                    gap.min * 1000, gap.max * 1000, text.c_str(), loadAverage().c_str());
    }
    printSpread("pictures taken", pictures, "");
    printSpread("wall time", wall, "s");
    printSpread("wall time / least time the camera needs", ratio, "x");
    printSpread("wall time / least time the pauses allow", pausesRatio, "x");
    printSpread("smallest gap, exposure end to focus step", gapMin, "ms", 1000);
    printSpread("median gap, exposure end to focus step", gapMedian, "ms", 1000);
    printSpread("largest gap, exposure end to focus step", gapMax, "ms", 1000);
}

void bulb(int runs) {
    std::printf("\nProgram of one 3 s bulb step (load %s):\n", loadAverage().c_str());
    std::vector<double> exposure, wall;
    for (int run = 0; run < runs; ++run) {
        ModelSession session;
        camera::Camera& camera = session.camera();
        camera.programs->addProgram();
        const std::shared_ptr<camera::Program> program = camera.programs->programs().back();
        program->addStep(3, camera.iso(), camera.aperture(), 1.0);
        program->steps().back()->isBulb = true;
        camera.programs->selectedProgram = program;
        camera.captureType = camera::CaptureType::program;
        const double seconds = session.capture(0, 0.0);
        sim::waitUntilSettled();
        const std::vector<sim::SavedPicture> shots = sim::savedPictures();
        const double exposed = shots.empty() ? 0.0 : shots.back().exposureSeconds;
        exposure.push_back(exposed);
        wall.push_back(seconds);
        std::printf("  run %d: %zu picture(s), shutter value 0x%x, exposed %.3f s, \"%s\"\n",
                    run + 1, shots.size(), shots.empty() ? 0u : shots.back().shutterSpeed, exposed,
                    camera.captureProgress().toStdString().c_str());
    }
    printSpread("picture's exposure", exposure, "s");
    printSpread("wall time of the capture", wall, "s");
}

// --- through the bridge ------------------------------------------------------------

class DriftDelegate : public cli::SDKDelegate {
public:
    void setCamera(std::optional<QString>) override {}
    void setMessage(const QString&) override {}
    void onConnect(const QString&, bool) override {}
    void onDisconnect(const QString&, bool) override {}
    void onLiveViewImageChanged(const QImage&) override {}
    void onCaptureProgress(std::int32_t) override {
        std::lock_guard lock(mutex_);
        lastProgressAt_ = SteadyClock::now();
        progressAt_.push_back(lastProgressAt_);
    }
    void onTimerProgress(std::int32_t) override {}
    void onShotsNotTaken(const cli::ShotsNotTaken& shots) override {
        std::lock_guard lock(mutex_);
        notTaken_ += shots.count();
    }
    void onCaptureCompleted() override { finish(); }
    void onCaptureCancelled() override { finish(); }
    void onCaptureLost() override { finish(); }
    bool isShowLiveView() override { return false; }
    double liveViewRefreshInterval() override { return 1; }
    void setLiveViewRefreshInterval(double) override {}
    double liveViewCaptureRefreshInterval() override { return 1; }
    void setLiveViewCaptureRefreshInterval(double) override {}

    SteadyClock::time_point waitForEnd() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return ended_; });
        return endedAt_;
    }
    SteadyClock::time_point lastProgressAt() {
        std::lock_guard lock(mutex_);
        return lastProgressAt_;
    }
    int notTaken() {
        std::lock_guard lock(mutex_);
        return notTaken_;
    }
    // When each progress report came (the first shot's twice).
    std::vector<SteadyClock::time_point> progressAt() {
        std::lock_guard lock(mutex_);
        return progressAt_;
    }

private:
    void finish() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        endedAt_ = SteadyClock::now();
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
    int notTaken_ = 0;
    std::vector<SteadyClock::time_point> progressAt_;
    SteadyClock::time_point lastProgressAt_, endedAt_;
};

// The bridge on the real clock with the delegate, its camera connected,
// saving into a private working directory; all undone at the end.
class BridgeSession {
public:
    explicit BridgeSession(std::shared_ptr<cli::SDKDelegate> delegate) {
        previous_ = QDir::currentPath();
        QDir::setCurrent(folder_.path());
        cli::resetBridgeStateForTesting();
        sim::reset();
        proxy = cli::SDKProxy::create();
        proxy->setDelegate(std::move(delegate));
        proxy->initialiseSDK();
        proxy->enumerateCameras();
        device = cli::currentCameraDevice();
        device->setOutput(trace_);
        device->connect(0);
        sim::waitUntilSettled();
        device->loadProperties();
    }
    ~BridgeSession() {
        device->disconnect();
        sim::waitUntilSettled();
        proxy->endBackgroundWork(10);
        proxy->releaseSDK();
        proxy.reset();
        cli::resetBridgeStateForTesting();
        sim::reset();
        QDir::setCurrent(previous_);
    }
    BridgeSession(const BridgeSession&) = delete;
    BridgeSession& operator=(const BridgeSession&) = delete;

    std::shared_ptr<cli::SDKProxy> proxy;
    cli::CameraDevice* device = nullptr;

private:
    QTemporaryDir folder_;
    QString previous_;
    std::ostringstream trace_;
};

// --- a camera lost during a bulb ------------------------------------------------------

class LossDelegate : public DriftDelegate {
public:
    // A second into the exposure, the camera goes.
    void onTimerProgress(std::int32_t secondsLeft) override {
        if (secondsLeft == kBulbSeconds - 1 && !dropped_.exchange(true)) {
            lostAt_ = SteadyClock::now();
            sim::dropConnection();
        }
    }
    SteadyClock::time_point lostAt() const { return lostAt_; }

    static constexpr int kBulbSeconds = 30;

private:
    std::atomic<bool> dropped_{false};
    SteadyClock::time_point lostAt_;
};

// The time from raising an interruption to a thread's waking from a sleep on it.
double wakeLatency() {
    platform::SleepInterruption interruption;
    std::atomic<bool> sleeping{false};
    SteadyClock::time_point woken;
    std::thread sleeper([&] {
        sleeping = true;
        platform::realClock().interruptibleSleep(30, interruption);
        woken = SteadyClock::now();
    });
    while (!sleeping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // asleep by now
    const auto raised = SteadyClock::now();
    interruption.raise();
    sleeper.join();
    return std::chrono::duration<double>(woken - raised).count();
}

void lostCamera(int runs) {
    std::printf("\nProgram of one %d s bulb step, the camera lost 1 s into it (load %s):\n",
                LossDelegate::kBulbSeconds, loadAverage().c_str());
    std::vector<double> toEnd, reference, ratio, wall;
    for (int run = 0; run < runs; ++run) {
        auto delegate = std::make_shared<LossDelegate>();
        BridgeSession session(delegate);
        const auto start = SteadyClock::now();
        session.proxy->customBracket(
            {std::make_shared<cli::CustomStep>(0, true, LossDelegate::kBulbSeconds, 0, 0)}, false);
        const auto end = delegate->waitForEnd();
        toEnd.push_back(std::chrono::duration<double>(end - delegate->lostAt()).count());
        wall.push_back(std::chrono::duration<double>(end - start).count());
        reference.push_back(wakeLatency());
        ratio.push_back(toEnd.back() / reference.back());
        std::printf("  run %d: loss to end %.3f ms, wake-up reference %.3f ms, start to end %.3f s "
                    "(load %s)\n",
                    run + 1, toEnd.back() * 1000, reference.back() * 1000, wall.back(),
                    loadAverage().c_str());
    }
    printSpread("loss to the end report", toEnd, "ms", 1000);
    printSpread("interruption wake-up (reference)", reference, "ms", 1000);
    printSpread("loss to end / reference", ratio, "x");
    printSpread("start to end report", wall, "s");
}

// --- drift of a long focus bracket ----------------------------------------------------

struct DriftRun {
    double drift = 0;  // last shot's progress against the pauses before it
    double maxLag = 0; // the most any shot's progress came late
    int maxLagShot = 0;
    double reference = 0; // the same with relative sleeps
    double total = 0;     // start to the end report
    std::size_t pictures = 0;
    int notTaken = 0;
};

constexpr int kShots = 200;
constexpr double kFocusDelay = 0.05;
constexpr double kDelay = 0.05;
constexpr double kHold = 0.035;

// The pauses before shot i's progress report: 1 s, then each earlier
// shot's hold and delay, and a focus pause before each of them but the first.
double pausesBeforeShot(int i) {
    return 1.0 + i * (kHold + kDelay) + std::max(0, i - 1) * kFocusDelay;
}

double pausesBeforeLastShot() {
    return pausesBeforeShot(kShots - 1);
}

DriftRun driftRun() {
    auto delegate = std::make_shared<DriftDelegate>();
    BridgeSession session(delegate);
    cli::SDKProxy* proxy = session.proxy.get();
    cli::CameraDevice* device = session.device;
    proxy->setFocusDelay(kFocusDelay);

    DriftRun result;
    const auto start = SteadyClock::now();
    proxy->focusBracket(kShots, 3, kDelay, false);
    const auto end = delegate->waitForEnd();
    result.drift = std::chrono::duration<double>(delegate->lastProgressAt() - start).count() -
                   pausesBeforeLastShot();
    result.total = std::chrono::duration<double>(end - start).count();
    result.notTaken = delegate->notTaken();
    const std::vector<SteadyClock::time_point> progress = delegate->progressAt();
    // progress[0] is the report before the first pause; shot i's is progress[i + 1].
    for (int i = 0; i + 1 < int(progress.size()); ++i) {
        const double lag =
            std::chrono::duration<double>(progress[std::size_t(i) + 1] - start).count() -
            pausesBeforeShot(i);
        if (lag > result.maxLag) {
            result.maxLag = lag;
            result.maxLagShot = i;
        }
    }

    // The reference: the same calls with relative sleeps, as a sequence
    // made of plain pauses does them.
    platform::Clock& clock = platform::realClock();
    const auto referenceStart = SteadyClock::now();
    SteadyClock::time_point lastShot;
    clock.sleep(1.0);
    for (int i = 0; i < kShots; ++i) {
        if (i > 0) {
            device->stepFocus(3);
            clock.sleep(kFocusDelay);
        }
        lastShot = SteadyClock::now();
        SCRSDK::SendCommand(device->deviceHandle.load(), 0, 1);
        clock.sleep(kHold);
        SCRSDK::SendCommand(device->deviceHandle.load(), 0, 0);
        clock.sleep(kDelay);
    }
    // The last shot's progress would come before its focus step.
    result.reference = std::chrono::duration<double>(lastShot - referenceStart).count() -
                       pausesBeforeLastShot() - kFocusDelay;
    sim::waitUntilSettled();
    result.pictures = sim::savedPictures().size();
    return result;
}

void drift(int runs) {
    std::printf("\nFocus bracket of %d shots on the real clock, shutter pressed, focus delay %.2f "
                "s, delay %.2f s (load %s):\n",
                kShots, kFocusDelay, kDelay, loadAverage().c_str());
    std::printf("  pauses before the last shot: %.3f s\n", pausesBeforeLastShot());
    std::vector<double> drift, reference, total;
    for (int run = 0; run < runs; ++run) {
        const DriftRun r = driftRun();
        drift.push_back(r.drift);
        reference.push_back(r.reference);
        total.push_back(r.total);
        std::printf("  run %d: drift %.1f ms (most %.1f ms at shot %d), relative sleeps %.1f ms, "
                    "end after %.3f s, %zu pictures (2 x %d), %d not taken (load %s)\n",
                    run + 1, r.drift * 1000, r.maxLag * 1000, r.maxLagShot + 1, r.reference * 1000,
                    r.total, r.pictures, kShots, r.notTaken, loadAverage().c_str());
    }
    printSpread("drift, pauses against deadlines", drift, "ms", 1000);
    printSpread("drift, relative sleeps (reference)", reference, "ms", 1000);
    std::vector<double> ratio;
    for (std::size_t i = 0; i < drift.size(); ++i) {
        ratio.push_back(reference[i] != 0 ? drift[i] / reference[i] : 0);
    }
    printSpread("drift / reference", ratio, "x");
    printSpread("start to end report", total, "s");
}

// --- whole brackets at every shutter speed -------------------------------------------

// Notes when the capture ended, by the clock it runs on.
class EndDelegate : public cli::SDKDelegate {
public:
    explicit EndDelegate(platform::Clock& clock) : clock_(clock) {}
    void setCamera(std::optional<QString>) override {}
    void setMessage(const QString&) override {}
    void onConnect(const QString&, bool) override {}
    void onDisconnect(const QString&, bool) override {}
    void onLiveViewImageChanged(const QImage&) override {}
    void onCaptureProgress(std::int32_t) override {}
    void onTimerProgress(std::int32_t) override {}
    void onShotsNotTaken(const cli::ShotsNotTaken& shots) override { notGot = shots.count(); }
    void onCaptureCompleted() override { endedAt = clock_.now(); }
    void onCaptureCancelled() override { endedAt = clock_.now(); }
    void onCaptureLost() override { endedAt = clock_.now(); }
    bool isShowLiveView() override { return false; }
    double liveViewRefreshInterval() override { return 1; }
    void setLiveViewRefreshInterval(double) override {}
    double liveViewCaptureRefreshInterval() override { return 1; }
    void setLiveViewCaptureRefreshInterval(double) override {}

    std::atomic<double> endedAt{-1};
    std::atomic<int> notGot{0};

private:
    platform::Clock& clock_;
};

struct BracketCase {
    const char* name;
    std::uint32_t shutter;  // as the camera codes it
    std::int32_t positions; // 0: an exposure bracket
    std::uint32_t mode;     // the bracket drive mode
    int pictures;           // per burst
};

struct BracketRun {
    std::size_t asked = 0;
    std::size_t saved = 0;
    double seconds = 0; // start to the end report
    double least = 0;   // what the camera itself needs
    int notGot = 0;
};

BracketRun bracketRun(const BracketCase& c) {
    cli::resetBridgeStateForTesting();
    sim::reset();
    QTemporaryDir folder;
    sim::setCaptureFolderOverride(folder.path().toStdString());
    BracketRun result;
    {
        platform::VirtualClock clock;
        sim::setTimeSource([&clock] { return clock.now(); });
        // Each pause begins with the camera caught up to its moment.
        clock.setSleepObserver([](double, double) { sim::waitForNotifications(); });
        auto delegate = std::make_shared<EndDelegate>(clock);
        std::shared_ptr<cli::SDKProxy> proxy = cli::SDKProxy::create(clock);
        proxy->setDelegate(delegate);
        proxy->initialiseSDK();
        proxy->enumerateCameras();
        cli::CameraDevice* device = cli::currentCameraDevice();
        std::ostringstream trace;
        device->setOutput(trace);
        device->setClock(clock);
        device->connect(0);
        clock.runFor(0.1);
        sim::waitForNotifications();
        device->loadProperties();
        const cli::PropertyCache cache = device->cacheSnapshot();
        const auto& speeds = cache.shutterSpeed.possible;
        const auto& modes = cache.stillCaptureMode.possible;
        const auto speed = std::find(speeds.begin(), speeds.end(), c.shutter);
        const auto mode = std::find(modes.begin(), modes.end(), c.mode);
        if (speed == speeds.end() || mode == modes.end()) {
            std::fprintf(stderr, "no such shutter speed or drive mode\n");
            std::exit(1);
        }
        device->setShutterSpeedIndex(std::int32_t(speed - speeds.begin()));
        clock.runFor(0.1);
        sim::waitForNotifications();
        device->loadProperties();

        const double start = clock.now();
        const auto modeIndex = std::int32_t(mode - modes.begin());
        if (c.positions > 0) {
            proxy->combinedBracket(c.positions, 5, modeIndex, 0.0, false);
        } else {
            proxy->exposureBracket(modeIndex, 0.0, false);
        }
        clock.runUntilIdle();
        result.seconds = delegate->endedAt.load() - start;
        result.notGot = delegate->notGot.load();
        clock.runFor(1.0);
        sim::waitForNotifications();
        result.saved = sim::savedPictures().size();
        const int bursts = std::max(c.positions, 1);
        result.asked = std::size_t(bursts * c.pictures);
        const sim::Timings t = sim::timings();
        const double exposure = double(c.shutter >> 16) / double(c.shutter & 0xFFFF);
        const double burst = (c.pictures - 1) * std::max(t.burstInterval, exposure) + exposure +
                             t.pictureWriteSeconds;
        result.least = t.writeLatency + bursts * burst + (bursts - 1) * t.writeLatency;
        device->disconnect();
        clock.runFor(1.0);
        sim::waitForNotifications();
        proxy->endBackgroundWork(10);
        clock.setSleepObserver(nullptr);
        sim::setTimeSource(nullptr);
    }
    cli::resetBridgeStateForTesting();
    sim::reset();
    return result;
}

void brackets(int runs) {
    const BracketCase cases[] = {
        {"combined 3 x 3 at 1/4 s", 1u << 16 | 4u, 3, 0x40301, 3},
        {"combined 3 x 3 at 0.8 s", 8u << 16 | 10u, 3, 0x40301, 3},
        {"combined 3 x 3 at 2 s", 20u << 16 | 10u, 3, 0x40301, 3},
        {"combined 3 x 3 at 10 s", 100u << 16 | 10u, 3, 0x40301, 3},
        {"exposure 5 at 2 s", 20u << 16 | 10u, 0, 0x40302, 5},
    };
    std::printf("\nBrackets in virtual time on the realistic camera (load %s):\n",
                loadAverage().c_str());
    for (const BracketCase& c : cases) {
        std::vector<double> saved, seconds, ratio;
        BracketRun r;
        for (int run = 0; run < runs; ++run) {
            r = bracketRun(c);
            saved.push_back(double(r.saved));
            seconds.push_back(r.seconds);
            ratio.push_back(r.seconds / r.least);
        }
        std::printf(" %s: %zu pictures asked for, least time the camera needs %.3f s, %d not got "
                    "(load %s)\n",
                    c.name, r.asked, r.least, r.notGot, loadAverage().c_str());
        printSpread("pictures saved", saved, "");
        printSpread("start to end report", seconds, "s");
        printSpread("time / least the camera needs", ratio, "x");
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 3;
    std::vector<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("runs=", 0) == 0) {
            runs = std::max(1, std::atoi(arg.c_str() + 5));
        } else {
            parts.push_back(arg);
        }
    }
    const auto wanted = [&parts](const char* part) {
        return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
    };
    if (wanted("busy")) {
        busyCamera(runs);
    }
    if (wanted("bulb")) {
        bulb(runs);
    }
    if (wanted("lost")) {
        lostCamera(runs);
    }
    if (wanted("drift")) {
        drift(runs);
    }
    if (wanted("brackets")) {
        brackets(runs);
    }
    return 0;
}
