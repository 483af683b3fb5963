// Library state, notification threads, the journal and the control interface.
#include "engine.h"
#include "internal.h"
#include "scene.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace SCRSDK::detail {

namespace {
// Set only at the start of Notifier::run, so onLibraryThread answers true inside notifier threads
// alone, and each journal entry records which kind of thread made the call.
thread_local bool tlsLibraryThread = false;
// Counts items the notifiers have processed. It rises even when the callback is null or the event
// is empty, and before afterDelivery runs; deliveredNotificationCount reads it.
std::atomic<std::uint64_t> gDelivered{0};

constexpr std::size_t kDefaultJournalCapacity = 10000;

// The clock function sits behind a shared_ptr so now() can copy it under the mutex and call it
// after unlocking. A null pointer means the steady clock is used.
struct TimeSource {
    std::mutex mutex;
    std::shared_ptr<std::function<double()>> now;
};
// Allocated once and never deleted, so it is never destroyed and stays usable by threads still
// running while statics are torn down.
TimeSource& timeSource() {
    static TimeSource* t = new TimeSource();
    return *t;
}

// Entries are kept oldest first and trimmed from the front to capacity. The observer is shared so
// Call can copy it under the lock and call it later without holding the lock.
struct JournalState {
    std::mutex mutex;
    std::deque<sim::JournalEntry> entries;
    std::size_t capacity = kDefaultJournalCapacity;
    std::shared_ptr<std::function<void(const sim::JournalEntry&)>> observer;
};
JournalState& journalState() {
    static JournalState* j = new JournalState();
    return *j;
}

// Monotonic seconds since the steady clock's epoch; the fallback whenever no custom time source is
// set.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

// ---------------------------------------------------------------------------
// Notifier

Notifier::Notifier(IDeviceCallback* callback) : callback_(callback) {}

// Not started (or already joined) means nothing to do. Otherwise the thread is told to stop and
// joined, unless this is that same thread.
Notifier::~Notifier() {
    if (!thread_.joinable()) {
        return;
    }
    // start() captures a shared_ptr to the notifier in the thread, so the last owner can be run()
    // itself. Joining from inside would wait on the current thread, so it detaches instead.
    if (isOwnThread()) {
        // The last owner was the notifier's own thread, which is ending.
        thread_.detach();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

// Must be called once, on a Notifier owned by a shared_ptr (shared_from_this needs one). The
// captured pointer keeps the object alive until run returns.
void Notifier::start() {
    auto self = shared_from_this();
    thread_ = std::thread([self] { self->run(); });
}

// Refused (false) once the queue is closed or stopping. With last set, this item is still queued
// but every later post is refused, and run exits after draining it. afterDelivery runs on the
// notifier thread right after the callback.
bool Notifier::post(Event event, bool last, std::function<void()> afterDelivery) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || stopping_) {
            return false;
        }
        queue_.push_back(Item{std::move(event), std::move(afterDelivery)});
        if (last) {
            closed_ = true;
        }
    }
    cv_.notify_all();
    return true;
}

// stopping_ ends the loop at once and drops queued items; closed_ only ends it once the queue is
// empty. The lock is released around each callback so callbacks can post again or call into the
// library without deadlocking on mutex_.
void Notifier::run() {
    tlsLibraryThread = true;
    threadId_ = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) {
            break;
        }
        if (queue_.empty()) {
            if (closed_) {
                break;
            }
            cv_.wait(lock);
            continue;
        }
        Item item = std::move(queue_.front());
        queue_.pop_front();
        // busy_ tells waitIdle that an item is in flight even though the queue is already empty.
        busy_ = true;
        lock.unlock();
        if (callback_ != nullptr && item.event) {
            item.event(callback_);
        }
        gDelivered.fetch_add(1);
        if (item.afterDelivery) {
            item.afterDelivery();
        }
        lock.lock();
        busy_ = false;
        // Wakes waitIdle after each item so it can re-check for an empty queue with nothing in
        // flight.
        cv_.notify_all();
    }
    // Clears leftovers after a stop and wakes waiters, whose predicate then holds through
    // stopping_ or the empty queue.
    busy_ = false;
    queue_.clear();
    cv_.notify_all();
}

