// Start-up benchmark: from process start to the window first shown.
//
// Launches, in one run and interleaved (the order rotating launch by
// launch), four programs: the minimal Qt Widgets program that shows an
// empty window (bench_app_minimal, the reference), Kelvadrome's start-up
// (bench_app_launch, the program's main with a measuring application
// object) with an empty settings folder, like a first start, the same with
// the store a photographer keeps (50 programs of 20 steps), and with a
// large one (KV_BENCH_PROGRAMS programs of KV_BENCH_STEPS steps, 1,000 of
// 100 by default; see bench_large_store.h). The time counts
// from just before the launcher starts the process to the moment the
// launched program's first window has been exposed (painted and flushed);
// each program also reports the CPU time of all its threads and its resident
// memory (and peak) at that moment and, for Kelvadrome, the time until the
// simulated camera was available. All read the same monotonic clock.
//
// Each launch runs in a fresh working directory with a fresh per-user
// settings folder (XDG_CONFIG_HOME); the large file is linked into it. The
// platform is whatever the environment says (QT_QPA_PLATFORM, DISPLAY): the
// figures are only comparable between launches of one run.
//
// The summary prints median, quartiles, minimum and maximum of each figure
// and the ratios of the medians: Kelvadrome to the minimal window, time and
// CPU time (goal 1.5 each); the photographer's store and the large store to
// the empty one (goal 3); resident memory with the large store to the file's
// size (goal 5).
// KV_BENCH_LAUNCHES changes the number of launches of each program (40); two
// of each before them warm the caches and are not counted.
#include "bench_app_probe.h"
#include "bench_large_store.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Launch {
    bool ok = false;
    double exposedMs = 0;
    double availableMs = 0; // Kelvadrome only
    double cpuMs = 0;       // by the exposure
    double residentMb = 0;
    double peakMb = 0;
};

// Where the program keeps its settings under XDG_CONFIG_HOME.
QString settingsFileIn(const QString& configHome) {
    const QString id = QStringLiteral(KV_APP_ID);
    const int dot = id.lastIndexOf(QLatin1Char('.'));
    return configHome + QLatin1Char('/') + id.left(dot) + QLatin1Char('/') + id.mid(dot + 1) +
           QLatin1String(".json");
}

std::string programDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return ".";
    }
    std::string exe(path, static_cast<size_t>(length));
    return exe.substr(0, exe.rfind('/'));
}

// Starts the program with its own working and settings folders (holding a
// link to `settings` when given), reads its measurement line and waits for
// its end (at most 30 s).
Launch launch(const std::string& program, const QString& settings = QString()) {
    Launch result;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        return result;
    }
    if (!settings.isEmpty()) {
        // The settings file and the programs file beside it.
        const QString target = settingsFileIn(folder.path());
        QDir().mkpath(QFileInfo(target).absolutePath());
        for (const auto& [from, to] : {std::pair{settings, target},
                                       std::pair{platform::UserDefaults::programsPath(settings),
                                                 platform::UserDefaults::programsPath(target)}}) {
            if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) !=
                    0 &&
                !QFile::copy(from, to)) {
                return result;
            }
        }
    }
    const std::string work = folder.path().toStdString();
    const std::string config = "XDG_CONFIG_HOME=" + work;
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::string(*entry).rfind("XDG_CONFIG_HOME=", 0) != 0) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(const_cast<char*>(config.c_str()));
    environment.push_back(nullptr);

    int output[2];
    if (pipe(output) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    posix_spawn_file_actions_addclose(&actions, output[1]);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    pid_t child = 0;
    const long long start = bench_app::monotonicNs();
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        return result;
    }
    // The child's line; a watchdog ends a child that never shows its window.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[256];
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = read(output[0], buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<size_t>(n));
        // The program may print lines of its own before the measurement's.
        const size_t at = line.find("exposed ");
        if (at != std::string::npos && line.find('\n', at) != std::string::npos) {
            line.erase(0, at);
            break;
        }
    }
    close(output[0]);
    kill(child, SIGKILL); // it has already ended after its line
    waitpid(child, nullptr, 0);

    long long exposed = 0;
    long long available = 0;
    long long cpu = 0;
    long long resident = 0;
    long long peak = 0;
    const bool withAvailable = line.find(" available ") != std::string::npos;
    const int fields =
        withAvailable
            ? std::sscanf(line.c_str(), "exposed %lld available %lld cpu %lld rss %lld hwm %lld",
                          &exposed, &available, &cpu, &resident, &peak)
            : std::sscanf(line.c_str(), "exposed %lld cpu %lld rss %lld hwm %lld", &exposed, &cpu,
                          &resident, &peak);
    if (fields == (withAvailable ? 5 : 4)) {
        result.ok = true;
        result.exposedMs = double(exposed - start) / 1e6;
        result.availableMs = withAvailable ? double(available - start) / 1e6 : 0;
        result.cpuMs = double(cpu) / 1e6;
        result.residentMb = double(resident) / 1024.0;
        result.peakMb = double(peak) / 1024.0;
    }
    return result;
}

