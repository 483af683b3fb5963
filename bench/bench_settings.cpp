// Settings benchmark: the main thread's time for one setting write, with an
// empty store (the reference) and with a large one (bench_large_store.h:
// 1,000 programs of 100 steps by default), in one run.
//
// For each store the standard store is pointed at its file (read as at a
// start); then KV_BENCH_WRITES (200) writes of "numberOfImages" through the
// camera model's persisted setting, each a change, 10 ms apart so that the
// store's own file writes run meanwhile on their thread. Each write is timed
// on the writing thread, in time and in CPU time (the difference is the time
// the system gave to other processes); the first write of the process also
// starts the store's writing thread. Beside it, for information: the time from a write
// to the file replaced on the disk (off the writing thread), and for the
// large store the main-thread time of loading and of saving the programs
// (Programs::loadPrograms at construction, Programs::savePrograms), saved
// once as loaded (programs not yet read are stored as they were read) and
// once with every program's steps read (the whole stored form built again
// on the main thread), each with the time until the file is replaced (the
// store's moment of waiting, then its writer thread's work).
//
// The summary prints median, 90th percentile and maximum of each figure and
// the ratio of the medians, large store to empty (goals: under 1 ms for
// both, 5 ms at worst on a loaded machine).
#include "bench_large_store.h"
#include "camera/PersistedSetting.h"
#include "camera/Programs.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread, in ms: a write's own work, without the
// time the system gave to other processes meanwhile.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Summary {
    double median = 0, p90 = 0, max = 0;
};

Summary summarise(std::vector<double> values) {
    Summary s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.p90 = values[std::min(values.size() - 1, values.size() * 9 / 10)];
    s.max = values.back();
    return s;
}

void printRow(const char* name, const std::vector<double>& values) {
    const Summary s = summarise(values);
    const auto worst = std::max_element(values.begin(), values.end());
    std::printf("  %-44s median %9.4f ms  p90 %9.4f ms  max %9.4f ms (#%td)  (n=%zu)\n", name,
                s.median, s.p90, s.max, worst - values.begin(), values.size());
}

ino_t inodeOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// Waits until the file was replaced (a write renames a new file over it).
double msUntilReplaced(const QString& path, ino_t before, Clock::time_point start) {
    while (inodeOf(path) == before && msSince(start) < 60000) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return msSince(start);
}

struct StoreFigures {
    std::vector<double> writes;    // time
    std::vector<double> writesCpu; // CPU time
    std::vector<double> onDisk;
};

