// Internal state of the simulated camera library, shared by its sources.
//
// One lock (State::mutex) guards everything: the library's devices, every
// camera's state and every camera's timeline. A library call takes it, first
// runs the events its camera has due (CameraEngine::advance) and then does
// its own work, so a call always sees the camera as it is at the call's time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "picture.h"
#include "scene.h"
#include "scrsdk/sdk.h"
#include "scrsdk/sim_control.h"

namespace SCRSDK::detail {

// ---------------------------------------------------------------------------
// Notification thread of one device: a FIFO of callback invocations that a
// thread of the library's own delivers one at a time.

class Notifier : public std::enable_shared_from_this<Notifier> {
public:
    using Event = std::function<void(IDeviceCallback*)>;

    explicit Notifier(IDeviceCallback* callback);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void start();
    // Queues an event. `last` closes the queue after this event: nothing
    // later is delivered. Answers false when the queue is closed.
    bool post(Event event, bool last = false, std::function<void()> afterDelivery = {});
    // Drops queued events and stops the thread. Waits for an event in flight
    // unless called on the notifier's own thread (then it only detaches).
    void stop();
    // Waits until the queue is empty and nothing is in flight.
    void waitIdle();
    bool isOwnThread() const;

private:
    struct Item {
        Event event;
        std::function<void()> afterDelivery;
    };
    void run();