// threadId_ is only stored when run starts. Before that it holds the default id, which matches no
// running thread.
bool Notifier::isOwnThread() const {
    return threadId_.load() == std::this_thread::get_id();
}

// Drops everything still queued; an item already being delivered finishes first. Joining is
// skipped on the notifier's own thread because that thread cannot join itself.
void Notifier::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    cv_.notify_all();
    // On its own thread (a callback releasing its device) the thread ends
    // after the callback returns; the library joins it later.
    if (thread_.joinable() && !isOwnThread()) {
        thread_.join();
    }
}

// Returns once the queue is empty with nothing in flight, or once stopping. On the notifier's own
// thread it returns at once, since waiting there would wait for the running callback forever.
void Notifier::waitIdle() {
    if (isOwnThread()) {
        return;
    }
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

bool onLibraryThread() {
    return tlsLibraryThread;
}

// ---------------------------------------------------------------------------
// State, time, journal

State& state() {
    // Built on first use and never destroyed; it starts with one default camera spec, the same
    // list reset() restores.
    static State* s = [] {
        auto* st = new State();
        st->cameras = {sim::CameraSpec{}};
        return st;
    }();
    return *s;
}

// The function is copied under the lock and called after unlocking, so a slow or re-entrant clock
// never holds the time-source mutex. A set but empty function also falls back to the steady clock.
double now() {
    std::shared_ptr<std::function<double()>> fn;
    {
        std::lock_guard lock(timeSource().mutex);
        fn = timeSource().now;
    }
    return fn && *fn ? (*fn)() : steadySeconds();
}

bool customTimeSource() {
    std::lock_guard lock(timeSource().mutex);
    return timeSource().now != nullptr;
}

// The entry's time is taken here, when the call starts, not when finish() records the result.
Call::Call(const char* name, CrDeviceHandle handle) : name_(name), handle_(handle), time_(now()) {}

// A capacity of 0 disables recording; otherwise the oldest entries are dropped past capacity. The
// entry is kept for the observer only when one exists. The observer then runs from the destructor,
// outside the journal lock.
CrError Call::finish(CrError result) {
    sim::JournalEntry entry;
    entry.time = time_;
    entry.call = name_;
    entry.args = args_;
    entry.result = result;
    entry.onLibraryThread = onLibraryThread();
    entry.handle = handle_;
    {
        auto& j = journalState();
        std::lock_guard lock(j.mutex);
        if (j.capacity > 0) {
            j.entries.push_back(entry);
            while (j.entries.size() > j.capacity) {
                j.entries.pop_front();
            }
        }
        observer_ = j.observer;
    }
    if (observer_ && *observer_) {
        entry_ = std::move(entry);
    }
    return result;
}

Call::~Call() {
    if (entry_ && observer_ && *observer_) {
        (*observer_)(*entry_);
    }
}

// A times of 0 never fails. A positive count is consumed and the entry erased when it reaches
// zero; a negative count fails on every call. For example, times 2 returns the code on two calls
// and the second erases it.
std::optional<CrError> injected(State& s, const std::string& call) {
    auto it = s.callFailures.find(call);
    if (it == s.callFailures.end() || it->second.times == 0) {
        return std::nullopt;
    }
    const CrError code = it->second.code;
    if (it->second.times > 0 && --it->second.times == 0) {
        s.callFailures.erase(it);
    }
    return code;
}

// Same counting as injected(), but the entry stays in place at times 0 instead of being erased.
// The result is an errno-style number, with 0 meaning write normally.
int injectedWriteError(State& s) {
    Failure& failure = s.pictureWriteFailure;
    if (failure.times == 0) {
        return 0;
    }
    if (failure.times > 0) {
        --failure.times;
    }
    return failure.code;
}

// Before initialization the answer is InvalidCalled and the injected failures are not consulted,
// so their counts are not consumed.
std::optional<CrError> precheck(State& s, const std::string& call) {
    if (!s.initialized) {
        return CrError_Api_InvalidCalled;
    }
    return injected(s, call);
}

// The device's engine is advanced to now first, so due events (which may mark the device gone)
// take effect before the answer. A gone device is still in the map but answers null.
std::shared_ptr<Device> findDevice(State& s, CrDeviceHandle handle) {
    auto it = s.devices.find(handle);
    if (it == s.devices.end()) {
        return nullptr;
    }
    std::shared_ptr<Device> d = it->second;
    if (d->engine) {
        d->engine->advance(s, now());
    }
    return d->gone.load() ? nullptr : d;
}

// Checks run in order: unknown or gone gives InvalidHandle, disconnecting gives Disconnected, not
// yet established gives InvalidCalled. `device` is written only on success.
CrError connectedDevice(State& s, CrDeviceHandle handle, std::shared_ptr<Device>& device) {
    std::shared_ptr<Device> d = findDevice(s, handle);
    if (!d) {
        return CrError_Generic_InvalidHandle;
    }
    if (d->disconnecting) {
        return CrError_Connect_Disconnected;
    }
    if (!d->established) {
        return CrError_Api_InvalidCalled;
    }
    device = std::move(d);
    return CrError_None;
}

// nullopt means proceed with `device` set. The `if` on connectedDevice relies on CrError_None
// converting to false.
std::optional<CrError> usableDevice(State& s, const std::string& call, CrDeviceHandle handle,
                                    std::shared_ptr<Device>& device) {
    if (std::optional<CrError> answer = precheck(s, call)) {
        return answer;
    }
    if (const CrError refused = connectedDevice(s, handle, device)) {
        return refused;
    }
    return std::nullopt;
}

// Only devices in this state receive callbacks; events for any other device are dropped rather
// than queued.
bool listening(const Device& d) {
    return d.established && !d.disconnecting && !d.gone.load() && d.notifier;
}

void notifyDevice(Device& d, const Notifier::Event& event) {
    if (listening(d)) {
        d.notifier->post(event);
    }
}

void notifyAll(State& s, const Notifier::Event& event) {
    for (auto& [handle, d] : s.devices) {
        notifyDevice(*d, event);
    }
}

// Several handles may share one engine, because engines are keyed by camera id. Each handle on
// this engine gets its own copy of the event.
void notifyCamera(State& s, const CameraEngine& engine, const Notifier::Event& event) {
    for (auto& [handle, d] : s.devices) {
        if (d->engine.get() == &engine) {
            notifyDevice(*d, event);
        }
    }
}

// Skipped when notifications are off or nothing changed. One shared list serves all devices, and
// each delivery copies it because the callee gets a non-const pointer.
void notifyPropertiesChanged(State& s, const CameraEngine& engine,
                             std::vector<std::uint32_t> codes) {
    if (!s.propertyNotifications || codes.empty()) {
        return;
    }
    auto shared = std::make_shared<std::vector<std::uint32_t>>(std::move(codes));
    notifyCamera(s, engine, [shared](IDeviceCallback* cb) {
        std::vector<std::uint32_t> copy = *shared; // the callee may write into it
        cb->onPropertiesChanged(static_cast<std::uint32_t>(copy.size()), copy.data());
    });
}

// A network id is 526 zero bytes with the IPv4 address at bytes 4..7, least significant byte
// first, and the MAC at 520..525. Others get a NUL-terminated serial: index 2 gives "D123456702"
// plus the terminator, 11 bytes.
std::vector<std::uint8_t> idOf(const sim::CameraSpec& spec, std::size_t index) {
    constexpr std::uint32_t kNetworkIdSize = 526;
    if (spec.kind == sim::CameraKind::Network) {
        std::vector<std::uint8_t> id(kNetworkIdSize, 0);
        for (int b = 0; b < 4; ++b) {
            id[4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(spec.ipv4 >> (8 * b));
        }
        std::memcpy(id.data() + 520, spec.mac, 6);
        return id;
    }
    char serial[32];
    std::snprintf(serial, sizeof serial, "D%09zu", 123456700 + index);
    std::vector<std::uint8_t> id(serial, serial + std::strlen(serial) + 1);
    return id;
}

// Engines are keyed by the id bytes as a string and started once per id. Reconnecting to the same
// id reuses the same camera state.
std::shared_ptr<CameraEngine> engineFor(State& s, const std::vector<std::uint8_t>& id) {
    auto& engine = s.engines[std::string(id.begin(), id.end())];
    if (!engine) {
        engine = std::make_shared<CameraEngine>(id);
        engine->start();
    }
    return engine;
}

// Falls back to the engine of the first camera spec (index 0), or the empty id when no cameras are
// set. That engine is created if it does not exist yet. The result is always advanced to now.
CameraEngine& controlledEngine(State& s) {
    std::shared_ptr<CameraEngine> engine;
    for (const auto& [handle, d] : s.devices) {
        if (d->engine && !d->disconnecting && !d->gone.load()) {
            engine = d->engine; // handles grow: the latest connection wins
        }
    }
    if (!engine) {
        engine = engineFor(s, s.cameras.empty() ? std::vector<std::uint8_t>{}
                                                : idOf(s.cameras.front(), 0));
    }
    engine->advance(s, now());
    return *engine;
}

// One timestamp serves every engine, so all cameras advance to the same instant.
void advanceAll(State& s) {
    const double t = now();
    for (auto& [id, engine] : s.engines) {
        engine->advance(s, t);
    }
}

// `lock` must hold s.mutex; the wait releases it while no engine reports storing, and relies on
// engines signalling picturesStored.
void waitForStoredPictures(State& s, std::unique_lock<std::mutex>& lock) {
    s.picturesStored.wait(lock, [&s] {
        return std::none_of(s.engines.begin(), s.engines.end(),
                            [](const auto& entry) { return entry.second->storing(); });
    });
}

// ---------------------------------------------------------------------------
// Helpers

std::string hex(std::uint64_t v) {
    // For example 255 gives "0xff".
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string quoteText(const char* text) {
    return text == nullptr ? "(null)" : text;
}

// Returns only the last path component, or empty to refuse. Refused: a leading slash or backslash,
// an embedded NUL, any ".." component, or a last part that is empty or ".". "a/b//c.jpg" gives
// "c.jpg", "dir/" gives "dir", and "a/../c" gives "".
std::string safeFileName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return {};
    }
    if (name.find('\0') != std::string::npos) {
        return {};
    }
    // Any parent reference anywhere in the path is refused.
    std::size_t start = 0;
    std::string last;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string part =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            return {};
        }
        if (!part.empty()) {
            last = part;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (last.empty() || last == ".") {
        return {};
    }
    return last;
}

// Never overwrites an existing file. It tries the name itself, then stem_1.ext up to
// stem_9999.ext, and answers the written path or empty. Only the last dot splits: "a.tar.gz"
// becomes "a.tar_1.gz", and ".hidden" (dot at 0) becomes ".hidden_1".
std::string writeNewFile(const std::string& folder, const std::string& name,
                         const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        return {};
    }
    const std::string safe = safeFileName(name);
    if (safe.empty()) {
        return {};
    }
    const std::size_t dot = safe.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? safe : safe.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : safe.substr(dot);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string fileName =
            attempt == 0 ? safe : stem + "_" + std::to_string(attempt) + ext;
        const std::string path = (fs::path(folder) / fileName).string();
        switch (createNewFile(path, data, size)) {
        case NewFile::Written:
            return path;
        case NewFile::Taken:
            continue;
        case NewFile::Failed:
            return {};
        }
    }
    return {};
}

