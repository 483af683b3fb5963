// Makes every write to a file fail, as on a full disk, while it lives (also
// for root, whom permissions do not stop): such writes fail with EFBIG.
#pragma once

#include <sys/resource.h>

#include <csignal>

class WritesFail {
public:
    WritesFail() {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit none = previous_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~WritesFail() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    WritesFail(const WritesFail&) = delete;
    WritesFail& operator=(const WritesFail&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};
