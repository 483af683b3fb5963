#include "platform/Dispatch.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::dispatch {
namespace {

// Runs a block and keeps any exception from escaping into the event loop or
// ending a worker thread.
void runGuarded(const Block& block, const char* where) {
    if (!block) {
        return;
    }
    try {
        block();
    } catch (const std::exception& e) {
        logging::defaultLog().error(QStringLiteral("Uncaught exception in a %1 block: %2")
                                        .arg(QLatin1String(where), QString::fromUtf8(e.what())));
    } catch (...) {
        logging::defaultLog().error(
            QStringLiteral("Uncaught exception in a %1 block").arg(QLatin1String(where)));
    }
}

// Hand-off of one syncMain block: the waiter sleeps until the block has run
// or has been dropped unrun (the application object went away).
struct Handoff {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;

    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return finished; });
    }
};

struct MainItem {
    Block block;
    std::shared_ptr<Handoff> handoff; // set for syncMain blocks
};

// State of the main queue. Allocated once and never destroyed, so that
// threads still running at exit never touch a destroyed object.
struct MainQueue {
    std::mutex mutex;
    QCoreApplication* app = nullptr;     // the application object in use
    QThread* mainThread = nullptr;       // its thread
    QCoreApplication* goneApp = nullptr; // destroyed; never used again
    bool hadApp = false;
    std::deque<MainItem> items;
    int waiters = 0; // syncMain blocks queued and not yet finished
};

MainQueue& mainQueue() {
    static MainQueue* queue = new MainQueue;
    return *queue;
}

void onApplicationGone();

enum class Mode { NoApp, App, Gone };

// Under the queue's lock: finds the application object to post to.
Mode currentMode(MainQueue& q) {
    if (q.app) {
        return Mode::App;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        q.goneApp = nullptr; // fully destroyed; a new one may take its address
    } else if (app != q.goneApp) {
        q.app = app;
        q.mainThread = app->thread();
        q.goneApp = nullptr;
        q.hadApp = true;
        qAddPostRoutine(&onApplicationGone);
        return Mode::App;
    }
    return q.hadApp ? Mode::Gone : Mode::NoApp;
}

// Logs once that blocks for the main queue are dropped. Called without the
// queue's lock.
void reportDropped() {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) {
        return;
    }
    logging::defaultLog().error(
        QStringLiteral("The application object is gone: main-queue blocks are dropped"));
}

// Runs the block at the front of the main queue. Called once for every
// queued block, by the event posted for it; a block already run by
// serveMainWaiters leaves the queue, so its event finds nothing to do.
void runFront() {
    MainQueue& q = mainQueue();
    MainItem item;
    {
        std::lock_guard lock(q.mutex);
        if (q.items.empty()) {
            return;
        }
        item = std::move(q.items.front());
        q.items.pop_front();
    }
    runGuarded(item.block, "main-queue");
    item.block = nullptr;
    if (item.handoff) {
        {
            std::lock_guard lock(q.mutex);
            --q.waiters;
        }
        item.handoff->finish();
    }
}

// Called by the application object's destructor: the queued events are
// about to be discarded, so the queue is emptied and every waiter released.
void onApplicationGone() {
    MainQueue& q = mainQueue();
    std::deque<MainItem> dropped;
    {
        std::lock_guard lock(q.mutex);
        q.goneApp = q.app;
        q.app = nullptr;
        q.mainThread = nullptr;
        dropped.swap(q.items);
        for (const MainItem& item : dropped) {
            if (item.handoff) {
                --q.waiters;
            }
        }
    }
    if (!dropped.empty()) {
        reportDropped();
    }
    for (MainItem& item : dropped) {
        item.block = nullptr;
        if (item.handoff) {
            item.handoff->finish();
        }
    }
}

// Under the queue's lock, with an application object: queues the item and
// posts the event that runs it.
void enqueue(MainQueue& q, MainItem item) {
    if (item.handoff) {
        ++q.waiters;
    }
    q.items.push_back(std::move(item));
    QMetaObject::invokeMethod(
        q.app, [] { runFront(); }, Qt::QueuedConnection);
}