// The "x" mode creates the file exclusively, so an existing file fails with EEXIST (Taken) instead
// of being truncated. A failed write or close removes the partial file; the write error is
// reported ahead of the close error.
NewFile createNewFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                      int* error) {
    const auto failed = [error](int number) {
        if (error != nullptr) {
            *error = number;
        }
        return NewFile::Failed;
    };
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (f == nullptr) {
        return errno == EEXIST ? NewFile::Taken : failed(errno);
    }
    // A size of 0 skips fwrite, so an empty file may be written from a null data pointer.
    const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
    const int writeError = ok ? 0 : errno;
    const bool closed = std::fclose(f) == 0;
    const int closeError = closed ? 0 : errno;
    if (!ok || !closed) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return failed(ok ? closeError : writeError);
    }
    return NewFile::Written;
}

// localtime_r fills a caller-owned tm. "YYYY-MM-DD" takes 10 characters plus the terminator, which
// fits in 16.
std::string todayFolderName() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Called without the State lock, since stop() joins threads whose callbacks may need it. A
// notifier stopped on its own thread cannot be joined here. It is parked in retired so a later
// takeNotifiersForRelease hands it out and its final release, which joins, happens elsewhere.
void stopNotifiers(std::vector<std::shared_ptr<Notifier>> notifiers) {
    for (auto& n : notifiers) {
        n->stop();
        if (n->isOwnThread()) {
            State& s = state();
            std::lock_guard lock(s.mutex);
            s.retired.push_back(n);
        }
    }
}

