// Control interface of the simulated camera library, for tests and
// benchmarks only: the application never includes this header.
//
// All functions are thread-safe. Settings survive Init/Release; reset()
// returns everything to the defaults (one USB camera, realistic timings, no
// faults, empty journal, real time).
//
// Time in the simulated camera
// ----------------------------
// Each simulated camera has an engine: a thread of its own and a timeline of
// what is pending (a connection or disconnection to complete, a property
// change to apply, a shot to start, an exposure to end, a picture to write,
// the next live-view frame). The library's functions are a thin front over
// it: they answer at once and put the camera's reaction on the timeline.
// Every time is read from the time source (setTimeSource).
//
// - Real time (no time source set): the engine's thread sleeps until the
//   earliest pending event is due and runs it, so notifications arrive on
//   their own, as from a real camera.
// - A time source of the test's own (a virtual clock): the engine's thread
//   never runs events, because it cannot know when that time moves. Instead
//   every library call and every control call below first runs, in time
//   order, every event due at the time it reads; waitForNotifications() does
//   the same and then waits for the notifications this posted. The camera
//   therefore only moves when the test's time moves, and a call at time t
//   always sees the camera exactly as it is at t, whichever thread makes it
//   and however the threads interleave. Nothing waits on the virtual clock,
//   so its cooperative blocks never deadlock with the camera.
//
// A picture is written at its time on the timeline (the camera is free of
// it then); the camera's thread renders and stores it in the save folder
// and on the card right after, outside the library's lock, and then sends
// onDownloadComplete. The controls that report pictures or the card, and
// the content functions of the library, first wait for pictures written by
// then to be stored.
//
// The camera tells what its shutter is doing through the read-only device
// property 0x727, notified with onPropertiesChanged whenever it changes:
// 0 ready (a press is taken), 1 exposing, 2 busy (a shot of the press is
// still to come, or a picture is being written; a press is refused). A
// held press in a continuous bracket drive mode stays busy until the last
// picture of its burst is written, and then reports ready while still held.
//
// It tells where its focus drive is through the read-only device property
// 0x728 (the focus position, 32 bits), notified whenever a near/far step,
// an autofocus or a preset moves the focus: a step is applied, and so
// reported, a write latency after it was written.
//
// Events at the same time run in the order they were scheduled; live-view
// frames come after every other event of their moment. What an event does
// depends only on the camera state and its own time, never on the moment it
// is run, so catching up late gives the same camera as running on time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scrsdk/sdk.h"

namespace SCRSDK::sim {

enum class CameraKind { Usb, Network };

struct CameraSpec {
    CameraKind kind = CameraKind::Usb;
    std::string model = "KV-100";
    std::string name;                // empty: derived from the model
    std::int16_t usbPid = 0x4B01;    // USB cameras
    std::uint32_t ipv4 = 0x0201A8C0; // network cameras: 192.168.1.2, lowest byte first
    std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
};

// How long the camera takes, in seconds of the time source. The defaults are
// those of a real camera and are what the program runs with; tests that need
// an instant camera set everything to 0 (instant()).
struct Timings {
    // Connect to onConnected, and Disconnect to onDisconnected. Until the
    // connection is established and once a disconnection has begun, property
    // reads and writes, live view, content access and commands answer an
    // error code.
    double connectLatency = 0.02;
    // A property write (answered at once) or a change on the camera body to
    // the moment the camera applies it and notifies what changed; a read
    // before then gives the old value.
    double writeLatency = 0.03;
    // An exposure lasts the shutter time times this (Bulb always lasts from
    // press to release).
    double exposureScale = 1.0;
    // From the end of an exposure to the picture being in the save folder.
    // From the press until the last picture is written the camera is busy:
    // a press then is refused (CrError_Adaptor_DeviceBusy), not queued.
    double pictureWriteSeconds = 0.08;
    // Time between the shots of a held press in the fastest continuous mode
    // and in the continuous bracket modes (slower continuous modes in
    // proportion); a shot never starts before the previous exposure ended.
    double burstInterval = 0.1;
    // Time between live-view frames; a fetch before the next frame answers
    // frame not updated (0x20017), and no frame is made while the sensor is
    // exposing. 0: every fetch gets a new frame.
    double liveViewFrameInterval = 1.0 / 30.0;
    // The self-timer drive modes (2 s, 5 s, 10 s) wait their delay times this.
    double selfTimerScale = 1.0;