// The global concurrent queue: a pool that starts a new thread whenever a
// block arrives and no thread is idle, so no block ever waits for another.
// Idle threads end after a while. The pool is never destroyed; its threads
// are detached and touch nothing else once their block has returned.
struct Pool {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Block> blocks;
    int idle = 0;

    static constexpr std::chrono::seconds idleTimeout{15};

    void submit(Block block) {
        std::unique_lock lock(mutex);
        blocks.push_back(std::move(block));
        if (static_cast<std::size_t>(idle) >= blocks.size()) {
            cv.notify_one();
            return;
        }
        lock.unlock();
        std::thread(&Pool::work, this).detach();
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (blocks.empty()) {
                ++idle;
                const bool woken =
                    cv.wait_for(lock, idleTimeout, [this] { return !blocks.empty(); });
                --idle;
                if (!woken) {
                    return;
                }
            }
            Block block = std::move(blocks.front());
            blocks.pop_front();
            lock.unlock();
            runGuarded(block, "background");
            block = nullptr; // its captures go before the lock is taken again
            lock.lock();
        }
    }
};

Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

} // namespace

void postMain(Block block) {
    MainQueue& q = mainQueue();
    std::unique_lock lock(q.mutex);
    switch (currentMode(q)) {
    case Mode::App:
        enqueue(q, MainItem{std::move(block), nullptr});
        return;
    case Mode::Gone:
        lock.unlock();
        reportDropped();
        return;
    case Mode::NoApp:
        break;
    }
    lock.unlock();
    runGuarded(block, "main-queue");
}

void postMainAfter(double seconds, Block block) {
    if (!(seconds > 0)) {
        postMain(std::move(block));
        return;
    }
    const double ms = std::ceil(seconds * 1000.0);
    const int delay = ms >= double(INT_MAX) ? INT_MAX : int(ms);
    MainQueue& q = mainQueue();
    std::unique_lock lock(q.mutex);
    const Mode mode = currentMode(q);
    if (mode == Mode::Gone) {
        lock.unlock();
        reportDropped();
        return;
    }
    if (mode == Mode::NoApp) {
        lock.unlock();
        async([delay, block = std::move(block)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            runGuarded(block, "main-queue");
        });
        return;
    }
    QCoreApplication* app = q.app;
    auto start = [app, delay, block = std::move(block)]() mutable {
        QTimer::singleShot(std::chrono::milliseconds(delay), Qt::PreciseTimer, app,
                           [block = std::move(block)] { runGuarded(block, "main-queue"); });
    };
    if (QThread::currentThread() == q.mainThread) {
        lock.unlock();
        start();
    } else {
        // The timer is created on the main thread, where it fires.
        enqueue(q, MainItem{std::move(start), nullptr});
    }
}

void syncMain(Block block) {
    MainQueue& q = mainQueue();
    std::unique_lock lock(q.mutex);
    const Mode mode = currentMode(q);
    if (mode == Mode::Gone) {
        lock.unlock();
        reportDropped();
        return;
    }
    if (mode == Mode::NoApp || QThread::currentThread() == q.mainThread) {
        lock.unlock();
        runGuarded(block, "main-queue");
        return;
    }
    auto handoff = std::make_shared<Handoff>();
    enqueue(q, MainItem{std::move(block), handoff});
    lock.unlock();
    handoff->wait();
}

void async(Block block) {
    pool().submit(std::move(block));
}

bool isMainThread() {
    MainQueue& q = mainQueue();
    std::lock_guard lock(q.mutex);
    return currentMode(q) == Mode::App && QThread::currentThread() == q.mainThread;
}

bool serveMainWaiters() {
    if (!isMainThread()) {
        return false;
    }
    MainQueue& q = mainQueue();
    bool ran = false;
    for (;;) {
        {
            std::lock_guard lock(q.mutex);
            if (q.waiters == 0 || q.items.empty()) {
                return ran;
            }
        }
        runFront();
        ran = true;
    }
}

int mainWaiters() {
    MainQueue& q = mainQueue();
    std::lock_guard lock(q.mutex);
    return q.waiters;
}

} // namespace platform::dispatch
