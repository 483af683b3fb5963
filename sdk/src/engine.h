// The engine of one simulated camera: its state, its timeline of pending
// events and the thread that runs them in real time (see sim_control.h for
// how time moves). Every member except start/stop/~CameraEngine is used
// with the state lock held.
#pragma once

#include "internal.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

namespace SCRSDK::detail {

// The shutter: what one press started, until its last picture is written.
struct Shooting {
    bool busy = false;     // a press is being served; another press is refused
    bool held = false;     // the button is down
    bool exposing = false; // the sensor is exposing (no live-view frames)
    bool burst = false;    // shots follow while the button is held
    bool bulbOpen = false; // a Bulb exposure lasts until the release
    double pressTime = 0;
    int planned = 0; // shots of this press at most
    int taken = 0;
    int picturesPending = 0;      // exposed, not yet written
    bool shotPending = false;     // the next shot is on the timeline
    std::vector<double> evs;      // bracket offset of each shot
    double interval = 0;          // between burst shots
    double exposure = 0;          // shutter time of each shot (before scaling)
    std::weak_ptr<Device> device; // the device that pressed
    PictureJob bulb;              // the open Bulb exposure
};

// Live view: frames come at the frame interval from the moment a connection
// was established.
struct LiveView {
    bool ticking = false;
    double start = 0;    // time of frame tick 0
    double interval = 0; // between ticks
    std::int64_t tick = 0;
    std::uint64_t made = 0;      // frames made so far
    std::uint64_t delivered = 0; // the frame last fetched (by `made`)
    std::uint32_t frameNo = 0;
    FrameParams scene; // the latest frame's scene
};

class CameraEngine {
public:
    // What an event does, at its time `at`; `target` is the time being
    // caught up to.
    using Action = std::function<void(State& s, CameraEngine& e, double at, double target)>;
    enum class Kind { Connection, Change, Shot, Exposure, Picture, Frame };

    explicit CameraEngine(std::vector<std::uint8_t> id);
    // Stops the thread unless stop() did: a running engine is never
    // destroyed with the state lock held (reset() stops every engine first).
    ~CameraEngine();
    CameraEngine(const CameraEngine&) = delete;
    CameraEngine& operator=(const CameraEngine&) = delete;

    void start();
    // Ends the thread (without the state lock).
    void stop();

    // Runs every event due at or before `target`, in time order, including
    // events those schedule.
    void advance(State& s, double target);
    void schedule(double at, Kind kind, Action action);
    void cancel(Kind kind);
    // True when an event other than a live-view frame is pending.
    bool busyTimeline() const;
    // Moves every pending event and stored time by `delta` (a new time source).
    void rebase(double delta);
    // Forgets every pending event, the shutter and the live view (Release).
    void clear();
    // The thread re-reads the timeline and the time source.
    void wake() { cv_.notify_all(); }

    // Live-view frames start at `at` (when not running and frames have an interval).
    void startLiveView(State& s, double at);
    void stopLiveView();
    // Makes one frame of the current scene now.
    void makeFrame();
    // Hands a written picture to the camera's thread, which renders it and
    // stores it (folder, card, notification) without the state lock.
    void queueWrite(PictureJob job);
    // True while a picture handed over is not stored yet.
    bool storing() const { return !writes_.empty() || writing_; }

    const std::vector<std::uint8_t> id;
    CameraState camera;
    Shooting shooting;
    LiveView live;

private:
    // Time, then live-view frames after everything else of their moment,
    // then scheduling order.
    using Key = std::tuple<double, int, std::uint64_t>;
    struct Pending {
        Kind kind;
        Action action;
    };
    void run();
    void frameTick(double at, double target);

    std::map<Key, Pending> timeline_;
    std::uint64_t sequence_ = 0;
    std::deque<PictureJob> writes_;
    bool writing_ = false;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

// A picture rendered and written into its folder (capture.cpp): done
// without the state lock, then recorded with it.
struct WrittenPicture {
    bool rendered = false;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::string path; // empty: not in a folder
    int error = 0;    // the system's error number of a failed write
};
WrittenPicture renderAndWrite(const PictureJob& job);
void recordPicture(State& s, CameraEngine& e, const PictureJob& job, const WrittenPicture& written);

// The shutter (capture.cpp), with the state lock held. A press answers at
// once: refused while the camera is busy, otherwise its shots go on the
// timeline.
CrError pressShutter(State& s, CameraEngine& e, const std::shared_ptr<Device>& device, double at);
void releaseShutter(State& s, CameraEngine& e, double at);
// A device stops talking to its camera (disconnection, release): a press it
// holds ends, and the live view stops when no device is left.
void deviceLeaves(State& s, CameraEngine& e, const Device& device, double at);

// The shooting status property: what the shutter is doing, as the camera
// reports it to the program.
constexpr std::uint32_t kShootingStatus = 0x727;
enum ShootingStatus : std::uint64_t {
    shootingReady = 0,    // the camera takes a press
    shootingExposing = 1, // the sensor is exposing
    shootingBusy = 2,     // a shot is still to come or its picture is being written or stored
};
// Sets the status from the shutter's state, and notifies it when it changed.
void reportShooting(State& s, CameraEngine& e);

// The focus position property: where the focus drive is (read only; it
// changes, and is notified, when a near/far step, an autofocus or a preset
// moves the focus).
constexpr std::uint32_t kFocusPosition = 0x728;

} // namespace SCRSDK::detail