    IDeviceCallback* callback_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    bool closed_ = false;
    bool stopping_ = false;
    bool busy_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};

// True on a notification thread of the library.
bool onLibraryThread();

// ---------------------------------------------------------------------------
// Camera state

struct Prop {
    std::uint32_t code = 0;
    int width = 32; // bits: 8, 16, 32 or 64
    bool isSigned = false;
    std::uint64_t value = 0;
    std::vector<std::uint64_t> values; // possible values
    bool writable = true;
    std::optional<bool> writableOverride;
    bool checkList = true; // writes must be one of `values`
};

struct CardContent {
    CrContentHandle handle = 0;
    CrFolderHandle folder = 0;
    std::string name;
    std::string sourcePath;                                 // a captured picture written to disk
    std::shared_ptr<const std::vector<std::uint8_t>> bytes; // a captured picture kept in memory
};

struct CardFolder {
    CrFolderHandle handle = 0;
    std::string name;
    std::vector<CrContentHandle> contents;
};

// The camera body: settings, lens and memory card.
struct CameraState {
    std::map<std::uint32_t, Prop> props;
    std::int32_t focus = 420;
    std::int32_t sharpFocus = 500;
    std::int32_t zoom = 0;
    std::uint32_t magnifierRatio = 0;
    std::int32_t magnifierX = 320;
    std::int32_t magnifierY = 240;
    std::map<std::uint64_t, std::pair<std::int32_t, std::int32_t>> presets; // zoom, focus
    bool movieRecording = false;
    std::uint32_t singleBracketIndex = 0;
    std::vector<std::uint8_t> formatProgress; // rates still to be read
    PictureNumbering numbering;
    std::vector<CardFolder> folders;
    std::map<CrContentHandle, CardContent> contents;
    CrFolderHandle nextFolderHandle = 1;
    CrContentHandle nextContentHandle = 1;
};

class CameraEngine;

struct Device {
    CrDeviceHandle handle = 0;
    std::vector<std::uint8_t> id;
    IDeviceCallback* callback = nullptr;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<CameraEngine> engine;
    bool established = false;      // the camera completed the connection
    bool disconnecting = false;    // Disconnect called or the camera dropped it
    std::atomic<bool> gone{false}; // onDisconnected delivered
    std::string saveFolder;
    std::string prefix;
    std::int32_t number = -1;
};

// What one picture is made of: the camera state when its exposure began.
struct PictureJob {
    std::uint16_t fNumber = 0;
    std::uint32_t shutter = 0;
    std::uint32_t iso = 0;
    std::uint32_t drive = 0;
    std::int32_t focus = 0;
    std::int32_t sharp = 0;
    double ev = 0;
    double seconds = 0;
    std::string folder;
    PictureName name;
    std::string model;
    std::int64_t takenAt = 0;     // wall clock (seconds since the epoch) when the exposure began
    std::weak_ptr<Device> device; // told when it is written
    double time = 0;              // when the camera wrote it
    int writeError = 0;           // the host fails its write with this (failPictureWrites)
};

struct Failure {
    CrError code = 0;
    int times = -1;
};

enum class AllocKind { DeviceProperties, LiveViewProperties, FolderList, HandleList };

struct State {
    std::mutex mutex; // guards everything below and every camera engine's state
    bool initialized = false;
    std::vector<sim::CameraSpec> cameras;
    bool noList = false;
    std::map<std::string, Failure> callFailures;
    std::map<std::uint32_t, Failure> propertyFailures;
    std::map<CrDeviceHandle, std::shared_ptr<Device>> devices;
    CrDeviceHandle nextHandle = 1;
    // One engine per camera, by its id bytes (an empty id: the camera the
    // controls act on while the list is empty).
    std::map<std::string, std::shared_ptr<CameraEngine>> engines;
    bool propertyNotifications = true;
    sim::Timings timings;
    std::string captureFolderOverride;
    Failure pictureWriteFailure{0, 0}; // code: the system's error number
    int corruptFrames = 0;             // live-view frames still to deliver damaged
    std::vector<sim::SavedPicture> pictures;
    std::unordered_map<const void*, AllocKind> allocations;
    std::unordered_map<const void*, std::size_t> folderListCounts;
    std::vector<std::shared_ptr<Notifier>> retired; // stopped; joined at Release/reset
    std::condition_variable picturesStored;         // a camera stored a picture
};

State& state();
// Takes every notifier of the library and forgets all devices (state lock
// held); the caller stops them after unlocking.
std::vector<std::shared_ptr<Notifier>> takeNotifiersForRelease(State& s);
// Stops notifiers (without the state lock); one stopped from its own thread
// is kept to be joined by a later Release or reset.
void stopNotifiers(std::vector<std::shared_ptr<Notifier>> notifiers);

// The time source (thread-safe).
double now();
// True while a time source of the test's own is set.
bool customTimeSource();

// Journal of one library call. finish() records the entry (call it with the
// state lock held, so that the entry precedes anything the call causes); the
// journal observer runs when the Call object is destroyed, which must be
// after the lock is released (declare the Call before the lock).
class Call {
public:
    // The time is read here, before any lock of the library is taken.
    Call(const char* name, CrDeviceHandle handle = 0);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    void args(std::string text) { args_ = std::move(text); }
    void handle(CrDeviceHandle h) { handle_ = h; }
    CrError finish(CrError result);

private:
    const char* name_;
    CrDeviceHandle handle_;
    double time_;
    std::string args_;
    std::optional<sim::JournalEntry> entry_;
    std::shared_ptr<std::function<void(const sim::JournalEntry&)>> observer_;
};

// Library not started or an injected failure for `call`: the code to answer.
// Must be called with the state lock held.
std::optional<CrError> precheck(State& s, const std::string& call);
// An injected failure (without the initialisation test).
std::optional<CrError> injected(State& s, const std::string& call);
// The system's error number with which the host fails the picture written
// now (failPictureWrites), 0 for none. State lock held.
int injectedWriteError(State& s);

// A device by handle: null when unknown or its disconnection was delivered.
// Its camera has run every event due now.
std::shared_ptr<Device> findDevice(State& s, CrDeviceHandle handle);
// A device that can talk to its camera now (state lock held): unknown
// (InvalidHandle), connection not complete yet (Api_InvalidCalled) and
// disconnection begun (Connect_Disconnected) answer their error code.
CrError connectedDevice(State& s, CrDeviceHandle handle, std::shared_ptr<Device>& device);
// The precheck for `call`, then connectedDevice: the code the call answers
// at once (an injected code may be a success), or nothing with `device` set
// (state lock held).
std::optional<CrError> usableDevice(State& s, const std::string& call, CrDeviceHandle handle,
                                    std::shared_ptr<Device>& device);
// True when the device gets the notifications of its camera.
bool listening(const Device& d);

// Posts an event to every listening device of the library, or of one camera.
void notifyAll(State& s, const Notifier::Event& event);
void notifyCamera(State& s, const CameraEngine& engine, const Notifier::Event& event);
void notifyDevice(Device& d, const Notifier::Event& event);
// onPropertiesChanged with the codes to every listening device of the camera.
void notifyPropertiesChanged(State& s, const CameraEngine& engine,
                             std::vector<std::uint32_t> codes);

// Id bytes of the camera at `index` of the camera list.
std::vector<std::uint8_t> idOf(const sim::CameraSpec& spec, std::size_t index);
// The engine of the camera with these id bytes, made (and started) when new.
std::shared_ptr<CameraEngine> engineFor(State& s, const std::vector<std::uint8_t>& id);
// The camera the control functions act on; its due events have run.
CameraEngine& controlledEngine(State& s);
// Runs every engine's events due now.
void advanceAll(State& s);
// Waits (state lock held by `lock`) until every camera has stored every
// picture it wrote so far.
void waitForStoredPictures(State& s, std::unique_lock<std::mutex>& lock);

// Camera defaults (properties, focus, card).
void resetCamera(CameraState& c);
void defaultCard(CameraState& c);
void setCard(CameraState& c, const std::vector<sim::CardFolderSpec>& folders);
// Adds a picture to the card's folder of the given name (created when missing).
CrContentHandle addToCard(CameraState& c, const std::string& folderName, const std::string& name,
                          const std::string& sourcePath,
                          std::shared_ptr<const std::vector<std::uint8_t>> bytes);

// Effective writability of a property.
bool isWritable(const CameraState& c, const Prop& p);
// Current value as the camera reports it (state lock held).
std::uint64_t currentValue(const CameraState& c, const Prop& p);
std::uint64_t valueOf(const CameraState& c, std::uint32_t code);
// Sets a property's value as the camera body does (no validation).
void setRawValue(CameraState& c, std::uint32_t code, std::uint64_t value);
// Runs a change of the camera state and notifies the properties whose
// reported state (value, writability, list) it changed.
void changeAndNotify(State& s, CameraEngine& engine,
                     const std::function<void(CameraState&)>& change);
// The scene the live view shows now.
FrameParams liveViewScene(const CameraState& c);

// Helpers
std::string hex(std::uint64_t v);
std::string quoteText(const char* text);
// A file name safe to create inside a folder: the last path component of
// `name`; empty when the name is empty, absolute or names a parent folder.
std::string safeFileName(const std::string& name);
// Creates `folder`/`name` without replacing an existing file: on a clash
// the name gets "_1", "_2", ... before its extension. Answers the path
// written, or empty on failure.
std::string writeNewFile(const std::string& folder, const std::string& name,
                         const std::uint8_t* data, std::size_t size);
// Creates a file at `path` holding the bytes; an existing entry of that
// name is never replaced (Taken). On failure `error` (when given) receives
// the system's error number.
enum class NewFile { Written, Taken, Failed };
NewFile createNewFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                      int* error = nullptr);
std::string todayFolderName();

} // namespace SCRSDK::detail
