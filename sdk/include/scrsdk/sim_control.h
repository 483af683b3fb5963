// Control interface of the simulated camera library, for tests and
// benchmarks only: the application never includes this header.
//
// All functions are thread-safe. Settings survive Init/Release; reset()
// returns everything to the defaults (one USB camera, no faults, empty
// journal, real time).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scrsdk/sdk.h"

namespace SCRSDK::sim {

enum class CameraKind { Usb, Network };

struct CameraSpec {
    CameraKind kind = CameraKind::Usb;
    std::string model = "ILCE-7RM4";
    std::string name;                // empty: derived from the model
    std::int16_t usbPid = 0x0A6B;    // USB cameras
    std::uint32_t ipv4 = 0x0201A8C0; // network cameras: 192.168.1.2, lowest byte first
    std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
};

// Everything back to the defaults. Also drops connected devices without
// notifications.
void reset();

// The cameras that enumeration finds, in list order.
void setCameras(const std::vector<CameraSpec>& cameras);
// Enumeration answers success with no list (as when nothing is plugged in),
// instead of a list of setCameras' cameras.
void setEnumerationAnswersNoList(bool noList);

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

// Time source of the journal and of time-dependent behaviour (bulb length);
// by default the steady clock in seconds. Tests pass their virtual clock.
void setTimeSource(std::function<double()> now);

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
// Called synchronously for every journal entry as it is made (nullptr: none).
void setJournalObserver(std::function<void(const JournalEntry&)> observer);

// Device property state of the connected (or next connected) camera.
std::uint64_t propertyValue(std::uint32_t code);
void setPropertyValue(std::uint32_t code, std::uint64_t value);
void setPropertyWritable(std::uint32_t code, bool writable);
// Possible values, as numbers; packed at the property's width.
void setPropertyValues(std::uint32_t code, const std::vector<std::uint64_t>& values);
// Notifications of changed properties after writes (on by default).
void setPropertyNotifications(bool on);

// Focus position (moved by nearFar writes) and its range.
std::int32_t focusPosition();
void setFocusPosition(std::int32_t position);

// Warnings and errors delivered through the connected device's callback.
void injectWarning(std::uint32_t warning, std::int32_t param = 0);
void injectError(std::uint32_t error, std::int32_t param = 0);
// The camera side drops the connection (onDisconnected without Disconnect).
void dropConnection();

// Waits until every notification queued so far has been delivered.
void waitForNotifications();

// Pictures written into the save folder so far (full paths, in order).
// Without a folder from SetSaveInfo (or setCaptureFolderOverride) a shot
// writes no file; it still goes onto the memory card and into
// savedPictures(). Existing files are never replaced: the next free number
// (or a "_1" suffix) is used.
std::vector<std::string> savedFiles();

// What each shot was: the camera state at the moment the picture was taken.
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
};
std::vector<SavedPicture> savedPictures();

// --- Further controls -------------------------------------------------------

// Delay (real seconds) between Connect and its onConnected notification;
// the default is 0.02 s.
void setConnectLatency(double seconds);
// When not empty, captured pictures go into this folder instead of the one
// given by SetSaveInfo (pulled contents still follow SetSaveInfo).
void setCaptureFolderOverride(const std::string& folder);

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

} // namespace SCRSDK::sim
