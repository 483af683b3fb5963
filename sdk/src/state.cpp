// Library state, notification threads, the journal and the control interface.
#include "internal.h"
#include "scene.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace SCRSDK::detail {

namespace {
thread_local bool tlsLibraryThread = false;
std::atomic<std::uint64_t> gDelivered{0};

struct TimeSource {
    std::mutex mutex;
    std::shared_ptr<std::function<double()>> now;
};
TimeSource& timeSource() {
    static TimeSource* t = new TimeSource();
    return *t;
}

struct JournalState {
    std::mutex mutex;
    std::vector<sim::JournalEntry> entries;
    std::shared_ptr<std::function<void(const sim::JournalEntry&)>> observer;
};
JournalState& journalState() {
    static JournalState* j = new JournalState();
    return *j;
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

// ---------------------------------------------------------------------------
// Notifier

Notifier::Notifier(IDeviceCallback* callback) : callback_(callback) {}

Notifier::~Notifier() {
    if (!thread_.joinable()) {
        return;
    }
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

void Notifier::start() {
    auto self = shared_from_this();
    thread_ = std::thread([self] { self->run(); });
}

bool Notifier::post(Event event, double delaySeconds, bool last,
                    std::function<void()> afterDelivery) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || stopping_) {
            return false;
        }
        const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, delaySeconds)));
        queue_.push_back(Item{std::move(event), std::chrono::steady_clock::now() + delay,
                              std::move(afterDelivery)});
        if (last) {
            closed_ = true;
        }
    }
    cv_.notify_all();
    return true;
}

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
        const auto due = queue_.front().notBefore;
        if (std::chrono::steady_clock::now() < due) {
            cv_.wait_until(lock, due);
            continue;
        }
        Item item = std::move(queue_.front());
        queue_.pop_front();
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
        cv_.notify_all();
    }
    busy_ = false;
    queue_.clear();
    cv_.notify_all();
}

bool Notifier::isOwnThread() const {
    return threadId_.load() == std::this_thread::get_id();
}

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
    static State* s = [] {
        auto* st = new State();
        st->cameras = {sim::CameraSpec{}};
        resetCamera(st->camera);
        return st;
    }();
    return *s;
}

double now() {
    std::shared_ptr<std::function<double()>> fn;
    {
        std::lock_guard lock(timeSource().mutex);
        fn = timeSource().now;
    }
    return fn && *fn ? (*fn)() : steadySeconds();
}

Call::Call(const char* name, CrDeviceHandle handle) : name_(name), handle_(handle), time_(now()) {}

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
        j.entries.push_back(entry);
        observer_ = j.observer;
    }
    entry_ = std::move(entry);
    return result;
}

Call::~Call() {
    if (entry_ && observer_ && *observer_) {
        (*observer_)(*entry_);
    }
}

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

std::optional<CrError> precheck(State& s, const std::string& call) {
    if (!s.initialized) {
        return CrError_Api_InvalidCalled;
    }
    return injected(s, call);
}

std::shared_ptr<Device> findDevice(State& s, CrDeviceHandle handle) {
    auto it = s.devices.find(handle);
    if (it == s.devices.end() || it->second->gone.load()) {
        return nullptr;
    }
    return it->second;
}

void notifyDevice(Device& d, const Notifier::Event& event) {
    if (!d.disconnecting && !d.gone.load() && d.notifier) {
        d.notifier->post(event);
    }
}

void notifyAll(State& s, const Notifier::Event& event) {
    for (auto& [handle, d] : s.devices) {
        notifyDevice(*d, event);
    }
}

void notifyPropertiesChanged(State& s, std::vector<std::uint32_t> codes) {
    if (!s.propertyNotifications || codes.empty()) {
        return;
    }
    auto shared = std::make_shared<std::vector<std::uint32_t>>(std::move(codes));
    notifyAll(s, [shared](IDeviceCallback* cb) {
        std::vector<std::uint32_t> copy = *shared; // the callee may write into it
        cb->onPropertiesChanged(static_cast<std::uint32_t>(copy.size()), copy.data());
    });
}

// ---------------------------------------------------------------------------
// Helpers

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string quoteText(const char* text) {
    return text == nullptr ? "(null)" : text;
}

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
        std::FILE* f = std::fopen(path.c_str(), "wbx");
        if (f == nullptr) {
            if (errno == EEXIST) {
                continue;
            }
            return {};
        }
        const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
        const bool closed = std::fclose(f) == 0;
        if (!ok || !closed) {
            fs::remove(path, ec);
            return {};
        }
        return path;
    }
    return {};
}

std::string todayFolderName() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

} // namespace SCRSDK::detail

// ---------------------------------------------------------------------------
// Control interface

namespace SCRSDK::detail {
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
} // namespace SCRSDK::detail