struct Summary {
    double median = 0, q1 = 0, q3 = 0, min = 0, max = 0;
};

Summary summarise(std::vector<double> values) {
    Summary s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[size_t(q * double(values.size() - 1) + 0.5)]; };
    s.median = at(0.5);
    s.q1 = at(0.25);
    s.q3 = at(0.75);
    s.min = values.front();
    s.max = values.back();
    return s;
}

void printRow(const char* name, const std::vector<double>& values, const char* unit = "ms") {
    const Summary s = summarise(values);
    std::printf(
        "  %-40s median %8.2f %s  quartiles %8.2f .. %8.2f  min %8.2f  max %8.2f  (n=%zu)\n", name,
        s.median, unit, s.q1, s.q3, s.min, s.max, values.size());
}

double ratio(const std::vector<double>& a, const std::vector<double>& b) {
    const double below = summarise(b).median;
    return below > 0 ? summarise(a).median / below : 0;
}

// The figures of one program's launches.
struct Series {
    std::vector<double> exposed, available, cpu, resident, peak;

    void add(const Launch& l) {
        exposed.push_back(l.exposedMs);
        available.push_back(l.availableMs);
        cpu.push_back(l.cpuMs);
        resident.push_back(l.residentMb);
        peak.push_back(l.peakMb);
    }
};

int launchesOfEach() {
    const char* text = std::getenv("KV_BENCH_LAUNCHES");
    const int n = text ? std::atoi(text) : 40;
    return n > 0 ? n : 40;
}

