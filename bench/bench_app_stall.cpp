// Main-thread stall benchmark: the longest time the main thread cannot run
// its event loop while the live view runs at 0.1 s and a focus bracket is
// in progress, on the real clock with the simulated camera's realistic
// defaults and the window shown.
//
// A 1 ms precise timer beats on the main thread; a stall is the time
// between two beats less the 1 ms. The run, driven through the window's
// widgets: connect (Connect button, then the connected step with its
// value-list refresh and picker fills), live view at 0.1 s, three rounds of
// picker writes (shutter speed, aperture, ISO chosen with the keyboard), a
// real focus bracket of many shots for KV_BENCH_STALL_SECONDS (60) seconds,
// Cancel, disconnect (Disconnect button, then the disconnected report).
//
// Stalls that overlap one of the synchronous steps the window requires
// (the connect call, the connected step, picker writes, the disconnect call
// and its report) are counted apart, with the cost of each step; every other
// stall counts against the goal of 16 ms. The summary lists the longest
// stalls with the phase they fell in, and the longest event deliveries on
// the main thread (receiver class, event type) to tell where one came from.
// A stall that no event delivery explains (the thread held outside Qt's
// delivery, or not woken by the system) is told apart by a sampler thread:
// when the heartbeat is late by 12 ms it interrupts the main thread once and
// records where it stood; the summary prints the innermost frames of the
// samples taken in the longest stalls.
#include "bench_app_session.h"

#include "camera/Camera.h"

#include <benchmark/benchmark.h>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include <QComboBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bench_app::ProbeApplication* application = nullptr;

double secondsNow() {
    static const long long origin = bench_app::monotonicNs();
    return double(bench_app::monotonicNs() - origin) / 1e9;
}

struct Interval {
    std::string what;
    double from = 0;
    double to = 0;
    double ms() const { return (to - from) * 1000; }
};

struct Gap {
    double end = 0; // seconds
    double stallMs = 0;
    std::string phase;
    std::string required; // the required step it overlaps, if any
};

// The sampler: the main thread's stack, taken by a signal when the heartbeat
// is late. Only the handler writes the frames, only while the sampler waits.
std::atomic<long long> lastBeatNs{0};
void* sampledFrames[64];
std::atomic<int> sampledDepth{-1};

void takeSample(int) {
    sampledDepth.store(backtrace(sampledFrames, 64));
}

struct Sample {
    double at = 0;     // seconds
    double lateMs = 0; // how late the heartbeat was when it was taken
    std::vector<std::string> frames;
};

class Sampler {
public:
    explicit Sampler(std::vector<Sample>& samples) : samples_(samples) {
        struct sigaction action {};
        action.sa_handler = takeSample;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR2, &action, nullptr);
        thread_ = std::thread([this] { watch(); });
    }
    ~Sampler() {
        stop_ = true;
        thread_.join();
    }

private:
    void watch() {
        long long sampledBeat = 0;
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const long long beat = lastBeatNs.load();
            const long long now = bench_app::monotonicNs();
            if (beat == 0 || beat == sampledBeat || now - beat < 12000000) {
                continue;
            }
            sampledBeat = beat;
            sampledDepth = -1;
            pthread_kill(main_, SIGUSR2);
            for (int i = 0; i < 200 && sampledDepth.load() < 0; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            const int depth = sampledDepth.load();
            if (depth <= 0) {
                continue;
            }
            Sample sample{secondsNow(), double(now - beat) / 1e6, {}};
            char** names = backtrace_symbols(sampledFrames, depth);
            // The first two frames are the handler and the signal trampoline.
            for (int i = 2; names && i < depth; ++i) {
                sample.frames.emplace_back(names[i]);
            }
            std::free(names);
            samples_.push_back(std::move(sample));
        }
    }

    std::vector<Sample>& samples_;
    pthread_t main_ = pthread_self();
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Delivery {
    double at = 0;
    double ms = 0;
    std::string receiver;
    int type = 0;
};

class Recorder : public QObject {
public:
    Recorder() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { beat(); });
    }
    void start() {
        last_ = secondsNow();
        timer_.start();
    }
    void stop() { timer_.stop(); }

    std::string phase = "start";
    std::vector<Gap> gaps;            // beats more than 2 ms apart
    std::vector<Interval> required;   // the required synchronous steps
    std::vector<Delivery> slowEvents; // deliveries over 4 ms

private:
    void beat() {
        const double now = secondsNow();
        const double stall = (now - last_) * 1000 - 1;
        if (stall > 1) {
            gaps.push_back(Gap{now, stall, phase, {}});
        }
        last_ = now;
        lastBeatNs.store(bench_app::monotonicNs());
    }
    QTimer timer_;
    double last_ = 0;
};

