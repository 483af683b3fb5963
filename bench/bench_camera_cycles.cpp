// Connect cycles of the camera model on the real clock, against the
// simulated camera's realistic defaults and the model's default live-view
// interval (0.5 s): the model connects (its connected step comes one second
// after the bridge's report), is disconnected as soon as it shows the
// connection, and is connected again as soon as it shows the camera
// available, KV_BENCH_CYCLES (50) times. One connection is meant to have
// one live-view loop; the figures show whether the loops of earlier
// connections are left running:
// - the process's threads and resident memory, during the first and the
//   last connection;
// - live-view fetches a second (the camera library's GetLiveViewImage
//   calls) over KV_BENCH_WINDOW_SECONDS (5) of each of those connections;
//   one loop at 0.5 s makes 2 a second.
// The first connection is the reference: each *_ratio counter is last /
// first. camera_connects counts the connects the camera library accepted
// (one per cycle when every connect of the model reaches the camera).
//
// Quick cycles (BM_QuickConnectCycles): the model against an instant camera
// (every latency 0), connected, disconnected as soon as the camera reports
// the connection, and connected again as soon as the model shows the camera
// available, KV_BENCH_QUICK_CYCLES (1000) times, so that the camera reports
// the end of each connection while the next connect is under way. Counted:
// false_losses (the model showed "Lost connection to ...", which nothing
// caused: the camera is never dropped), failed_connects (the model showed
// "Connection to ... failed."), stuck (a cycle whose step did not come
// within 20 s), the time of one cycle, and the SDK handles the camera
// library holds: handles_at_end right after the last cycle (a connection
// whose end the camera has not reported yet keeps its handle, and the
// camera's reports lag behind cycles this quick), handles_settled once the
// camera has reported everything and one more cycle has been made (one: the
// last connection's). After a false loss the model is scanned again, as a
// photographer would. false_losses, failed_connects and stuck must be 0.
//
// Run it as its own process for each figure (e.g. three times for a
// median): a run leaves the process's threads as they end up.
#include "bench_process.h"
#include "camera/Camera.h"
#include "device/CameraDevice.h"
#include "device/SDKProxy.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "scrsdk/sim_control.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

namespace sim = SCRSDK::sim;
using camera::CameraState;

