// Scans on the real clock, against the simulated camera's realistic
// defaults, as a photographer makes them after losing the camera: the
// bridge scans (a new device object), connects, the camera drops the
// connection, and the bridge scans again, KV_BENCH_SCANS (1000) times. Each
// scan should leave one device object and at most one SDK device handle,
// however many came before. Figures after the first and after the last
// scan's cycle:
// - the process's resident memory;
// - SDK device handles held (connects the camera library accepted, less
//   the handles released);
// - device objects alive (copies of a camera's information made, less
//   those released).
// The first cycle is the reference: each *_ratio counter is last / first.
//
// Run it as its own process for each figure (e.g. three times for a
// median).
#include "bench_process.h"
#include "device/CameraDevice.h"
#include "device/SDKDelegate.h"
#include "device/SDKProxy.h"
#include "platform/Log.h"
#include "scrsdk/sdk.h"
#include "scrsdk/sim_control.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace sim = SCRSDK::sim;

namespace {

int settingOf(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : fallback;
    return value > 0 ? value : fallback;
}

// Waits (polling, at most `limitMs`) until the condition holds.
bool waitFor(const std::function<bool()>& condition, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Takes the reports; no live view.
class QuietDelegate : public cli::SDKDelegate {
public:
    void setCamera(std::optional<QString>) override {}
    void setMessage(const QString&) override {}
    void onConnect(const QString&, bool) override {}
    void onDisconnect(const QString&, bool) override {}
    void onLiveViewImageChanged(const QImage&) override {}
    void onCaptureProgress(std::int32_t) override {}
    void onTimerProgress(std::int32_t) override {}
    void onCaptureCompleted() override {}
    void onCaptureCancelled() override {}
    void onCaptureLost() override {}
    bool isShowLiveView() override { return false; }
    double liveViewRefreshInterval() override { return 0.5; }
    void setLiveViewRefreshInterval(double) override {}
    double liveViewCaptureRefreshInterval() override { return 0.5; }
    void setLiveViewCaptureRefreshInterval(double) override {}
    void onConnectionLost(const QString&) override { ++lost; }

    std::atomic<int> lost{0};
};

struct Figures {
    double residentMb = 0;
    long long handles = 0;
    long long devices = 0;
};

void BM_ScansAfterLostConnections(benchmark::State& state) {
    const int scans = settingOf("KV_BENCH_SCANS", 1000);
    for (auto _ : state) {
        QTemporaryDir work;
        QDir::setCurrent(work.path());
        const platform::logging::Sink previousSink =
            platform::logging::setSink([](const platform::logging::Record&) {});
        cli::resetBridgeStateForTesting();
        sim::reset();
        std::atomic<long long> handles{0};
        std::atomic<long long> devices{0};
        sim::setJournalObserver([&handles, &devices](const sim::JournalEntry& entry) {
            if (entry.result != 0) {
                return;
            }
            if (entry.call == "Connect") {
                handles.fetch_add(1);
            } else if (entry.call == "ReleaseDevice") {
                handles.fetch_sub(1);
            } else if (entry.call == "CreateCameraObjectInfo") {
                devices.fetch_add(1);
            } else if (entry.call == "CameraObjectInfo::Release") {
                devices.fetch_sub(1);
            }
        });
        auto delegate = std::make_shared<QuietDelegate>();
        const std::shared_ptr<cli::SDKProxy> proxy = cli::SDKProxy::create();
        proxy->setDelegate(delegate);
        if (!proxy->initialiseSDK()) {
            state.SkipWithError("no SDK");
            return;
        }
        // Trace lines of every device object made.
        static std::ostringstream trace;

        Figures first;
        Figures last;
        QElapsedTimer elapsed;
        elapsed.start();
        for (int scan = 1; scan <= scans; ++scan) {
            if (proxy->enumerateCameras()) {
                state.SkipWithError("scan failed");
                return;
            }
            cli::CameraDevice* device = cli::currentCameraDevice();
            device->setOutput(trace);
            proxy->connect();
            if (!waitFor([device] { return device->isConnected(); }, 10000)) {
                state.SkipWithError("not connected");
                return;
            }
            const int lost = delegate->lost.load();
            sim::dropConnection();
            if (!waitFor(
                    [&] {
                        return delegate->lost.load() > lost && !device->isConnected() &&
                               !device->isConnectionPending();
                    },
                    10000)) {
                state.SkipWithError("connection not dropped");
                return;
            }
            if (scan == 1 || scan == scans) {
                Figures& figures = scan == 1 ? first : last;
                figures.residentMb = double(bench_process::residentBytes()) / 1048576.0;
                figures.handles = handles.load();
                figures.devices = devices.load();
            }
        }
        state.SetIterationTime(double(elapsed.elapsed()) / 1000.0);

        state.counters["scans"] = scans;
        state.counters["rss_first_MB"] = first.residentMb;
        state.counters["rss_last_MB"] = last.residentMb;
        state.counters["rss_ratio"] = last.residentMb / first.residentMb;
        state.counters["handles_first"] = double(first.handles);
        state.counters["handles_last"] = double(last.handles);
        state.counters["handles_ratio"] = double(last.handles) / double(first.handles);
        state.counters["devices_first"] = double(first.devices);
        state.counters["devices_last"] = double(last.devices);
        state.counters["devices_ratio"] = double(last.devices) / double(first.devices);

        proxy->endBackgroundWork(10.0);
        proxy->releaseSDK();
        sim::setJournalObserver(nullptr);
        platform::logging::setSink(previousSink);
    }
}
BENCHMARK(BM_ScansAfterLostConnections)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