void BM_StartupInterleaved(benchmark::State& state) {
    const std::string directory = programDirectory();
    const std::string minimal = directory + "/bench_app_minimal";
    const std::string kelvadrome = directory + "/bench_app_launch";
    const int launches = launchesOfEach();
    QTemporaryDir storeFolder;
    const QString largeStore = storeFolder.filePath(QStringLiteral("large.json"));
    const QString usualStore = storeFolder.filePath(QStringLiteral("usual.json"));
    qint64 storeBytes = 0;
    qint64 usualBytes = 0;
    if (!storeFolder.isValid() || !bench_store::writeLargeStore(largeStore, &storeBytes) ||
        !bench_store::writeLargeStore(usualStore, &usualBytes, 50, 20)) {
        state.SkipWithError("the settings files cannot be written");
        return;
    }
    // Minimal, Kelvadrome empty, with the large store, with the usual store.
    Series a, b, c, d;
    std::vector<double> pairRatios, cpuPairRatios;
    int failures = 0;

    for (auto _ : state) {
        const auto one = [&](int which) {
            return which == 0   ? launch(minimal)
                   : which == 1 ? launch(kelvadrome)
                   : which == 2 ? launch(kelvadrome, largeStore)
                                : launch(kelvadrome, usualStore);
        };
        for (int i = 0; i < 2; ++i) { // warm the caches
            for (int which = 0; which < 4; ++which) {
                one(which);
            }
        }
        for (int i = 0; i < launches; ++i) {
            Launch l[4];
            for (int k = 0; k < 4; ++k) {
                const int which = (i + k) % 4;
                l[which] = one(which);
            }
            if (!l[0].ok || !l[1].ok || !l[2].ok || !l[3].ok) {
                ++failures;
                continue;
            }
            a.add(l[0]);
            b.add(l[1]);
            c.add(l[2]);
            d.add(l[3]);
            pairRatios.push_back(l[1].exposedMs / l[0].exposedMs);
            cpuPairRatios.push_back(l[1].cpuMs / l[0].cpuMs);
        }
        state.SetIterationTime(summarise(b.exposed).median / 1000.0);
    }
    const double fileMb = double(storeBytes) / 1048576.0;
    state.counters["minimal_ms"] = summarise(a.exposed).median;
    state.counters["kelvadrome_ms"] = summarise(b.exposed).median;
    state.counters["large_store_ms"] = summarise(c.exposed).median;
    state.counters["ratio"] = ratio(b.exposed, a.exposed);
    state.counters["cpu_ratio"] = ratio(b.cpu, a.cpu);
    state.counters["large_store_ratio"] = ratio(c.exposed, b.exposed);
    state.counters["usual_store_ratio"] = ratio(d.exposed, b.exposed);
    state.counters["memory_to_file"] = fileMb > 0 ? summarise(c.resident).median / fileMb : 0;
    state.counters["failures"] = failures;

    std::printf("\nStart-up, process start to window first shown (%zu interleaved rounds, %d "
                "failed); large store: %d programs of %d steps, programs file %.1f MB; usual "
                "store: 50 programs of 20 steps, %.1f kB:\n",
                a.exposed.size(), failures, bench_store::programCount(), bench_store::stepCount(),
                fileMb, double(usualBytes) / 1024.0);
    printRow("minimal Qt Widgets window", a.exposed);
    printRow("Kelvadrome window", b.exposed);
    printRow("Kelvadrome window, usual store", d.exposed);
    printRow("Kelvadrome window, large store", c.exposed);
    printRow("Kelvadrome camera available", b.available);
    printRow("Kelvadrome camera available, large store", c.available);
    printRow("CPU time by then: minimal", a.cpu);
    printRow("CPU time by then: Kelvadrome", b.cpu);
    printRow("CPU time by then: large store", c.cpu);
    printRow("resident memory then: minimal", a.resident, "MB");
    printRow("resident memory then: Kelvadrome", b.resident, "MB");
    printRow("resident memory then: large store", c.resident, "MB");
    printRow("peak resident memory: large store", c.peak, "MB");
    printRow("ratio per round (Kelvadrome/minimal)", pairRatios, "x ");
    printRow("CPU ratio per round (Kelvadrome/minimal)", cpuPairRatios, "x ");
    std::printf("  ratio of medians, Kelvadrome/minimal:   %.2f (goal 1.5)\n",
                ratio(b.exposed, a.exposed));
    std::printf("  CPU time ratio, Kelvadrome/minimal:     %.2f (goal 1.5)\n", ratio(b.cpu, a.cpu));
    std::printf("  usual store/empty store:                %.2f (goal 3)\n",
                ratio(d.exposed, b.exposed));
    std::printf("  large store/empty store:                %.2f (goal 3)\n",
                ratio(c.exposed, b.exposed));
    std::printf("  resident memory, large store/file size: %.2f (goal 5; peak %.2f)\n",
                fileMb > 0 ? summarise(c.resident).median / fileMb : 0,
                fileMb > 0 ? summarise(c.peak).median / fileMb : 0);
    std::printf("  resident memory the large store adds, to the file size: %.2f\n\n",
                fileMb > 0 ? (summarise(c.resident).median - summarise(b.resident).median) / fileMb
                           : 0);
}

} // namespace

BENCHMARK(BM_StartupInterleaved)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
