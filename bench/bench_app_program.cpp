// Program choice benchmark: the main thread's time from the user's choice of
// a program in the program editor's picker to its steps list laid out and
// the window painted, for a program of 100 steps (goal: 16 ms), with the
// choice of a program of 3 steps in the same run as the reference.
//
// The program as it runs for a person (bench_app_session.h), on the real
// clock, the window shown, no camera connected (no live frames to share the
// main thread with); the capture type is set to program through its segment
// and the programs are made through the store. Each choice goes through the
// picker as the user's choice does (its index set, then `activated`), then
// the posted events it leaves are delivered: the layout requests (the
// list's rows shown, the sidebar laid out again) and the window's update
// request, which paints what changed. The time counted is the main thread's
// CPU time over all of it (and the wall time beside it).
//
// Each round chooses a short program, the other short one (the reference:
// a short list replacing a short one), a long one (the figure: a long list
// replacing a short one) and the other long one (a long list replacing a
// long one), so that every choice replaces the list; four rounds warm the
// caches and are not counted. KV_BENCH_PROGRAM_CHOICES sets the number of
// counted rounds (40). The summary prints minimum, median and maximum of
// each kind and the ratio of the medians, long to short.
#include "bench_app_session.h"

#include "camera/Camera.h"
#include "camera/Programs.h"

#include <benchmark/benchmark.h>

#include <QComboBox>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;

namespace {

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

double wallMs() {
    return double(bench_app::monotonicNs()) / 1e6;
}

int countedChoices() {
    const char* text = std::getenv("KV_BENCH_PROGRAM_CHOICES");
    const int n = text ? std::atoi(text) : 40;
    return n > 0 ? n : 40;
}

struct Figures {
    std::vector<double> cpuMs;
    std::vector<double> wallMs;
    std::vector<double> paints; // widgets painted
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void print(const char* what, const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
        return;
    }
    std::printf("  %-34s min %6.2f  median %6.2f  max %6.2f ms\n", what, sorted.front(),
                median(sorted), sorted.back());
}

void BM_ChooseProgram(benchmark::State& state) {
    for (auto _ : state) {
        bench_app::Session session;
        camera::Camera& camera = session.camera();
        if (!session.click("captureTypePicker_3")) {
            state.SkipWithError("no program segment");
            return;
        }
        camera::Programs& store = *camera.programs;
        const int sizes[] = {100, 3, 100, 3};
        for (const int steps : sizes) {
            store.addProgram();
            const std::shared_ptr<camera::Program> program = store.programs().back();
            for (int i = 0; i < steps; ++i) {
                program->addStep(i % 7, i % 5, i % 3, 1.0);
            }
        }
        auto* picker = session.find<QComboBox>("programPicker");
        if (!picker || picker->count() != 4) {
            state.SkipWithError("no program picker");
            return;
        }
        bench_app::Session::run(500ms);

        // Paint events delivered during a choice: the paint is part of it.
        int paints = 0;
        auto* probe = static_cast<bench_app::ProbeApplication*>(QCoreApplication::instance());
        probe->onDelivered = [&paints](const char*, QEvent::Type type, long long) {
            paints += type == QEvent::Paint ? 1 : 0;
        };
        const int counted = countedChoices();
        const int warmUpRounds = 4;
        Figures long100;    // after a short program
        Figures longOnLong; // after the other long one
        Figures short3;     // after the other short one: the reference
        // Each round chooses one short program, the other short one, one
        // long program and the other long one (the picker lists long,
        // short, long, short).
        for (int round = 0; round < warmUpRounds + counted; ++round) {
            for (const int index : {1, 3, 0, 2}) {
                paints = 0;
                const double cpu = threadCpuMs();
                const double wall = wallMs();
                picker->setCurrentIndex(index);
                emit picker->activated(index);
                // The layout requests, then the paint of what changed.
                for (int pass = 0; pass < 3; ++pass) {
                    QCoreApplication::sendPostedEvents();
                }
                if (round >= warmUpRounds && index != 1) {
                    Figures& figures = index == 3 ? short3 : index == 0 ? long100 : longOnLong;
                    figures.cpuMs.push_back(threadCpuMs() - cpu);
                    figures.wallMs.push_back(wallMs() - wall);
                    figures.paints.push_back(paints);
                }
                // What else the event loop has to do between two choices.
                QCoreApplication::processEvents();
            }
        }
        probe->onDelivered = nullptr;
        const double ratio = median(long100.cpuMs) / std::max(median(short3.cpuMs), 1e-6);
        state.SetIterationTime(median(long100.cpuMs) / 1000);
        state.counters["long_median_ms"] = median(long100.cpuMs);
        state.counters["short_median_ms"] = median(short3.cpuMs);
        state.counters["long_to_short"] = ratio;

        std::printf("\nChoosing a program: main-thread time from the choice to the list laid "
                    "out and the window painted (%zu choices of each):\n",
                    long100.cpuMs.size());
        print("100 steps, main-thread CPU", long100.cpuMs);
        print("100 steps, wall", long100.wallMs);
        print("100 steps after 100, CPU", longOnLong.cpuMs);
        print("100 steps after 100, wall", longOnLong.wallMs);
        print("3 steps (reference), CPU", short3.cpuMs);
        print("3 steps (reference), wall", short3.wallMs);
        std::printf("  widgets painted per choice, medians: %.0f (100 steps), %.0f (3 steps)\n",
                    median(long100.paints), median(short3.paints));
        std::printf("  100 steps to 3 steps, medians of CPU time: %.2f (goal: 100 steps "
                    "within 16 ms)\n\n",
                    ratio);
        std::fflush(stdout);
        session.closeAndQuit();
    }
}

} // namespace

BENCHMARK(BM_ChooseProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return bench_app::runBenchmarks(argc, argv);
}
