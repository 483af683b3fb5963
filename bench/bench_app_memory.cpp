// Memory benchmark: resident memory of the program while the live view runs
// at 0.1 s, projected to one hour from a run of KV_BENCH_MEMORY_SECONDS (600)
// seconds, on the real clock with the simulated camera's realistic defaults
// and the window shown (connected through the Connect button).
//
// The resident set size is read from /proc/self/statm every 5 s; a
// least-squares line is fitted to the samples after the warm-up (the first
// minute, or the first tenth of a shorter run). The summary prints the
// samples once a minute, the slope per hour and the line's value at one hour
// (goal: flat, i.e. a slope within the noise of the samples).
#include "bench_app_session.h"

#include "camera/Camera.h"

#include <benchmark/benchmark.h>

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Sample {
    double seconds = 0; // since the live view was set to 0.1 s
    double mb = 0;
};

int runSeconds() {
    const char* text = std::getenv("KV_BENCH_MEMORY_SECONDS");
    const int n = text ? std::atoi(text) : 600;
    return n > 0 ? n : 600;
}

void BM_LiveViewMemory(benchmark::State& state) {
    for (auto _ : state) {
        bench_app::Session session;
        camera::Camera& camera = session.camera();
        std::atomic<int> frames{0};
        QObject probe;
        QObject::connect(
            camera.imageProviderPrimary.get(), &imaging::ImageProvider::ciImageChangedChanged,
            &probe, [&frames] { frames.fetch_add(1); }, Qt::DirectConnection);
        if (!session.connect()) {
            state.SkipWithError("not connected");
            return;
        }
        const double afterConnectMb = double(bench_app::residentBytes()) / 1048576.0;
        session.setLiveViewInterval(0.1);

        const int total = runSeconds();
        const double warmUp = std::min(60.0, total / 10.0);
        std::vector<Sample> samples;
        const auto start = std::chrono::steady_clock::now();
        const auto elapsed = [&start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, &probe, [&] {
            samples.push_back(Sample{elapsed(), double(bench_app::residentBytes()) / 1048576.0});
        });
        sampler.start(5000);
        samples.push_back(Sample{0, double(bench_app::residentBytes()) / 1048576.0});
        session.run(std::chrono::seconds(total));
        sampler.stop();
        const double seconds = elapsed();
        const int frameCount = frames.load();

        // Least squares over the samples after the warm-up.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        double peak = 0;
        for (const Sample& s : samples) {
            peak = std::max(peak, s.mb);
            if (s.seconds < warmUp) {
                continue;
            }
            n += 1;
            sx += s.seconds;
            sy += s.mb;
            sxx += s.seconds * s.seconds;
            sxy += s.seconds * s.mb;
        }
        const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0; // MB/s
        const double intercept = n > 0 ? (sy - slope * sx) / n : 0;
        double residual = 0;
        for (const Sample& s : samples) {
            if (s.seconds >= warmUp) {
                const double e = s.mb - (intercept + slope * s.seconds);
                residual = std::max(residual, std::abs(e));
            }
        }
        const double projected = intercept + slope * 3600;
        const double last = samples.empty() ? 0 : samples.back().mb;
        state.SetIterationTime(seconds);
        state.counters["rss_end_MB"] = last;
        state.counters["slope_MB_per_h"] = slope * 3600;
        state.counters["projected_1h_MB"] = projected;

        std::printf("\nResident memory, live view at 0.1 s for %.0f s (%d frames, %.1f per "
                    "second):\n",
                    seconds, frameCount, frameCount / seconds);
        std::printf("  after connecting: %.1f MB\n", afterConnectMb);
        for (const Sample& s : samples) {
            if (int(s.seconds + 0.5) % 60 < 5) {
                std::printf("  %6.0f s  %8.1f MB\n", s.seconds, s.mb);
            }
        }
        std::printf("  fit after %.0f s over %.0f samples: %.2f MB + %.3f MB/h (largest "
                    "residual %.2f MB)\n",
                    warmUp, n, intercept, slope * 3600, residual);
        std::printf("  at the end %.1f MB, peak %.1f MB, projected at one hour %.1f MB\n\n", last,
                    peak, projected);
        std::fflush(stdout);
        session.closeAndQuit();
    }
}

} // namespace

BENCHMARK(BM_LiveViewMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    return bench_app::runBenchmarks(argc, argv);
}