// Used by Release and reset: all notifiers of the library, devices dropped.
std::vector<std::shared_ptr<Notifier>> takeNotifiersForRelease(State& s) {
    // Retired notifiers are taken first. Every device is then marked gone so holders of its
    // shared_ptr see it, and the map is emptied.
    std::vector<std::shared_ptr<Notifier>> out = std::move(s.retired);
    s.retired.clear();
    for (auto& [handle, d] : s.devices) {
        d->gone = true;
        if (d->notifier) {
            out.push_back(d->notifier);
        }
    }
    s.devices.clear();
    return out;
}

} // namespace SCRSDK::detail

// ---------------------------------------------------------------------------
// Control interface

namespace SCRSDK::sim {

using namespace SCRSDK::detail;

namespace {

// Runs `body` on the controlled camera with the state lock held.
template <typename Body> auto onControlled(Body body) {
    // s.mutex is a plain std::mutex held for the whole body, so the body must not call anything
    // that locks it again.
    State& s = state();
    std::lock_guard lock(s.mutex);
    return body(s, controlledEngine(s));
}

// NaN, infinities, negatives and zero all become 0.
double finiteOrZero(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

// Every timing field passes through here, so engines never see a negative or non-finite delay or
// scale.
Timings sanitized(Timings t) {
    t.connectLatency = finiteOrZero(t.connectLatency);
    t.writeLatency = finiteOrZero(t.writeLatency);
    t.exposureScale = finiteOrZero(t.exposureScale);
    t.pictureWriteSeconds = finiteOrZero(t.pictureWriteSeconds);
    t.burstInterval = finiteOrZero(t.burstInterval);
    t.liveViewFrameInterval = finiteOrZero(t.liveViewFrameInterval);
    t.selfTimerScale = finiteOrZero(t.selfTimerScale);
    return t;
}

} // namespace

// Notifiers and engines are collected under the lock but stopped outside it, because stopping
// joins threads whose work may take that lock. Notifiers stop before engines.
void reset() {
    std::vector<std::shared_ptr<Notifier>> notifiers;
    std::map<std::string, std::shared_ptr<CameraEngine>> engines;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        notifiers = takeNotifiersForRelease(s);
        engines.swap(s.engines);
        s.initialized = false;
        s.cameras = {CameraSpec{}};
        s.noList = false;
        s.callFailures.clear();
        s.propertyFailures.clear();
        s.nextHandle = 1;
        s.propertyNotifications = true;
        s.timings = Timings{};
        s.captureFolderOverride.clear();
        s.pictureWriteFailure = Failure{0, 0};
        s.corruptFrames = 0;
        s.pictures.clear();
        {
            std::lock_guard timeLock(timeSource().mutex);
            timeSource().now.reset();
        }
    }
    stopNotifiers(std::move(notifiers));
    for (auto& [id, engine] : engines) {
        engine->stop();
    }
    engines.clear();
    {
        // A picture being stored while the engines stopped is gone too.
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.pictures.clear();
    }
    {
        auto& j = journalState();
        std::lock_guard lock(j.mutex);
        j.entries.clear();
        j.capacity = kDefaultJournalCapacity;
        j.observer.reset();
    }
}

void setCameras(const std::vector<CameraSpec>& cameras) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.cameras = cameras;
}