StoreFigures measure(const QString& path, int writes) {
    platform::UserDefaults::setStandardPath(path);
    const camera::PersistedSetting<std::int64_t> setting(QStringLiteral("numberOfImages"), 10,
                                                         camera::readInteger32);
    StoreFigures figures;
    for (int i = 0; i < writes; ++i) {
        const double cpu = threadCpuMs();
        const auto start = Clock::now();
        setting.setValue(11 + i % 2);
        figures.writes.push_back(msSince(start));
        figures.writesCpu.push_back(threadCpuMs() - cpu);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    platform::UserDefaults::standard().synchronize();
    for (int i = 0; i < 3; ++i) {
        const ino_t before = inodeOf(path);
        const auto start = Clock::now();
        setting.setValue(20 + i);
        figures.onDisk.push_back(msUntilReplaced(path, before, start));
    }
    return figures;
}

int writesToMake() {
    return bench_store::fromEnvironment("KV_BENCH_WRITES", 200);
}

void BM_SettingWrite(benchmark::State& state) {
    QTemporaryDir folder;
    const QString empty = folder.filePath(QStringLiteral("empty/defaults.json"));
    const QString large = folder.filePath(QStringLiteral("large/defaults.json"));
    qint64 bytes = 0;
    if (!folder.isValid() || !bench_store::writeLargeStore(large, &bytes)) {
        state.SkipWithError("the large settings file cannot be written");
        return;
    }
#if defined(__GLIBC__)
    // Making the file left the heap full of freed pieces: tidied now, not
    // in the first timed write.
    malloc_trim(0);
#endif
    // The programs' log lines would drown the summary.
    const platform::logging::Sink previous =
        platform::logging::setSink([](const platform::logging::Record&) {});
    StoreFigures a, b;
    std::vector<double> load, save, saveOnDisk;
    std::vector<double> readAll, saveAll, saveAllCpu, buildAll, saveAllOnDisk;
    for (auto _ : state) {
        a = measure(empty, writesToMake());
        b = measure(large, writesToMake());
        // The programs of the large store, as the camera model makes them.
        const auto start = Clock::now();
        camera::Programs programs;
        load.push_back(msSince(start));
        const QString programsFile = platform::UserDefaults::programsPath(large);
        for (int i = 0; i < 3; ++i) {
            const ino_t before = inodeOf(programsFile);
            const auto saving = Clock::now();
            programs.programs()[i]->addStep(1, 2, 3, 1.0);
            programs.savePrograms();
            save.push_back(msSince(saving));
            saveOnDisk.push_back(msUntilReplaced(programsFile, before, saving));
        }
        // Every program's steps read (as when each was chosen once), then
        // saved: the whole stored form is built from the steps.
        const auto reading = Clock::now();
        std::size_t steps = 0;
        for (const auto& program : programs.programs()) {
            steps += std::size_t(program->steps().size());
        }
        readAll.push_back(msSince(reading));
        for (int i = 0; i < 3; ++i) {
            const auto building = Clock::now();
            const QVariantMap form = programs.programsDictionary();
            buildAll.push_back(msSince(building));
            const ino_t before = inodeOf(programsFile);
            programs.programs()[i]->addStep(4, 5, 6, 1.0);
            const double cpu = threadCpuMs();
            const auto saving = Clock::now();
            programs.savePrograms();
            saveAll.push_back(msSince(saving));
            saveAllCpu.push_back(threadCpuMs() - cpu);
            saveAllOnDisk.push_back(msUntilReplaced(programsFile, before, saving));
        }
        benchmark::DoNotOptimize(steps);
        state.SetIterationTime(summarise(b.writes).median / 1000.0);
    }
    // Written out before the folder is removed, so that no later write
    // makes it again.
    platform::UserDefaults::standard().synchronize();
    platform::logging::setSink(previous);
    const double ratio = summarise(a.writes).median > 0
                             ? summarise(b.writes).median / summarise(a.writes).median
                             : 0;
    state.counters["empty_ms"] = summarise(a.writes).median;
    state.counters["large_ms"] = summarise(b.writes).median;
    state.counters["large_max_ms"] = summarise(b.writes).max;
    state.counters["ratio"] = ratio;

    std::printf("\nOne setting write, time on the writing thread; large store: %d programs of %d "
                "steps, programs file %.1f MB:\n",
                bench_store::programCount(), bench_store::stepCount(), double(bytes) / 1048576.0);
    printRow("empty store", a.writes);
    printRow("large store", b.writes);
    printRow("empty store, CPU time", a.writesCpu);
    printRow("large store, CPU time", b.writesCpu);
    printRow("write to file on the disk: empty store", a.onDisk);
    printRow("write to file on the disk: large store", b.onDisk);
    printRow("large store: loading the programs", load);
    printRow("large store: saving the programs", save);
    printRow("large store: saved programs on the disk", saveOnDisk);
    printRow("every program's steps read", readAll);
    printRow("  then saving the programs", saveAll);
    printRow("  then saving the programs, CPU time", saveAllCpu);
    printRow("  building their stored form alone", buildAll);
    printRow("  saved programs on the disk", saveAllOnDisk);
    std::printf("  ratio of medians, large store/empty: %.2f (goal: both under 1 ms)\n\n", ratio);
}

} // namespace

BENCHMARK(BM_SettingWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
