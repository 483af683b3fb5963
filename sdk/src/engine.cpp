// The timeline and thread of one simulated camera, and its live-view frames.
#include "engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace SCRSDK::detail {

namespace {
constexpr std::uint32_t kLiveViewStatus = 0x706;
constexpr std::uint64_t kLiveViewEnabled = 2;
// Longest real wait of the thread before it reads the time again.
constexpr double kLongestWait = 1.0;
} // namespace

CameraEngine::CameraEngine(std::vector<std::uint8_t> cameraId) : id(std::move(cameraId)) {
    resetCamera(camera);
}

CameraEngine::~CameraEngine() {
    // reset() stops every engine (without the state lock) before letting it
    // go, so a stopped engine may be destroyed anywhere.
    stop();
}

void CameraEngine::start() {
    thread_ = std::thread([this] { run(); });
}

void CameraEngine::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(state().mutex);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void CameraEngine::run() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    while (!stopping_) {
        if (!writes_.empty()) {
            // Rendering and storing a picture takes a while: not under the lock.
            const PictureJob job = std::move(writes_.front());
            writes_.pop_front();
            writing_ = true;
            lock.unlock();
            const WrittenPicture written = renderAndWrite(job);
            lock.lock();
            recordPicture(s, *this, job, written);
            writing_ = false;
            reportShooting(s, *this);
            s.picturesStored.notify_all();
            continue;
        }
        // With a time source of the test's own the calls run the events.
        if (customTimeSource() || timeline_.empty()) {
            cv_.wait(lock);
            continue;
        }
        const double due = std::get<0>(timeline_.begin()->first);
        const double t = now();
        if (due > t) {
            cv_.wait_for(lock, std::chrono::duration<double>(std::min(due - t, kLongestWait)));
            continue;
        }
        advance(s, t);
    }
}

void CameraEngine::advance(State& s, double target) {
    while (!timeline_.empty()) {
        auto first = timeline_.begin();
        const double at = std::get<0>(first->first);
        if (!(at <= target)) {
            break;
        }
        Pending pending = std::move(first->second);
        timeline_.erase(first);
        if (pending.action) {
            pending.action(s, *this, at, target);
        }
    }
}

void CameraEngine::schedule(double at, Kind kind, Action action) {
    if (std::isnan(at)) {
        return;
    }
    timeline_.emplace(Key{at, kind == Kind::Frame ? 1 : 0, ++sequence_},
                      Pending{kind, std::move(action)});
    cv_.notify_all();
}

void CameraEngine::cancel(Kind kind) {
    for (auto it = timeline_.begin(); it != timeline_.end();) {
        it = it->second.kind == kind ? timeline_.erase(it) : std::next(it);
    }
}

bool CameraEngine::busyTimeline() const {
    return std::any_of(timeline_.begin(), timeline_.end(),
                       [](const auto& entry) { return entry.second.kind != Kind::Frame; });
}

void CameraEngine::rebase(double delta) {
    if (!std::isfinite(delta) || delta == 0) {
        return;
    }
    std::map<Key, Pending> moved;
    for (auto& [key, pending] : timeline_) {
        moved.emplace(Key{std::get<0>(key) + delta, std::get<1>(key), std::get<2>(key)},
                      std::move(pending));
    }
    timeline_ = std::move(moved);
    shooting.pressTime += delta;
    live.start += delta;
    cv_.notify_all();
}

void CameraEngine::queueWrite(PictureJob job) {
    writes_.push_back(std::move(job));
    cv_.notify_all();
}

void CameraEngine::clear() {
    timeline_.clear();
    writes_.clear();
    shooting = Shooting{};
    // Nothing is told: no device is left to hear it.
    if (const auto status = camera.props.find(kShootingStatus); status != camera.props.end()) {
        status->second.value = shootingReady;
    }
    live.ticking = false;
    state().picturesStored.notify_all();
}

// --- live view ------------------------------------------------------------------

void CameraEngine::startLiveView(State& s, double at) {
    const double interval = s.timings.liveViewFrameInterval;
    if (live.ticking || !(interval > 0) || !std::isfinite(interval)) {
        return;
    }
    live.ticking = true;
    live.start = at;
    live.interval = interval;
    live.tick = 0;
    schedule(at, Kind::Frame, [](State&, CameraEngine& e, double when, double target) {
        e.frameTick(when, target);
    });
}

void CameraEngine::stopLiveView() {
    live.ticking = false;
    cancel(Kind::Frame);
}

void CameraEngine::makeFrame() {
    ++live.made;
    ++live.frameNo;
    live.scene = liveViewScene(camera);
}

void CameraEngine::frameTick(double, double target) {
    const bool frame = valueOf(camera, kLiveViewStatus) == kLiveViewEnabled && !shooting.exposing;
    if (frame) {
        makeFrame();
    }
    // Until the next other event nothing changes, so the ticks up to it (or
    // up to the target) are counted at once instead of one by one. A tick at
    // the very time of that event comes after it.
    double limit = target;
    bool strict = false;
    if (!timeline_.empty() && std::get<0>(timeline_.begin()->first) <= target) {
        limit = std::get<0>(timeline_.begin()->first);
        strict = true;
    }
    const auto timeOf = [this](std::int64_t n) { return live.start + double(n) * live.interval; };
    const auto fits = [&](std::int64_t n) {
        const double t = timeOf(n);
        return strict ? t < limit : t <= limit;
    };
    std::int64_t next = live.tick + 1;
    if (fits(next)) {
        const double span = std::clamp((limit - timeOf(next)) / live.interval, 0.0, 1e15);
        std::int64_t last = next + static_cast<std::int64_t>(span);
        while (last > next && !fits(last)) {
            --last;
        }
        while (fits(last + 1)) {
            ++last;
        }
        if (frame) {
            const std::int64_t more = last - next + 1;
            live.made += static_cast<std::uint64_t>(more);
            live.frameNo += static_cast<std::uint32_t>(more);
        }
        next = last + 1;
    }
    live.tick = next;
    schedule(timeOf(next), Kind::Frame,
             [](State&, CameraEngine& e, double when, double t) { e.frameTick(when, t); });
}

} // namespace SCRSDK::detail