void setEnumerationAnswersNoList(bool noList) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.noList = noList;
}

// Advancing first lets events already due happen under the old timings. Live view then stops on
// engines that nobody listens to or whose frame interval changed, and is started on every engine
// with a listener.
void setTimings(const Timings& timings) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    advanceAll(s);
    s.timings = sanitized(timings);
    const double t = now();
    for (auto& [id, engine] : s.engines) {
        bool anyone = false;
        for (const auto& [handle, d] : s.devices) {
            anyone = anyone || (d->engine == engine && listening(*d));
        }
        const double interval = s.timings.liveViewFrameInterval;
        if (engine->live.ticking && (!anyone || engine->live.interval != interval)) {
            engine->stopLiveView();
        }
        if (anyone) {
            engine->startLiveView(s, t);
        }
    }
}

Timings timings() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.timings;
}

// Goes through setTimings so the value is sanitized and live view is re-evaluated.
void setConnectLatency(double seconds) {
    Timings t = timings();
    t.connectLatency = seconds;
    setTimings(t);
}

// times 0 removes the failure, a negative count is stored as -1 and fails until cleared, and a
// positive count fails that many calls.
void failCall(const std::string& call, CrError code, int times) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (times == 0) {
        s.callFailures.erase(call);
    } else {
        s.callFailures[call] = Failure{code, times < 0 ? -1 : times};
    }
}

