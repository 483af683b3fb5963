// Camera bridge benchmarks, against the simulated camera's realistic
// defaults (30 live-view frames a second, write latency, exposure and
// picture writing on the camera's own thread).
//
// 1. Live-view pass: the time of one pass of the bridge's live-view loop
//    (delegate query, frame fetch through the device object and the camera
//    library, JPEG decode, report), the pause excluded, against a bare
//    QImage decode of the frames and a bare fetch, in the same run. The
//    focus moves in every pause, so every pass gets a different frame, and
//    the pauses really wait (longer than a camera frame), so every pass
//    finds a new frame.
// 2. Focus-bracket drift: a focus bracket of 20 shots on the real clock
//    against the sum of the pauses it is made of, simulated and with the
//    shutter pressed.
#include "device/CameraDevice.h"
#include "device/SDKDelegate.h"
#include "device/SDKProxy.h"
#include "platform/Clock.h"
#include "scrsdk/sim_control.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace sim = SCRSDK::sim;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::ostringstream& quietTrace() {
    static std::ostringstream trace;
    trace.str({});
    return trace;
}

class BenchDelegate : public cli::SDKDelegate {
public:
    void setCamera(std::optional<QString>) override {}
    void setMessage(const QString&) override {}
    void onConnect(const QString&, bool) override {}
    void onDisconnect(const QString&, bool) override {}
    void onLiveViewImageChanged(const QImage& image) override {
        if (!image.isNull()) {
            ++frames;
        }
    }
    void onCaptureProgress(std::int32_t) override {}
    void onTimerProgress(std::int32_t) override {}
    void onCaptureCompleted() override { finish(); }
    void onCaptureCancelled() override { finish(); }
    void onCaptureLost() override { finish(); }
    bool isShowLiveView() override { return showLiveView.load(); }
    double liveViewRefreshInterval() override { return 0.04; }
    void setLiveViewRefreshInterval(double) override {}
    double liveViewCaptureRefreshInterval() override { return 0.04; }
    void setLiveViewCaptureRefreshInterval(double) override {}

    void waitForEnd() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return ended_; });
        ended_ = false;
    }

    int frames = 0;
    // The live-view loop goes on while it is true.
    std::atomic<bool> showLiveView{true};

private:
    void finish() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
};

// Moves the camera's focus a little, so that its next frame differs.
void moveFocus() {
    static int focus = 380;
    focus = focus >= 620 ? 380 : focus + 7;
    sim::setFocusPosition(focus);
}

// Waits for the camera's next live-view frame (30 a second).
void waitForNextFrame() {
    std::this_thread::sleep_for(std::chrono::milliseconds(35));
}

// The live-view loop's clock: each sleep ends one pass; in the pause the
// focus moves and the clock really waits, then the next pass starts. Blocks
// are kept and run by the benchmark on its own thread.
class PassClock : public platform::Clock {
public:
    double now() override {
        return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        ends.push_back(SteadyClock::now());
        if (int(ends.size()) > passes && onDone) {
            onDone();
        }
        moveFocus();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        starts.push_back(SteadyClock::now());
    }
    void async(std::function<void()> block) override { blocks.push_back(std::move(block)); }

    std::vector<std::function<void()>> blocks;
    std::vector<SteadyClock::time_point> starts;
    std::vector<SteadyClock::time_point> ends;
    int passes = 0;
    std::function<void()> onDone;
};

struct Camera {
    std::shared_ptr<cli::SDKProxy> proxy;
    std::shared_ptr<BenchDelegate> delegate;
};

// Starts the library, enumerates and connects the default camera.
Camera connectCamera(platform::Clock& clock) {
    cli::resetBridgeStateForTesting();
    sim::reset();
    Camera camera{cli::SDKProxy::create(clock), std::make_shared<BenchDelegate>()};
    camera.proxy->setDelegate(camera.delegate);
    camera.proxy->initialiseSDK();
    camera.proxy->enumerateCameras();
    cli::CameraDevice* device = cli::currentCameraDevice();
    if (!device) {
        std::fprintf(stderr, "no camera\n");
        std::exit(1);
    }
    device->setOutput(quietTrace());
    device->connect(0);
    sim::waitUntilSettled();
    device->loadProperties();
    return camera;
}

