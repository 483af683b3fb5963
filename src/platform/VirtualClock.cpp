/*
 * Runs blocks on their own threads but one at a time, against a virtual time that moves only when
 * a thread drives the clock. async queues a block as runnable; drive (through runUntil,
 * runUntilIdle or sleep outside a block) takes runnable blocks in order, hands each the turn
 * through running_ and waits until it ends or suspends in sleep or letBlocksRun. With nothing
 * runnable, drive moves now_ to the earliest wake time among sleeping_ and makes every block due
 * by then runnable. The scheduling state (runnable_, sleeping_, running_, now_, driving_) is
 * shared under mutex_.
 */
#include "platform/VirtualClock.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace platform {

// A block's thread, started on its first turn; the block runs only while running_ points at its
// Task.
struct VirtualClock::Task {
    std::function<void()> block;
    std::thread thread;         // started when the block first runs
    std::condition_variable cv; // signalled when it is this block's turn
    bool started = false;
    bool ended = false;
};

namespace {

// The managed block running on this thread, and its clock.
thread_local VirtualClock* currentClock = nullptr;
// Read only through currentTask, which also checks currentClock, so a block of another clock is
// not taken as one of this clock's.
thread_local void* currentTaskOnThread = nullptr;

// Catches everything, so the block's thread still marks it ended and hands the turn back instead
// of letting an exception leave the thread, which would end the process.
void runBlock(const std::function<void()>& block) {
    try {
        block();
    } catch (const std::exception& e) {
        logging::defaultLog().error(
            QStringLiteral("Uncaught exception in a virtual-clock block: %1")
                .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        logging::defaultLog().error(QStringLiteral("Uncaught exception in a virtual-clock block"));
    }
}

} // namespace

VirtualClock::VirtualClock() = default;

// Runs blocks until none is runnable or sleeping (untilIdle moves time to every sleeper's wake),
// then joins the threads still held.
VirtualClock::~VirtualClock() {
    runUntilIdle();
    std::unique_lock lock(mutex_);
    for (auto& task : tasks_) {
        if (task->thread.joinable()) {
            task->thread.join();
        }
    }
}

VirtualClock::Task* VirtualClock::currentTask() {
    return currentClock == this ? static_cast<Task*>(currentTaskOnThread) : nullptr;
}

double VirtualClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

int VirtualClock::activeBlocks() {
    std::lock_guard lock(mutex_);
    return active_;
}

void VirtualClock::setSleepObserver(std::function<void(double, double)> observer) {
    std::lock_guard lock(mutex_);
    sleepObserver_ = std::move(observer);
}

// The block waits, its thread not yet created, until some thread drives the clock.
void VirtualClock::async(std::function<void()> block) {
    auto task = std::make_unique<Task>();
    task->block = std::move(block);
    std::lock_guard lock(mutex_);
    runnable_.push_back(task.get());
    tasks_.push_back(std::move(task));
    ++active_;
    cv_.notify_all();
}

void VirtualClock::sleep(double requested) {
    pause(requested, nullptr);
}

bool VirtualClock::interruptibleSleep(double requested, SleepInterruption& interruption) {
    return pause(requested, &interruption);
}

// True when the whole length passed, false when the interruption ended it.
bool VirtualClock::pause(double requested, SleepInterruption* interruption) {
    const double seconds = pauseLength(requested);
    Task* task = currentTask();
    if (!task) {
        // The test's own thread: drive the clock for that long.
        if (interruption && interruption->isRaised()) {
            return false;
        }
        // Relative: at now_ 10, a sleep of 2 runs every block due until 12 and leaves the clock at
        // 12.
        drive(seconds, false, true);
        return !(interruption && interruption->isRaised());
    }
    std::function<void(double, double)> observer;
    double start = 0;
    {
        std::lock_guard lock(mutex_);
        observer = sleepObserver_;
        start = now_;
    }
    if (observer) {
        observer(start, requested);
    }

    // What the interruption's waker and this sleep share, under mutex_.
    struct Sleeper {
        bool queued = false; // among the sleeping blocks under `key`
        bool woken = false;  // ended by the interruption
        // Wake time, then a counter, so blocks waking at the same time run in the order they went
        // to sleep.
        std::tuple<double, std::uint64_t, Task*> key;
    } sleeper;
    std::uint64_t waker = 0;
    bool raisedBefore = false;
    if (interruption) {
        // Taken before mutex_: the waker runs under the interruption's lock
        // and takes mutex_.
        waker = interruption->addWaker([this, &sleeper] {
            std::lock_guard lock(mutex_);
            if (!sleeper.queued) {
                sleeper.woken = true; // raised before this sleep was queued
            } else if (sleeping_.erase(sleeper.key) > 0) {
                runnable_.push_back(std::get<2>(sleeper.key));
                sleeper.woken = true;
                cv_.notify_all();
            }
        });
        // A waker id of 0 is read as the interruption being raised already.
        raisedBefore = waker == 0;
    }

    std::unique_lock lock(mutex_);
    // A zero length or an interruption already raised only yields: the block goes to the back of
    // the runnable queue.
    if (seconds > 0 && !raisedBefore && !sleeper.woken) {
        sleeper.key = {now_ + seconds, ++sleepCounter_, task};
        sleeping_.insert(sleeper.key);
        sleeper.queued = true;
    } else {
        runnable_.push_back(task);
    }
    // Returns once drive gives this block its turn again, after its wake time or its waking.
    suspend(lock, task);
    const bool woken = raisedBefore || sleeper.woken;
    lock.unlock();
    // Removed after mutex_ is released, keeping the order of interruption lock before mutex_.
    if (waker != 0) {
        interruption->removeWaker(waker);
    }
    return !woken;
}

// Inside a block this yields to every block queued before it; on another thread it runs what is
// due now, unless a thread is already driving.
void VirtualClock::letBlocksRun() {
    if (Task* task = currentTask()) {
        std::unique_lock lock(mutex_);
        runnable_.push_back(task);
        suspend(lock, task);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (driving_) {
            return; // the driving thread runs them
        }
    }
    runUntil(now());
}

void VirtualClock::runUntilIdle() {
    drive(0, true);
}

void VirtualClock::runUntil(double time) {
    drive(time, false);
}

// Hands the turn back to the driving thread and blocks until running_ is this task again.
void VirtualClock::suspend(std::unique_lock<std::mutex>& lock, Task* task) {
    running_ = nullptr;
    cv_.notify_all();
    task->cv.wait(lock, [this, task] { return running_ == task; });
}

void VirtualClock::runTask(Task* task) {
    currentClock = this;
    currentTaskOnThread = task;
    {
        std::unique_lock lock(mutex_);
        task->cv.wait(lock, [this, task] { return running_ == task; });
    }
    runBlock(task->block);
    task->block = nullptr; // captures are released while it is still this block's turn
    std::lock_guard lock(mutex_);
    task->ended = true;
    --active_;
    ++ended_;
    running_ = nullptr;
    cv_.notify_all();
}

// Off the main thread a plain wait; on it, waits in 1 ms slices and serves main-thread waiters, so
// a block waiting for the main thread does not hold both up for ever.
void VirtualClock::waitForRunning(std::unique_lock<std::mutex>& lock) {
    const bool onMain = dispatch::isMainThread();
    while (running_) {
        if (!onMain) {
            cv_.wait(lock);
            continue;
        }
        // On the main thread a block may be waiting in syncMain for it.
        cv_.wait_for(lock, std::chrono::milliseconds(1));
        if (running_ && dispatch::mainWaiters() > 0) {
            lock.unlock();
            dispatch::serveMainWaiters();
            lock.lock();
        }
    }
}

// ended_ counts blocks ended since the last reap, so the list is searched only when one ended.
void VirtualClock::reap() {
    if (ended_ == 0) {
        return;
    }
    // An ended block's thread has released the lock for the last time, so
    // joining it here cannot wait for the lock.
    auto it = std::remove_if(tasks_.begin(), tasks_.end(), [](const std::unique_ptr<Task>& t) {
        if (!t->ended) {
            return false;
        }
        if (t->thread.joinable()) {
            t->thread.join();
        }
        return true;
    });
    tasks_.erase(it, tasks_.end());
    ended_ = 0;
}

// The front block gets the turn; a new one gets its thread, one started before is signalled.
void VirtualClock::schedule(std::unique_lock<std::mutex>& lock) {
    Task* task = runnable_.front();
    runnable_.pop_front();
    running_ = task;
    if (!task->started) {
        task->started = true;
        task->thread = std::thread(&VirtualClock::runTask, this, task);
    } else {
        task->cv.notify_one();
    }
    waitForRunning(lock);
}

// Only one thread drives at a time; another waits until driving_ is cleared.
void VirtualClock::drive(double limit, bool untilIdle, bool relative) {
    if (currentTask()) {
        logging::defaultLog().error(
            QStringLiteral("VirtualClock: a managed block cannot drive its own clock"));
        return;
    }
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !driving_; });
    driving_ = true;
    if (relative) {
        limit += now_;
    }
    limit_ = limit;
    for (;;) {
        reap();
        if (!runnable_.empty()) {
            schedule(lock);
            continue;
        }
        if (sleeping_.empty()) {
            break;
        }
        const double wake = std::get<0>(*sleeping_.begin());
        if (!untilIdle && !(wake <= limit)) {
            break;
        }
        // Sleepers at 2 and 7 with limit 5: now_ becomes 2 and the first block runs; 7 is past 5,
        // so the loop ends.
        now_ = std::max(now_, wake);
        while (!sleeping_.empty() && std::get<0>(*sleeping_.begin()) <= now_) {
            runnable_.push_back(std::get<2>(*sleeping_.begin()));
            sleeping_.erase(sleeping_.begin());
        }
    }
    // runUntil leaves now_ at the limit even when no sleeper woke that late; runUntilIdle leaves
    // it at the last wake.
    if (!untilIdle && limit > now_) {
        now_ = limit;
    }
    limit_ = now_ - 1;
    driving_ = false;
    cv_.notify_all();
}

// The block sleeps in virtual time on a managed thread and only then posts to the main thread.
void VirtualClock::postMainAfter(double seconds, std::function<void()> block) {
    async([this, seconds, block = std::move(block)]() mutable {
        sleep(seconds);
        dispatch::postMain(std::move(block));
    });
}

} // namespace platform