namespace {

int settingOf(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : fallback;
    return value > 0 ? value : fallback;
}

// How a wait turns the event loop: a turn every 2 ms, or as fast as it goes
// (so that the model acts on a report the moment it arrives).
enum class Turns { paced, flatOut };

// Runs the event loop until the condition holds; false after `limitMs`.
bool waitFor(const std::function<bool()>& condition, qint64 limitMs, Turns turns = Turns::paced) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        if (turns == Turns::flatOut) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            continue;
        }
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runFor(qint64 ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One run's surroundings: a working folder and settings file of its own, the
// log silenced, the bridge's device objects and the camera library as new.
struct Session {
    Session() : previousSink(platform::logging::setSink([](const platform::logging::Record&) {})) {
        platform::UserDefaults::setStandardPath(work.filePath(QStringLiteral("defaults.json")));
        QDir::setCurrent(work.path());
        cli::resetBridgeStateForTesting();
        sim::reset();
    }
    ~Session() { platform::logging::setSink(previousSink); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QTemporaryDir work;
    const platform::logging::Sink previousSink;
};

struct Figures {
    int threads = 0;
    double residentMb = 0;
    double fetchesPerSecond = 0;
};

void BM_ConnectCycles(benchmark::State& state) {
    const int cycles = settingOf("KV_BENCH_CYCLES", 50);
    const int windowSeconds = settingOf("KV_BENCH_WINDOW_SECONDS", 5);
    for (auto _ : state) {
        const Session session;
        std::atomic<long long> fetches{0};
        std::atomic<long long> connects{0};
        sim::setJournalObserver([&fetches, &connects](const sim::JournalEntry& entry) {
            if (entry.call == "GetLiveViewImage") {
                fetches.fetch_add(1);
            } else if (entry.call == "Connect" && entry.result == 0) {
                connects.fetch_add(1);
            }
        });
        auto model = std::make_unique<camera::Camera>();
        if (!waitFor([&] { return model->state() == CameraState::available; }, 20000)) {
            state.SkipWithError("no camera");
            return;
        }
        // The device object outlives the run.
        static std::ostringstream trace;
        cli::currentCameraDevice()->setOutput(trace);

        auto measure = [&] {
            Figures figures;
            const long long before = fetches.load();
            runFor(qint64(windowSeconds) * 1000);
            figures.fetchesPerSecond = double(fetches.load() - before) / windowSeconds;
            figures.threads = bench_process::threadCount();
            figures.residentMb = double(bench_process::residentBytes()) / 1048576.0;
            return figures;
        };

        Figures first;
        Figures last;
        QElapsedTimer elapsed;
        elapsed.start();
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            model->connectCamera();
            if (!waitFor([&] { return model->state() == CameraState::connected; }, 20000)) {
                state.SkipWithError("not connected");
                return;
            }
            if (cycle == 1) {
                first = measure();
            }
            if (cycle == cycles) {
                last = measure();
            }
            model->disconnectCamera();
            if (!waitFor([&] { return model->state() == CameraState::available; }, 20000)) {
                state.SkipWithError("not disconnected");
                return;
            }
        }
        state.SetIterationTime(double(elapsed.elapsed()) / 1000.0);

        // Connections the camera library accepted, of the model's connects.
        state.counters["camera_connects"] = double(connects.load());
        state.counters["threads_first"] = first.threads;
        state.counters["threads_last"] = last.threads;
        state.counters["threads_ratio"] = double(last.threads) / first.threads;
        state.counters["rss_first_MB"] = first.residentMb;
        state.counters["rss_last_MB"] = last.residentMb;
        state.counters["rss_ratio"] = last.residentMb / first.residentMb;
        state.counters["fetches_per_s_first"] = first.fetchesPerSecond;
        state.counters["fetches_per_s_last"] = last.fetchesPerSecond;
        state.counters["fetches_ratio"] =
            first.fetchesPerSecond > 0 ? last.fetchesPerSecond / first.fetchesPerSecond : 0;

        model.reset();
        // The bridge's blocks see the model gone and end.
        runFor(1000);
        sim::setJournalObserver(nullptr);
    }
}
BENCHMARK(BM_ConnectCycles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_QuickConnectCycles(benchmark::State& state) {
    const int cycles = settingOf("KV_BENCH_QUICK_CYCLES", 1000);
    for (auto _ : state) {
        const Session session;
        sim::setTimings(sim::Timings::instant());
        auto model = std::make_unique<camera::Camera>();
        if (!waitFor([&] { return model->state() == CameraState::available; }, 20000)) {
            state.SkipWithError("no camera");
            return;
        }
        static std::ostringstream trace;
        const auto quiet = [] {
            if (cli::CameraDevice* device = cli::currentCameraDevice()) {
                device->setOutput(trace);
            }
        };
        quiet();
        int falseLosses = 0;
        int failedConnects = 0;
        int stuck = 0;
        QObject context;
        model->message.observe(&context, [&] {
            const QString text = model->message();
            if (text.startsWith(QStringLiteral("Lost connection to "))) {
                ++falseLosses;
            } else if (text.startsWith(QStringLiteral("Connection to ")) &&
                       text.endsWith(QStringLiteral(" failed."))) {
                ++failedConnects;
            }
        });
        const auto settled = [&] {
            return model->state() == CameraState::available ||
                   model->state() == CameraState::noCamera;
        };
        const auto available = [&] {
            // A lost connection asks for a new scan.
            if (model->state() == CameraState::noCamera) {
                model->scanForCameras();
                if (!waitFor([&] { return model->state() == CameraState::available; }, 20000)) {
                    return false;
                }
                quiet();
            }
            return true;
        };

        // Connect, disconnect once the camera reports the connection, wait
        // for the model to show the camera available; false when stuck.
        const auto cycle = [&] {
            model->connectCamera();
            const auto reported = [&] {
                const cli::CameraDevice* device = cli::currentCameraDevice();
                return (device && device->isConnected()) || settled();
            };
            if (!waitFor(reported, 20000, Turns::flatOut)) {
                ++stuck;
            }
            if (!settled()) {
                model->disconnectCamera();
            }
            return waitFor(settled, 20000, Turns::flatOut) && available();
        };

        QElapsedTimer elapsed;
        elapsed.start();
        for (int done = 0; done < cycles; ++done) {
            if (!cycle()) {
                ++stuck;
                break;
            }
        }
        state.SetIterationTime(double(elapsed.elapsed()) / 1000.0);
        state.counters["ms_per_cycle"] = double(elapsed.elapsed()) / cycles;
        state.counters["handles_at_end"] = double(sim::deviceHandleCount());
        sim::waitUntilSettled();
        waitFor([] { return false; }, 200); // the model's last reports
        if (!cycle()) {
            ++stuck;
        }
        sim::waitUntilSettled();
        state.counters["handles_settled"] = double(sim::deviceHandleCount());
        state.counters["false_losses"] = falseLosses;
        state.counters["failed_connects"] = failedConnects;
        state.counters["stuck"] = stuck;

        model.reset();
        runFor(1000);
    }
}
BENCHMARK(BM_QuickConnectCycles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