    // Everything at once: no latency, no exposure time, never busy.
    static Timings instant() {
        Timings t;
        t.connectLatency = 0;
        t.writeLatency = 0;
        t.exposureScale = 0;
        t.pictureWriteSeconds = 0;
        t.burstInterval = 0;
        t.liveViewFrameInterval = 0;
        t.selfTimerScale = 0;
        return t;
    }
};

// Most pictures one held press takes in a continuous drive mode (the
// camera's buffer).
constexpr int kBurstLimit = 50;

// Everything back to the defaults. Also drops connected devices without
// notifications.
void reset();

// The cameras that enumeration finds, in list order. A camera keeps its
// state (settings, card) while it is in the list or connected.
void setCameras(const std::vector<CameraSpec>& cameras);
// Enumeration answers success with no list (as when nothing is plugged in),
// instead of a list of setCameras' cameras.
void setEnumerationAnswersNoList(bool noList);

void setTimings(const Timings& timings);
Timings timings();
// Shorthand for the connection latency of the timings.
void setConnectLatency(double seconds);

// Failure injection. `call` is the library function's name ("Init",
// "EnumCameraObjects", "Connect", "Disconnect", "GetDeviceProperties",
// "GetSelectDeviceProperties", "GetLiveViewProperties",
// "GetLiveViewImageInfo", "GetLiveViewImage", "SetSaveInfo", ...).
// The next `times` calls (-1: every call until cleared) answer `code`
// (Init answers false). A failing call changes nothing else.
void failCall(const std::string& call, CrError code, int times = -1);
// SetDeviceProperty of one property code answers `code`.
void failPropertyWrite(std::uint32_t propertyCode, CrError code, int times = -1);
void clearFailures();

// Time source of the camera and the journal (see above); by default the
// steady clock in seconds. Tests pass their virtual clock; nullptr returns
// to real time. Pending events keep their distance from now across a change.
void setTimeSource(std::function<double()> now);

// The journal of library calls. It keeps the latest journalCapacity()
// entries (10000 by default; 0 keeps none), so that a program running for
// hours holds constant memory; the observer sees every entry.
struct JournalEntry {
    double time = 0;  // from the time source
    std::string call; // function name, e.g. "SetDeviceProperty"
    std::string args; // e.g. "code=0x11f value=0x3 type=0x2003"
    CrError result = 0;
    bool onLibraryThread = false; // made from inside a notification
    CrDeviceHandle handle = 0;    // the device handle passed, 0 for library-wide calls
};
std::vector<JournalEntry> journal();
void clearJournal();
void setJournalCapacity(std::size_t entries);
std::size_t journalCapacity();
// Called synchronously for every journal entry as it is made (nullptr: none).
void setJournalObserver(std::function<void(const JournalEntry&)> observer);

// The controlled camera: the one most recently connected while it is
// connected, otherwise the first camera of the list. The functions below act
// on it.

// Set-up of the camera state, as if the camera had been switched on that
// way: takes effect at once and notifies nothing.
std::uint64_t propertyValue(std::uint32_t code);
void setPropertyValue(std::uint32_t code, std::uint64_t value);
void setPropertyWritable(std::uint32_t code, bool writable);
// Possible values, as numbers; packed at the property's width.
void setPropertyValues(std::uint32_t code, const std::vector<std::uint64_t>& values);
// Notifications of changed properties (on by default).
void setPropertyNotifications(bool on);

// Changes made on the camera body (a dial turned, a menu changed): applied
// on the camera's thread after the write latency and notified like a write
// of the program, only when something changed.
void changeOnBody(std::uint32_t code, std::uint64_t value);
void changeListOnBody(std::uint32_t code, const std::vector<std::uint64_t>& values);

// Focus position (moved by nearFar writes) and its range.
std::int32_t focusPosition();
void setFocusPosition(std::int32_t position);

// Warnings and errors delivered through the connected devices' callbacks.
void injectWarning(std::uint32_t warning, std::int32_t param = 0);
void injectError(std::uint32_t error, std::int32_t param = 0);
// The camera side drops the connection (onDisconnected without Disconnect).
void dropConnection();

// Runs every event due by the time source's now, then waits until every
// notification queued so far has been delivered.
void waitForNotifications();
// Waits (at most `maxRealSeconds` of real time) until no camera has
// anything pending but live-view frames - connections complete, writes
// applied, pictures written - and every notification is delivered. With a
// time source of the test's own the test must move its time first; then
// this answers at once. False when the wait ran out.
bool waitUntilSettled(double maxRealSeconds = 10);

// Pictures written into the save folder so far (full paths, in order).
// Without a folder from SetSaveInfo (or setCaptureFolderOverride) a shot
// writes no file; it still goes onto the memory card and into
// savedPictures(). Existing files are never replaced: the numbering skips
// their names (see SetSaveInfo). A picture that cannot be written is kept on
// the card and reported with onError, by the system's reason for the failed
// write: CrError_File_StorageFull for a full disk (ENOSPC, EDQUOT),
// CrError_File_PermissionDenied when the folder refuses the write (EACCES,
// EPERM, a read-only disk EROFS), CrError_File_DirectoryNotFound when the
// folder is not there (ENOENT, ENOTDIR), otherwise CrError_File_CannotWrite.
std::vector<std::string> savedFiles();

// What each shot was: the camera state when its exposure began.
// Every shot is listed, also one that no save folder received (empty path).
struct SavedPicture {
    std::string path;
    std::int32_t focusPosition = 0;
    std::uint32_t shutterSpeed = 0;
    std::uint32_t iso = 0;
    std::uint16_t fNumber = 0;
    double exposureSeconds = 0;
    std::uint32_t driveMode = 0;
    double exposureOffsetEv = 0; // bracket offset of this picture (0 outside brackets)
    double time = 0;             // when the picture was written (time source)
};
std::vector<SavedPicture> savedPictures();

// --- Further controls -------------------------------------------------------

// When not empty, captured pictures go into this folder instead of the one
// given by SetSaveInfo (pulled contents still follow SetSaveInfo).
void setCaptureFolderOverride(const std::string& folder);

// The host fails the writes of the next `times` pictures (-1: every one
// until cleared; 0 clears) into the save folder with the system's error
// `error` (an errno value; ENOSPC: the host's disk is full), whatever the
// folder is: no file is made, and the picture is kept and reported as
// savedFiles() says. A picture counts when the camera writes it (its time
// on the timeline). clearFailures() and reset() clear it too.
void failPictureWrites(int error, int times = -1);

// The next `times` live-view frames arrive damaged: the call succeeds with
// the usual number of bytes, but they are not a JPEG image.
void corruptLiveViewFrames(int times);
// Focus position at which the scene is sharpest, and the focus range.
std::int32_t sharpFocusPosition();
void setSharpFocusPosition(std::int32_t position);
constexpr std::int32_t kFocusMin = 0;
constexpr std::int32_t kFocusMax = 1000;
// Zoom position 0..100 (moved by zoom operation writes).
std::int32_t zoomPosition();
// True while the movie button has started a recording.
bool movieRecording();
// Memory-card contents: date folders in order, each with its file names.
struct CardFolderSpec {
    std::string name;
    std::vector<std::string> files;
};
void setCardContents(const std::vector<CardFolderSpec>& folders);
std::vector<CardFolderSpec> cardContents();
// Number of notifications delivered so far (all devices).
std::uint64_t deliveredNotificationCount();
// Device handles the library holds: each accepted Connect makes one, kept
// while connected and after the disconnection until ReleaseDevice, Release
// or reset drops it.
std::size_t deviceHandleCount();

} // namespace SCRSDK::sim