void disconnectCamera(Camera& camera) {
    if (cli::CameraDevice* device = cli::currentCameraDevice()) {
        device->disconnect();
        sim::waitUntilSettled();
    }
    camera.proxy->releaseSDK();
    cli::resetBridgeStateForTesting();
    sim::reset();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Per-pass times (seconds) of `passes` passes of one live-view loop, and
// the number of frames the loop reported.
std::vector<double> livePassTimes(Camera& camera, PassClock& clock, int passes) {
    clock.starts.clear();
    clock.ends.clear();
    clock.blocks.clear();
    clock.passes = passes;
    camera.delegate->showLiveView = true;
    clock.onDone = [&] { camera.delegate->showLiveView = false; };
    camera.proxy->getLiveView();
    for (auto& block : clock.blocks) {
        block();
    }
    std::vector<double> times;
    // ends[0] ends the start-up pause; pass i runs from starts[i - 1] to ends[i].
    for (std::size_t i = 1; i < clock.ends.size() && i - 1 < clock.starts.size(); ++i) {
        times.push_back(std::chrono::duration<double>(clock.ends[i] - clock.starts[i - 1]).count());
    }
    return times;
}

// Frames of the camera at different focus positions.
std::vector<QByteArray> changingFrames(int count) {
    std::vector<QByteArray> frames;
    for (int attempt = 0; attempt < 10 * count && int(frames.size()) < count; ++attempt) {
        moveFocus();
        waitForNextFrame();
        if (auto bytes = cli::currentCameraDevice()->fetchLiveViewImage()) {
            frames.push_back(*bytes);
        }
    }
    if (int(frames.size()) < count) {
        std::fprintf(stderr, "no live-view frames\n");
        std::exit(1);
    }
    return frames;
}

// --- Google Benchmark entries ---------------------------------------------------

void BM_BareDecode(benchmark::State& state) {
    PassClock clock;
    Camera camera = connectCamera(clock);
    const std::vector<QByteArray> frames = changingFrames(16);
    std::size_t next = 0;
    for (auto _ : state) {
        QImage image = QImage::fromData(frames[next], "JPEG");
        benchmark::DoNotOptimize(image);
        next = (next + 1) % frames.size();
    }
    state.counters["bytes"] = double(frames.front().size());
    disconnectCamera(camera);
}
BENCHMARK(BM_BareDecode)->Unit(benchmark::kMicrosecond);

void BM_BareFetch(benchmark::State& state) {
    PassClock clock;
    Camera camera = connectCamera(clock);
    for (auto _ : state) {
        state.PauseTiming();
        moveFocus();
        waitForNextFrame();
        state.ResumeTiming();
        auto bytes = cli::currentCameraDevice()->fetchLiveViewImage();
        benchmark::DoNotOptimize(bytes);
    }
    disconnectCamera(camera);
}
BENCHMARK(BM_BareFetch)->Unit(benchmark::kMicrosecond)->Iterations(100);

void BM_LiveViewPass(benchmark::State& state) {
    PassClock clock;
    Camera camera = connectCamera(clock);
    constexpr int kPasses = 20;
    for (auto _ : state) {
        const std::vector<double> times = livePassTimes(camera, clock, kPasses);
        double total = 0;
        for (double t : times) {
            total += t;
        }
        state.SetIterationTime(total / double(times.size()));
    }
    disconnectCamera(camera);
}
BENCHMARK(BM_LiveViewPass)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

// Drift of a 20-shot focus bracket on the real clock.
struct DriftResult {
    double measured = 0;
    double specified = 0;
    int presses = 0;
    std::size_t pictures = 0;
};

DriftResult focusBracketDrift(bool simulate) {
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder.path());
    Camera camera = connectCamera(platform::realClock());
    sim::clearJournal();
    constexpr int kShots = 20;
    constexpr double kFocusDelay = 0.05;
    constexpr double kDelay = 0.05;
    camera.proxy->setFocusDelay(kFocusDelay);
    const auto start = SteadyClock::now();
    camera.proxy->focusBracket(kShots, 3, kDelay, simulate);
    camera.delegate->waitForEnd();
    const auto end = SteadyClock::now();
    int presses = 0;
    for (const sim::JournalEntry& entry : sim::journal()) {
        presses += entry.call == "SendCommand" && entry.args == "command=0 param=1" ? 1 : 0;
    }
    sim::waitUntilSettled();
    const std::size_t pictures = sim::savedPictures().size();
    disconnectCamera(camera);
    QDir::setCurrent(previous);
    DriftResult result;
    result.presses = presses;
    result.pictures = pictures;
    result.measured = std::chrono::duration<double>(end - start).count();
    // 1 s before the first shot, each shot's delay (and the shutter held
    // 35 ms when pressed), a focus step pause before every shot but the first.
    result.specified =
        1.0 + kShots * ((simulate ? 0.0 : 0.035) + kDelay) + (kShots - 1) * kFocusDelay;
    return result;
}