void failPropertyWrite(std::uint32_t propertyCode, CrError code, int times) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (times == 0) {
        s.propertyFailures.erase(propertyCode);
    } else {
        s.propertyFailures[propertyCode] = Failure{code, times < 0 ? -1 : times};
    }
}

void failPictureWrites(int error, int times) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    advanceAll(s); // pictures written by now were written before
    // An error of 0 clears the failure whatever `times` says.
    s.pictureWriteFailure = error != 0 ? Failure{error, times < 0 ? -1 : times} : Failure{0, 0};
}

void clearFailures() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.callFailures.clear();
    s.propertyFailures.clear();
    s.pictureWriteFailure = Failure{0, 0};
}

// The time is read before and after the swap, and each engine is shifted by the difference so
// scheduled events keep their remaining delay. A steady clock at 5000.0 replaced by a source at 0
// gives rebase(-5000). An empty function restores the steady clock.
void setTimeSource(std::function<double()> nowFn) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const double before = now();
    {
        std::lock_guard timeLock(timeSource().mutex);
        timeSource().now =
            nowFn ? std::make_shared<std::function<double()>>(std::move(nowFn)) : nullptr;
    }
    const double after = now();
    for (auto& [id, engine] : s.engines) {
        engine->rebase(after - before);
        // Wakes each engine so it re-evaluates its timeline against the new clock.
        engine->wake();
    }
}

std::vector<JournalEntry> journal() {
    auto& j = journalState();
    std::lock_guard lock(j.mutex);
    return {j.entries.begin(), j.entries.end()};
}

void clearJournal() {
    auto& j = journalState();
    std::lock_guard lock(j.mutex);
    j.entries.clear();
}

// Excess entries are dropped oldest first; a capacity of 0 empties the journal and stops
// recording.
void setJournalCapacity(std::size_t entries) {
    auto& j = journalState();
    std::lock_guard lock(j.mutex);
    j.capacity = entries;
    while (j.entries.size() > j.capacity) {
        j.entries.pop_front();
    }
}

std::size_t journalCapacity() {
    auto& j = journalState();
    std::lock_guard lock(j.mutex);
    return j.capacity;
}

// An empty function removes the observer.
void setJournalObserver(std::function<void(const JournalEntry&)> observer) {
    auto& j = journalState();
    std::lock_guard lock(j.mutex);
    j.observer =
        observer ? std::make_shared<std::function<void(const JournalEntry&)>>(std::move(observer))
                 : nullptr;
}