namespace SCRSDK::sim {

using namespace SCRSDK::detail;

namespace {
void stopAll(std::vector<std::shared_ptr<Notifier>> notifiers) {
    stopNotifiers(std::move(notifiers));
}

std::vector<std::shared_ptr<Notifier>> takeAllNotifiers(State& s) {
    std::vector<std::shared_ptr<Notifier>> out = std::move(s.retired);
    s.retired.clear();
    for (auto& [handle, d] : s.devices) {
        if (d->notifier) {
            out.push_back(d->notifier);
        }
    }
    s.devices.clear();
    return out;
}
} // namespace

void reset() {
    std::vector<std::shared_ptr<Notifier>> notifiers;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        notifiers = takeAllNotifiers(s);
        s.initialized = false;
        s.cameras = {CameraSpec{}};
        s.noList = false;
        s.callFailures.clear();
        s.propertyFailures.clear();
        s.nextHandle = 1;
        resetCamera(s.camera);
        s.propertyNotifications = true;
        s.connectLatency = 0.02;
        s.captureFolderOverride.clear();
        s.corruptFrames = 0;
        s.pictures.clear();
    }
    stopAll(std::move(notifiers));
    {
        std::lock_guard lock(timeSource().mutex);
        timeSource().now.reset();
    }
    {
        auto& j = journalState();
        std::lock_guard lock(j.mutex);
        j.entries.clear();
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

void clearFailures() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.callFailures.clear();
    s.propertyFailures.clear();
}

void setTimeSource(std::function<double()> nowFn) {
    std::lock_guard lock(timeSource().mutex);
    timeSource().now =
        nowFn ? std::make_shared<std::function<double()>>(std::move(nowFn)) : nullptr;
}

std::vector<JournalEntry> journal() {
    auto& j = journalState();
    std::lock_guard lock(j.mutex);
    return j.entries;
}

void clearJournal() {
    auto& j = journalState();
    std::lock_guard lock(j.mutex);
    j.entries.clear();
}

void setJournalObserver(std::function<void(const JournalEntry&)> observer) {
    auto& j = journalState();
    std::lock_guard lock(j.mutex);
    j.observer =
        observer ? std::make_shared<std::function<void(const JournalEntry&)>>(std::move(observer))
                 : nullptr;
}

std::uint64_t propertyValue(std::uint32_t code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.camera.props.find(code);
    return it == s.camera.props.end() ? 0 : currentValue(s.camera, it->second);
}

void setPropertyValue(std::uint32_t code, std::uint64_t value) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.camera.props.find(code);
    if (it == s.camera.props.end()) {
        return;
    }
    if (code == 0x11D) {
        s.camera.magnifierRatio = static_cast<std::uint32_t>(value >> 32);
        s.camera.magnifierX = static_cast<std::int32_t>((value >> 16) & 0xFFFF);
        s.camera.magnifierY = static_cast<std::int32_t>(value & 0xFFFF);
    }
    it->second.value = value;
}

void setPropertyWritable(std::uint32_t code, bool writable) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.camera.props.find(code);
    if (it != s.camera.props.end()) {
        it->second.writableOverride = writable;
    }
}

void setPropertyValues(std::uint32_t code, const std::vector<std::uint64_t>& values) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.camera.props.find(code);
    if (it != s.camera.props.end()) {
        it->second.values = values;
    }
}

void setPropertyNotifications(bool on) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.propertyNotifications = on;
}

std::int32_t focusPosition() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.camera.focus;
}

void setFocusPosition(std::int32_t position) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.camera.focus = std::clamp(position, kFocusMin, kFocusMax);
}

std::int32_t sharpFocusPosition() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.camera.sharpFocus;
}

void setSharpFocusPosition(std::int32_t position) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.camera.sharpFocus = std::clamp(position, kFocusMin, kFocusMax);
}

std::int32_t zoomPosition() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.camera.zoom;
}

bool movieRecording() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.camera.movieRecording;
}

void injectWarning(std::uint32_t warning, std::int32_t param) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    notifyAll(s, [warning, param](IDeviceCallback* cb) { cb->onWarning(warning, param); });
}

void injectError(std::uint32_t error, std::int32_t param) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    notifyAll(s, [error, param](IDeviceCallback* cb) { cb->onError(error, param); });
}

void dropConnection() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.camera.shutterDown = false;
    for (auto& [handle, d] : s.devices) {
        if (d->disconnecting || d->gone.load() || !d->notifier) {
            continue;
        }
        d->disconnecting = true;
        std::weak_ptr<Device> weak = d;
        d->notifier->post(
            [](IDeviceCallback* cb) { cb->onDisconnected(CrError_Connect_Disconnected); }, 0, true,
            [weak] {
                if (auto dev = weak.lock()) {
                    dev->gone = true;
                }
            });
    }
}

void waitForNotifications() {
    std::vector<std::shared_ptr<Notifier>> notifiers;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        for (auto& [handle, d] : s.devices) {
            if (d->notifier) {
                notifiers.push_back(d->notifier);
            }
        }
    }
    for (auto& n : notifiers) {
        n->waitIdle();
    }
}

std::vector<std::string> savedFiles() {
    State& s = state();
    std::lock_guard lock(s.mutex);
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
    std::lock_guard lock(s.mutex);
    return s.pictures;
}

void setConnectLatency(double seconds) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.connectLatency = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 10.0) : 0.0;
}

void corruptLiveViewFrames(int times) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.corruptFrames = std::max(0, times);
}

void setCaptureFolderOverride(const std::string& folder) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.captureFolderOverride = folder;
}

void setCardContents(const std::vector<CardFolderSpec>& folders) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    setCard(s.camera, folders);
}

std::vector<CardFolderSpec> cardContents() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<CardFolderSpec> out;
    for (const auto& f : s.camera.folders) {
        CardFolderSpec spec{f.name, {}};
        for (CrContentHandle h : f.contents) {
            auto it = s.camera.contents.find(h);
            if (it != s.camera.contents.end()) {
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

} // namespace SCRSDK::sim

namespace SCRSDK::detail {
// Used by Release: all notifiers of the library, devices dropped.
std::vector<std::shared_ptr<Notifier>> takeNotifiersForRelease(State& s) {
    std::vector<std::shared_ptr<Notifier>> out = std::move(s.retired);
    s.retired.clear();
    for (auto& [handle, d] : s.devices) {
        if (d->notifier) {
            out.push_back(d->notifier);
        }
    }
    s.devices.clear();
    return out;
}
} // namespace SCRSDK::detail
