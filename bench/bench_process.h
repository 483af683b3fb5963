// Figures of the running process for the benchmarks, read from /proc.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench_process {

// Resident set size in bytes, from /proc/self/statm; 0 when unreadable.
inline long long residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) {
        return 0;
    }
    long long size = 0;
    long long resident = 0;
    const int read = std::fscanf(file, "%lld %lld", &size, &resident);
    std::fclose(file);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : 0;
}

// Threads of the process, from the "Threads:" line of /proc/self/status; 0
// when unreadable.
inline int threadCount() {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (!file) {
        return 0;
    }
    char line[256];
    int threads = 0;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "Threads:", 8) == 0) {
            threads = std::atoi(line + 8);
            break;
        }
    }
    std::fclose(file);
    return threads;
}

} // namespace bench_process