std::uint64_t propertyValue(std::uint32_t code) {
    // Unknown property codes read as 0.
    return onControlled([code](State&, CameraEngine& e) -> std::uint64_t {
        auto it = e.camera.props.find(code);
        return it == e.camera.props.end() ? 0 : currentValue(e.camera, it->second);
    });
}

void setPropertyValue(std::uint32_t code, std::uint64_t value) {
    onControlled([&](State&, CameraEngine& e) { setRawValue(e.camera, code, value); });
}

void setPropertyWritable(std::uint32_t code, bool writable) {
    // Unknown codes are ignored; the override applies only to a property the camera has.
    onControlled([&](State&, CameraEngine& e) {
        auto it = e.camera.props.find(code);
        if (it != e.camera.props.end()) {
            it->second.writableOverride = writable;
        }
    });
}

void setPropertyValues(std::uint32_t code, const std::vector<std::uint64_t>& values) {
    onControlled([&](State&, CameraEngine& e) {
        auto it = e.camera.props.find(code);
        if (it != e.camera.props.end()) {
            it->second.values = values;
        }
    });
}

void setPropertyNotifications(bool on) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.propertyNotifications = on;
}

namespace {
// Schedules a change of the camera body after the write latency.
void changeLater(std::function<void(CameraState&)> change) {
    // The change runs writeLatency seconds from now as a Change event on the controlled camera,
    // where changeAndNotify applies it. Unlike setPropertyValue, this notifies listeners.
    onControlled([&](State& s, CameraEngine& e) {
        e.schedule(now() + s.timings.writeLatency, CameraEngine::Kind::Change,
                   [change = std::move(change)](State& st, CameraEngine& engine, double, double) {
                       changeAndNotify(st, engine, change);
                   });
    });
}
} // namespace

void changeOnBody(std::uint32_t code, std::uint64_t value) {
    changeLater([code, value](CameraState& c) { setRawValue(c, code, value); });
}

void changeListOnBody(std::uint32_t code, const std::vector<std::uint64_t>& values) {
    changeLater([code, values](CameraState& c) {
        auto it = c.props.find(code);
        if (it != c.props.end()) {
            it->second.values = values;
        }
    });
}

std::int32_t focusPosition() {
    return onControlled([](State&, CameraEngine& e) { return e.camera.focus; });
}

void setFocusPosition(std::int32_t position) {
    onControlled([position](State&, CameraEngine& e) {
        // Positions outside kFocusMin..kFocusMax are clamped, not refused.
        e.camera.focus = std::clamp(position, kFocusMin, kFocusMax);
    });
}

std::int32_t sharpFocusPosition() {
    return onControlled([](State&, CameraEngine& e) { return e.camera.sharpFocus; });
}

void setSharpFocusPosition(std::int32_t position) {
    onControlled([position](State&, CameraEngine& e) {
        e.camera.sharpFocus = std::clamp(position, kFocusMin, kFocusMax);
    });
}

std::int32_t zoomPosition() {
    return onControlled([](State&, CameraEngine& e) { return e.camera.zoom; });
}

bool movieRecording() {
    return onControlled([](State&, CameraEngine& e) { return e.camera.movieRecording; });
}

void injectWarning(std::uint32_t warning, std::int32_t param) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Advancing first queues events already due ahead of the injected one, keeping their order.
    advanceAll(s);
    notifyAll(s, [warning, param](IDeviceCallback* cb) { cb->onWarning(warning, param); });
}

void injectError(std::uint32_t error, std::int32_t param) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    advanceAll(s);
    notifyAll(s, [error, param](IDeviceCallback* cb) { cb->onError(error, param); });
}

