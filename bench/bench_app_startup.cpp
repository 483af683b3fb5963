// Start-up benchmark: from process start to the window first shown.
//
// Launches, in one run and interleaved (the order alternating pair by
// pair), the minimal Qt Widgets program that shows an empty window
// (bench_app_minimal) and Kelvadrome's start-up (bench_app_launch, the
// program's main with a measuring application object). The time counts from
// just before the launcher starts the process to the moment the launched
// program's first window has been exposed (painted and flushed); beside it,
// for Kelvadrome, the time until the simulated camera was available. Both
// programs read the same monotonic clock.
//
// Each launch runs in a fresh working directory with a fresh per-user
// settings folder (XDG_CONFIG_HOME), like a first start. The platform is
// whatever the environment says (QT_QPA_PLATFORM, DISPLAY): the figures are
// only comparable between two launches of one run.
//
// The summary prints median, quartiles, minimum and maximum of each figure
// and the ratio of the medians (goal: 1.5). KV_BENCH_LAUNCHES changes the
// number of launches of each program (40); two of each before them warm the
// caches and are not counted.
#include "bench_app_probe.h"

#include <benchmark/benchmark.h>

#include <QDir>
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
};

std::string programDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return ".";
    }
    std::string exe(path, static_cast<size_t>(length));
    return exe.substr(0, exe.rfind('/'));
}

// Starts the program with its own working and settings folders, reads its
// measurement line and waits for its end (at most 30 s).
Launch launch(const std::string& program) {
    Launch result;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        return result;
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
    const int fields =
        std::sscanf(line.c_str(), "exposed %lld available %lld", &exposed, &available);
    if (fields >= 1) {
        result.ok = true;
        result.exposedMs = double(exposed - start) / 1e6;
        result.availableMs = fields == 2 ? double(available - start) / 1e6 : 0;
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
        "  %-36s median %7.2f %s  quartiles %7.2f .. %7.2f  min %7.2f  max %7.2f  (n=%zu)\n", name,
        s.median, unit, s.q1, s.q3, s.min, s.max, values.size());
}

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
    std::vector<double> minimalShown, kelvadromeShown, kelvadromeAvailable, pairRatios;
    int failures = 0;

    for (auto _ : state) {
        minimalShown.clear();
        kelvadromeShown.clear();
        kelvadromeAvailable.clear();
        pairRatios.clear();
        for (int i = 0; i < 2; ++i) { // warm the caches
            launch(minimal);
            launch(kelvadrome);
        }
        for (int i = 0; i < launches; ++i) {
            Launch a, b;
            if (i % 2 == 0) {
                a = launch(minimal);
                b = launch(kelvadrome);
            } else {
                b = launch(kelvadrome);
                a = launch(minimal);
            }
            if (!a.ok || !b.ok) {
                ++failures;
                continue;
            }
            minimalShown.push_back(a.exposedMs);
            kelvadromeShown.push_back(b.exposedMs);
            kelvadromeAvailable.push_back(b.availableMs);
            pairRatios.push_back(b.exposedMs / a.exposedMs);
        }
        const double kvMedian = summarise(kelvadromeShown).median;
        state.SetIterationTime(kvMedian / 1000.0);
    }
    const Summary a = summarise(minimalShown);
    const Summary b = summarise(kelvadromeShown);
    state.counters["minimal_ms"] = a.median;
    state.counters["kelvadrome_ms"] = b.median;
    state.counters["available_ms"] = summarise(kelvadromeAvailable).median;
    state.counters["ratio"] = a.median > 0 ? b.median / a.median : 0;
    state.counters["failures"] = failures;

    std::printf(
        "\nStart-up, process start to window first shown (%zu interleaved pairs, %d failed):\n",
        minimalShown.size(), failures);
    printRow("minimal Qt Widgets window", minimalShown);
    printRow("Kelvadrome window", kelvadromeShown);
    printRow("Kelvadrome camera available", kelvadromeAvailable);
    printRow("ratio per pair (Kelvadrome/minimal)", pairRatios, "x ");
    std::printf("  ratio of medians: %.2f (goal 1.5)\n\n", a.median > 0 ? b.median / a.median : 0);
}

} // namespace

BENCHMARK(BM_StartupInterleaved)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