void BM_FocusBracketDrift(benchmark::State& state) {
    for (auto _ : state) {
        const DriftResult r = focusBracketDrift(state.range(0) != 0);
        state.SetIterationTime(r.measured);
        state.counters["specified_s"] = r.specified;
        state.counters["drift_ms"] = (r.measured - r.specified) * 1000.0;
        state.counters["limit_ms"] = (0.01 * r.specified + 0.010) * 1000.0;
    }
}
BENCHMARK(BM_FocusBracketDrift)
    ->ArgName("simulate")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- summary ---------------------------------------------------------------------

void printSummary() {
    PassClock clock;
    Camera camera = connectCamera(clock);
    constexpr int kRounds = 200;
    const std::vector<QByteArray> frames = changingFrames(kRounds / 4);
    std::vector<double> decode;     // a different frame each time
    std::vector<double> fetch;      // fetch of a new frame by hand ...
    std::vector<double> coldDecode; // ... and its decode right after it, as a pass does
    std::vector<double> pass;
    int frameCount = 0;
    for (int round = 0; round < 4; ++round) {
        for (const QByteArray& bytes : frames) {
            const auto t0 = SteadyClock::now();
            QImage image = QImage::fromData(bytes, "JPEG");
            benchmark::DoNotOptimize(image);
            decode.push_back(std::chrono::duration<double>(SteadyClock::now() - t0).count());
        }
        for (int i = 0; i < kRounds / 4; ++i) {
            moveFocus();
            waitForNextFrame();
            const auto t0 = SteadyClock::now();
            auto frame = cli::currentCameraDevice()->fetchLiveViewImage();
            const auto t1 = SteadyClock::now();
            QImage image = QImage::fromData(frame.value_or(QByteArray()), "JPEG");
            benchmark::DoNotOptimize(image);
            const auto t2 = SteadyClock::now();
            fetch.push_back(std::chrono::duration<double>(t1 - t0).count());
            coldDecode.push_back(std::chrono::duration<double>(t2 - t1).count());
        }
        const int before = camera.delegate->frames;
        const std::vector<double> times = livePassTimes(camera, clock, kRounds / 4);
        frameCount += camera.delegate->frames - before;
        pass.insert(pass.end(), times.begin(), times.end());
    }
    disconnectCamera(camera);
    const double d = median(decode) * 1e6;
    const double f = median(fetch) * 1e6;
    const double c = median(coldDecode) * 1e6;
    const double p = median(pass) * 1e6;
    std::printf("\nLive-view pass on the realistic camera, focus moving (medians of %d, frame "
                "about %lld bytes):\n",
                kRounds, static_cast<long long>(frames.front().size()));
    std::printf("  passes that reported a new frame   %6d of %zu\n", frameCount, pass.size());
    std::printf("  bare decode, a new frame each time %9.1f us\n", d);
    std::printf("  bare fetch (device + library)      %9.1f us\n", f);
    std::printf("  bare decode right after a fetch    %9.1f us\n", c);
    std::printf("  bridge pass (fetch+decode+report)  %9.1f us\n", p);
    std::printf("  bridge pass / (bare fetch + decode after fetch) %5.3f x\n", p / (f + c));
    std::printf("  (bridge pass - bare fetch) / bare decode        %5.3f x  (goal <= 1.3)\n",
                (p - f) / d);

    for (const bool simulate : {true, false}) {
        const DriftResult r = focusBracketDrift(simulate);
        const double drift = (r.measured - r.specified) * 1000.0;
        const double limit = (0.01 * r.specified + 0.010) * 1000.0;
        std::printf("\nFocus bracket of 20 shots on the real clock, %s:\n",
                    simulate ? "simulated" : "shutter pressed");
        std::printf("  specified pauses   %9.1f ms\n", r.specified * 1000.0);
        std::printf("  measured           %9.1f ms\n", r.measured * 1000.0);
        std::printf("  drift              %9.1f ms (goal < %.1f ms)\n", drift, limit);
        std::printf("  presses %d, pictures written %zu\n", r.presses, r.pictures);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