// Each active device is marked disconnecting and removed from its camera, then gets onDisconnected
// as the last item, which closes its notifier. The device turns gone only after delivery, so its
// handle answers Disconnected until then and InvalidHandle after.
void dropConnection() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    advanceAll(s);
    const double t = now();
    for (auto& [handle, d] : s.devices) {
        if (d->disconnecting || d->gone.load() || !d->notifier) {
            continue;
        }
        d->disconnecting = true;
        if (d->engine) {
            deviceLeaves(s, *d->engine, *d, t);
        }
        // A weak pointer, so the queued item does not keep a released device alive.
        std::weak_ptr<Device> weak = d;
        d->notifier->post(
            [](IDeviceCallback* cb) { cb->onDisconnected(CrError_Connect_Disconnected); }, true,
            [weak] {
                if (auto dev = weak.lock()) {
                    dev->gone = true;
                }
            });
    }
}

namespace {
// Runs every due event, waits until the pictures written by then are
// stored, and answers the notifiers of all devices and whether a camera still
// has work pending.
bool catchUp(std::vector<std::shared_ptr<Notifier>>& notifiers) {
    // Pictures written by the advanced time are waited for before the notifiers are collected. The
    // notifiers are waited on later by the caller without the State lock held.
    State& s = state();
    std::unique_lock lock(s.mutex);
    advanceAll(s);
    waitForStoredPictures(s, lock);
    for (auto& [handle, d] : s.devices) {
        if (d->notifier) {
            notifiers.push_back(d->notifier);
        }
    }
    return std::any_of(s.engines.begin(), s.engines.end(),
                       [](const auto& entry) { return entry.second->busyTimeline(); });
}
} // namespace

// A single pass: work started by the delivered callbacks is not waited for.
void waitForNotifications() {
    std::vector<std::shared_ptr<Notifier>> notifiers;
    catchUp(notifiers);
    for (auto& n : notifiers) {
        n->waitIdle();
    }
}

// The limit is clamped to 0..3600 real seconds, with non-finite values treated as 0. Success needs
// two passes in a row with nothing pending. Under a custom time source it gives up after one
// unsettled pass, since real waiting cannot move that clock. Otherwise it polls every millisecond
// until the deadline.
bool waitUntilSettled(double maxRealSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::clamp(finiteOrZero(maxRealSeconds), 0.0, 3600.0)));
    for (;;) {
        std::vector<std::shared_ptr<Notifier>> notifiers;
        bool pending = catchUp(notifiers);
        for (auto& n : notifiers) {
            n->waitIdle();
        }
        if (!pending) {
            // A callback may have started more work.
            notifiers.clear();
            pending = catchUp(notifiers);
            if (!pending) {
                return true;
            }
        }
        if (customTimeSource() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Pictures with an empty path are left out.
std::vector<std::string> savedFiles() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    advanceAll(s);
    waitForStoredPictures(s, lock);
    std::vector<std::string> out;
    for (const auto& p : s.pictures) {
        if (!p.path.empty()) {
            out.push_back(p.path);
        }
    }
    return out;
}

std::vector<SavedPicture> savedPictures() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    advanceAll(s);
    waitForStoredPictures(s, lock);
    return s.pictures;
}

void corruptLiveViewFrames(int times) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Negative counts become 0.
    s.corruptFrames = std::max(0, times);
}

void setCaptureFolderOverride(const std::string& folder) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.captureFolderOverride = folder;
}

void setCardContents(const std::vector<CardFolderSpec>& folders) {
    onControlled([&](State&, CameraEngine& e) { setCard(e.camera, folders); });
}

// Waits for pictures still being stored; content handles with no entry in contents are skipped.
std::vector<CardFolderSpec> cardContents() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    advanceAll(s);
    waitForStoredPictures(s, lock);
    const CameraEngine& e = controlledEngine(s);
    std::vector<CardFolderSpec> out;
    for (const auto& f : e.camera.folders) {
        CardFolderSpec spec{f.name, {}};
        for (CrContentHandle h : f.contents) {
            auto it = e.camera.contents.find(h);
            if (it != e.camera.contents.end()) {
                spec.files.push_back(it->second.name);
            }
        }
        out.push_back(std::move(spec));
    }
    return out;
}

std::uint64_t deliveredNotificationCount() {
    return gDelivered.load();
}

// Counts handles still in the map; dropped connections stay counted until released.
std::size_t deviceHandleCount() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.devices.size();
}

} // namespace SCRSDK::sim