// Runs one required step and records its interval.
template <typename F> void required(Recorder& recorder, const std::string& what, F&& step) {
    const double from = secondsNow();
    step();
    recorder.required.push_back(Interval{what, from, secondsNow()});
}

// Chooses the next entry of the picker with the keyboard, as a person does.
void choose(bench_app::Session& session, Recorder& recorder, const char* name) {
    auto* picker = session.find<QComboBox>(name);
    if (!picker || picker->count() < 2) {
        std::fprintf(stderr, "picker %s missing or empty\n", name);
        return;
    }
    picker->setFocus();
    const Qt::Key key = picker->currentIndex() + 1 < picker->count() ? Qt::Key_Down : Qt::Key_Up;
    required(recorder, std::string("picker write ") + name, [&] { QTest::keyClick(picker, key); });
}

int bracketSeconds() {
    const char* text = std::getenv("KV_BENCH_STALL_SECONDS");
    const int n = text ? std::atoi(text) : 60;
    return n > 0 ? n : 60;
}

void BM_LiveViewStall(benchmark::State& state) {
    for (auto _ : state) {
        Recorder recorder;
        application->onDelivered = [&recorder](const char* receiver, QEvent::Type type,
                                               long long ns) {
            if (ns > 4000000) {
                recorder.slowEvents.push_back(
                    Delivery{secondsNow(), double(ns) / 1e6, receiver, int(type)});
            }
        };
        std::vector<Sample> samples;
        auto sampler = std::make_unique<Sampler>(samples);
        recorder.start();
        bench_app::Session session;
        camera::Camera& camera = session.camera();
        std::atomic<int> frames{0};
        QObject::connect(
            camera.imageProviderPrimary.get(), &imaging::ImageProvider::ciImageChangedChanged,
            &recorder, [&frames] { frames.fetch_add(1); }, Qt::DirectConnection);

        // The connected step: from its first value-list write to the state
        // `connected` it sets last.
        double stepFrom = 0;
        camera.apertureValues.observe(&recorder, [&] {
            if (stepFrom == 0 && camera.state() == camera::CameraState::connecting) {
                stepFrom = secondsNow();
            }
        });
        camera.state.observe(&recorder, [&] {
            if (camera.state() == camera::CameraState::connected && stepFrom != 0) {
                recorder.required.push_back(Interval{"connected step", stepFrom, secondsNow()});
                stepFrom = 0;
            }
        });

        recorder.phase = "start-up";
        if (!session.waitFor([&] { return camera.state() == camera::CameraState::available; },
                             30s)) {
            state.SkipWithError("no camera");
            return;
        }
        recorder.phase = "connect";
        required(recorder, "connect call", [&] { session.click("connectButton"); });
        if (!session.waitFor([&] { return camera.state() == camera::CameraState::connected; },
                             30s)) {
            state.SkipWithError("not connected");
            return;
        }
        session.setLiveViewInterval(0.1);
        recorder.phase = "live view";
        session.run(3s);

        recorder.phase = "picker writes";
        for (int round = 0; round < 3; ++round) {
            for (const char* picker : {"shutterSpeedPicker", "aperturePicker", "isoPicker"}) {
                choose(session, recorder, picker);
                session.run(300ms);
            }
        }
        session.run(1s);

        recorder.phase = "focus bracket";
        camera.captureType = camera::CaptureType::focus;
        camera.numberOfImages = 10000;
        const int framesBefore = frames.load();
        const double bracketFrom = secondsNow();
        session.click("captureButton");
        session.run(std::chrono::seconds(bracketSeconds()));
        const double bracketSeconds = secondsNow() - bracketFrom;
        const int bracketFrames = frames.load() - framesBefore;
        const QString progress = camera.captureProgress();
        const bool busy = camera.isBusyCapturing();

        recorder.phase = "cancel";
        session.click("cancelButton");
        session.waitFor([&] { return !camera.isBusyCapturing(); }, 60s);
        session.run(1s);

        recorder.phase = "disconnect";
        const double disconnectFrom = secondsNow();
        required(recorder, "disconnect call", [&] { session.click("disconnectButton"); });
        session.waitFor([&] { return camera.state() == camera::CameraState::available; }, 30s);
        recorder.required.push_back(
            Interval{"disconnect and its report", disconnectFrom, secondsNow()});
        recorder.phase = "after";
        session.run(1s);
        recorder.stop();
        sampler.reset();
        application->onDelivered = nullptr;

        // Attribution: a stall that overlaps a required step is that step's.
        for (Gap& gap : recorder.gaps) {
            const double from = gap.end - (gap.stallMs + 1) / 1000;
            for (const Interval& step : recorder.required) {
                if (from <= step.to + 0.0005 && gap.end >= step.from - 0.0005) {
                    gap.required = step.what;
                    break;
                }
            }
        }
        double longestOutside = 0, longestInBracket = 0, longestRequired = 0;
        int over16 = 0;
        std::vector<double> bracketStalls;
        for (const Gap& gap : recorder.gaps) {
            if (gap.phase == "start-up") {
                continue; // before the camera was available: not part of this measure
            }
            if (gap.required.empty()) {
                longestOutside = std::max(longestOutside, gap.stallMs);
                over16 += gap.stallMs > 16 ? 1 : 0;
            } else {
                longestRequired = std::max(longestRequired, gap.stallMs);
            }
            if (gap.phase == "focus bracket") {
                longestInBracket = std::max(longestInBracket, gap.stallMs);
                bracketStalls.push_back(gap.stallMs);
            }
        }
        state.SetIterationTime(longestOutside / 1000);
        state.counters["longest_stall_ms"] = longestOutside;
        state.counters["longest_in_bracket_ms"] = longestInBracket;
        state.counters["stalls_over_16ms"] = over16;
        state.counters["longest_required_ms"] = longestRequired;

        std::printf("\nMain-thread stalls (1 ms heartbeat; stall = gap between beats - 1 ms):\n");
        std::printf("  focus bracket: %.1f s, %d live frames (%.1f per second), busy at the end: "
                    "%s, last progress \"%s\"\n",
                    bracketSeconds, bracketFrames, bracketFrames / bracketSeconds,
                    busy ? "yes" : "no", progress.toUtf8().constData());
        std::printf(
            "  longest stall outside the required steps: %.1f ms (goal 16), %d over 16 ms\n",
            longestOutside, over16);
        std::printf("  longest stall during the focus bracket:   %.1f ms\n", longestInBracket);
        std::sort(bracketStalls.begin(), bracketStalls.end());
        if (!bracketStalls.empty()) {
            std::printf("  bracket stalls over 1 ms: %zu, median %.1f ms, 99th %.1f ms\n",
                        bracketStalls.size(), bracketStalls[bracketStalls.size() / 2],
                        bracketStalls[size_t(double(bracketStalls.size() - 1) * 0.99)]);
        }
        std::printf("  required synchronous steps (own time; longest overlapping stall):\n");
        for (const Interval& step : recorder.required) {
            double stall = 0;
            for (const Gap& gap : recorder.gaps) {
                if (gap.required == step.what && gap.end >= step.from - 0.0005 &&
                    gap.end - (gap.stallMs + 1) / 1000 <= step.to + 0.0005) {
                    stall = std::max(stall, gap.stallMs);
                }
            }
            std::printf("    %-32s %8.1f ms   stall %6.1f ms\n", step.what.c_str(), step.ms(),
                        stall);
        }
        std::vector<Gap> sorted = recorder.gaps;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Gap& a, const Gap& b) { return a.stallMs > b.stallMs; });
        std::printf("  longest stalls:\n");
        for (size_t i = 0; i < sorted.size() && i < 12; ++i) {
            std::printf("    %7.1f ms at %7.2f s  %-14s %s\n", sorted[i].stallMs, sorted[i].end,
                        sorted[i].phase.c_str(),
                        sorted[i].required.empty() ? "" : ("(" + sorted[i].required + ")").c_str());
        }
        std::sort(recorder.slowEvents.begin(), recorder.slowEvents.end(),
                  [](const Delivery& a, const Delivery& b) { return a.ms > b.ms; });
        std::printf("  longest event deliveries on the main thread (nested ones included):\n");
        for (size_t i = 0; i < recorder.slowEvents.size() && i < 12; ++i) {
            const Delivery& d = recorder.slowEvents[i];
            std::printf("    %7.1f ms at %7.2f s  %s, event type %d\n", d.ms, d.at,
                        d.receiver.c_str(), d.type);
        }
        // Where the main thread stood in the longest stalls past start-up.
        std::sort(samples.begin(), samples.end(),
                  [](const Sample& a, const Sample& b) { return a.lateMs > b.lateMs; });
        int shown = 0;
        for (const Sample& sample : samples) {
            bool inStall = false;
            for (const Gap& gap : recorder.gaps) {
                const double from = gap.end - (gap.stallMs + 1) / 1000;
                inStall = inStall || (gap.phase != "start-up" && gap.stallMs > 16 &&
                                      sample.at >= from && sample.at <= gap.end + 0.001);
            }
            if (!inStall || shown++ == 4) {
                continue;
            }
            std::printf("  main thread %.1f ms into a stall at %.2f s, innermost frames:\n",
                        sample.lateMs, sample.at);
            for (size_t i = 0; i < sample.frames.size() && i < 14; ++i) {
                std::printf("      %s\n", sample.frames[i].c_str());
            }
        }
        std::printf("\n");
        std::fflush(stdout);
        session.closeAndQuit();
    }
}

} // namespace

BENCHMARK(BM_LiveViewStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    bench_app::ProbeApplication probe(argc, argv);
    application = &probe;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
