// The program's object for one camera: connection, SDK notifications, the
// property cache and the camera commands of the bridge. Trace lines go to an
// output stream (standard output unless a test sets another).
#pragma once

#include "device/CameraDeviceConnection.h"
#include "platform/Clock.h"
#include "scrsdk/sdk.h"

#include <QByteArray>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace cli {

// Codes of the device properties the device layer uses.
enum class DevicePropertyCode : std::uint32_t {
    shutterHalfPress = 0x1,
    fNumber = 0x100,
    shutterSpeed = 0x103,
    isoSensitivity = 0x104,
    exposureProgramMode = 0x105,
    whiteBalance = 0x108,
    focusMode = 0x109,
    stillCaptureMode = 0x10E,
    focusArea = 0x113,
    memoryCardSetting = 0x119,
    positionKeySetting = 0x11A,
    focusMagnifier = 0x11D,
    nearFar = 0x11F,
    afAreaPosition = 0x121,
    zoomSettingType = 0x125,
    zoomOperation = 0x126,
    zoomAndFocusPresetSave = 0x134,
    zoomAndFocusPresetLoad = 0x135,
    liveViewImageQuality = 0x508,
    customWbStandbyOperation = 0x509,
    customWbStandbyCancelOperation = 0x50A,
    customWbCapturePosition = 0x50B,
    zoomSpeedType = 0x50C,
    liveViewStatus = 0x706,
    mediaSlot1FullFormatEnableStatus = 0x70B,
    mediaSlot2FullFormatEnableStatus = 0x70E,
    mediaFormatProgressRate = 0x712,
    customWbExecutionState = 0x719,
    customWbCaptureOperation = 0x71C,
    zoomOperationStatus = 0x71E,
    zoomBarInformation = 0x71F,
    zoomTypeStatus = 0x720,
    mediaSlot1QuickFormatEnableStatus = 0x721,
    mediaSlot2QuickFormatEnableStatus = 0x722,
    zoomSpeedRange = 0x724,
    operatingMode = 0x725,
    contentsListEnableStatus = 0x726,
    // What the shutter is doing (ShootingStatus); read only.
    shootingStatus = 0x727,
    // Where the focus drive is (signed 32 bits); read only.
    focusPosition = 0x728,
};

// Values of the shooting status property.
enum class ShootingStatus : std::int32_t {
    unknown = -1, // the camera has not reported one
    ready = 0,    // a press is taken
    exposing = 1, // the sensor is exposing
    busy = 2,     // a shot of the last press is still to come, or its picture is being written
};

// What became of a shutter command.
enum class ShotOutcome {
    taken,   // the camera took the press
    busy,    // the camera was still busy when the wait for it ran out
    refused, // the camera refused the press for another reason
    notSet,  // not pressed: the exposure asked for did not come into force
    stopped, // not pressed: the stop test or the clock's end ended the wait
};

struct ShotResult {
    ShotOutcome outcome = ShotOutcome::taken;
    // The command's own pauses (the shutter held, a bulb's seconds); shorter
    // than asked when the hold was woken.
    double paused = 0;
    // Time spent waiting for the camera (still busy, a value not yet in
    // force), by the device's clock.
    double waited = 0;
    // Pictures the press takes (or would have taken) in the drive mode the
    // command chose; 0 when the command chose none.
    std::int32_t pictures = 0;
};

// A write of a value from a cached list: the value sent (none when the
// position lies outside the list and nothing was sent) and the camera's answer.
struct ValueWrite {
    std::optional<std::uint64_t> value;
    SCRSDK::CrError result = 0;
};

// Asked while a command waits for the camera; true ends the wait.
using StopTest = std::function<bool()>;

// One picture the camera reported: received by this computer, or kept only
// on the camera's card because this computer could not store it.
struct PictureReport {
    bool stored = true;
    // Not stored: the camera's error code (a file error).
    std::uint32_t error = 0;
};

// Pictures the camera reported since CameraDevice::beginPictureCount.
struct PictureCount {
    std::uint64_t received = 0;  // by this computer
    std::uint64_t notStored = 0; // kept only on the camera's card
    std::uint64_t total() const { return received + notStored; }
};

// One cached camera property.
template <typename T> struct CachedProperty {
    bool writable = false;   // the camera accepts a new value now
    T current = 0;           // current value (low bits of the SDK value)
    std::vector<T> possible; // offered values, in the camera's order
};

// The 29 cached properties, in cache order.
struct PropertyCache {
    CachedProperty<std::uint32_t> operatingMode;                    // 0x725, no list
    CachedProperty<std::uint16_t> fNumber;                          // 0x100
    CachedProperty<std::uint32_t> isoSensitivity;                   // 0x104
    CachedProperty<std::uint32_t> shutterSpeed;                     // 0x103
    CachedProperty<std::uint16_t> positionKeySetting;               // 0x11A
    CachedProperty<std::uint32_t> exposureProgramMode;              // 0x105
    CachedProperty<std::uint32_t> stillCaptureMode;                 // 0x10E
    CachedProperty<std::uint16_t> focusMode;                        // 0x109
    CachedProperty<std::uint16_t> focusArea;                        // 0x113
    CachedProperty<std::uint16_t> liveViewImageQuality;             // 0x508
    CachedProperty<std::uint16_t> liveViewStatus;                   // 0x706, no list
    CachedProperty<std::uint8_t> mediaSlot1FullFormatEnableStatus;  // 0x70B
    CachedProperty<std::uint8_t> mediaSlot2FullFormatEnableStatus;  // 0x70E
    CachedProperty<std::uint8_t> mediaSlot1QuickFormatEnableStatus; // 0x721
    CachedProperty<std::uint8_t> mediaSlot2QuickFormatEnableStatus; // 0x722
    CachedProperty<std::uint16_t> whiteBalance;                     // 0x108
    CachedProperty<std::uint16_t> customWbStandbyOperation;         // 0x509
    CachedProperty<std::uint16_t> customWbStandbyCancelOperation;   // 0x50A
    CachedProperty<std::uint16_t> customWbCaptureOperation;         // 0x71C
    CachedProperty<std::uint16_t> customWbExecutionState;           // 0x719
    CachedProperty<std::uint8_t> zoomOperationStatus;               // 0x71E
    CachedProperty<std::uint8_t> zoomSettingType;                   // 0x125
    CachedProperty<std::uint8_t> zoomTypeStatus;                    // 0x720
    CachedProperty<std::uint8_t> zoomOperation;                     // 0x126
    CachedProperty<std::uint8_t> zoomSpeedRange;                    // 0x724, no current
    CachedProperty<std::uint8_t> zoomAndFocusPresetSave;            // 0x134, no current
    CachedProperty<std::uint8_t> zoomAndFocusPresetLoad;            // 0x135, no current
    CachedProperty<std::uint8_t> zoomSpeedType;                     // 0x50C
    CachedProperty<std::uint8_t> nearFar;                           // 0x11F
};

class CameraDevice : public SCRSDK::IDeviceCallback {
public:
    // Copies the enumerated camera's information.
    explicit CameraDevice(const SCRSDK::CameraObjectInfo* info);
    ~CameraDevice() override;
    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;

    // Where trace lines go and answers come from (standard output and input
    // by default). The streams must outlive the device or be replaced first.
    void setOutput(std::ostream& out);
    void setInput(std::istream& in);
    // The clock through which the commands pause (the real clock by default).
    // Set it before any command runs; it must outlive the device.
    void setClock(platform::Clock& clock);

    // --- connection -------------------------------------------------------
    // Every fact of the connection is kept by one CameraConnection (see
    // CameraDeviceConnection.h); the members below ask it. The SDK gets a
    // callback object of each connection's own, which passes the camera's
    // reports on to this object's notifications, telling which connection
    // they belong to (onConnected and onDisconnected called directly are
    // taken for the current connection).
    //
    // Also while the camera has not yet reported the end of an earlier
    // connection whose disconnection was asked for: that report then
    // changes nothing of the new connection, whenever it comes. The SDK
    // handle of a connection is released once the camera has reported its
    // end (at the next connect after that, or with the device).
    bool connect(std::int32_t mode);
    // While the connection is pending (see isConnectionPending) the SDK is
    // not called: the request is kept and the camera is disconnected as
    // soon as it reports the connection (see isDisconnectDeferred). A
    // disconnection already under way is not asked for again.
    bool disconnect();
    // True between the camera's reports of a connection and of its end.
    bool isConnected() const { return connection_.isConnected(); }
    // Where the connection stands, read at once (the queries below each
    // read one fact; two of them read one after the other may straddle a
    // report of the camera).
    CameraConnection::Phase connectionPhase() const { return connection_.phase(); }
    // The SDK accepted a connect, no disconnect was asked for since (or the
    // SDK refused it), and the camera has not reported the end.
    bool isConnectionOpen() const { return connection_.isOpen(); }
    // A connect may be asked for: nothing is connected or pending, or the
    // connection is disconnecting.
    bool canConnect() const { return connection_.canConnect(); }
    // The SDK accepted a connect and the camera has reported neither the
    // connection nor its end yet.
    bool isConnectionPending() const { return connection_.isPending(); }
    // A disconnect asked for while the connection was pending waits for the
    // camera to report the connection (then the disconnect is made).
    bool isDisconnectDeferred() const { return connection_.isDisconnectDeferred(); }
    // A disconnection of the current connection was asked for and the
    // camera has not reported its end yet.
    bool isDisconnecting() const { return connection_.isDisconnecting(); }
    // Not connected, and no connection or disconnection waits for the
    // camera's report: the object can go without the camera missing it.
    bool isIdle() const { return connection_.isIdle(); }
    std::string idText() const;
    void setSavePath();
    // The folder that the last setSavePath could not give the camera, or
    // that this process cannot write into (the working directory's path,
    // empty when it could not be read); none when the folder was taken or
    // no connection has set one yet.
    std::optional<std::string> unusableSaveFolder() const;
    // Called on the SDK's thread when the camera ends the current
    // connection (pending or connected) without a disconnect asked for, or
    // after one the SDK refused. Any thread; replaces the previous one.
    void setConnectionLostHandler(std::function<void()> handler);
    // Called on the SDK's thread for every picture the camera reports:
    // received by this computer, or kept only on the camera's card (see
    // picturesNotStored). Any thread; replaces the previous one.
    void setPictureHandler(std::function<void(const PictureReport&)> handler);
    // The save folder of the last connection has room for a picture now:
    // this process may write into it and its free space is at least the
    // size of the largest picture received so far (any free space before
    // one was). False before a connection has set a folder.
    bool hasRoomForPictures() const;

    static std::int32_t connectionTypeOf(const std::string& name);
    static std::tuple<std::uint32_t, std::string, std::string>
    formatNetworkAddress(const std::uint8_t* idBytes, std::uint32_t idLength);

    std::uint32_t getNetworkAddress() const;
    std::string getNetworkAddressText() const;
    std::string getMacAddressText() const;
    std::int16_t getUsbProductId() const;
    bool releaseDevice();
    SCRSDK::CrError toggleDeviceSetting();
    SCRSDK::CrError fetchAllProperties();
    SCRSDK::CrError writeProperty(const SCRSDK::CrDeviceProperty& property);
    std::int32_t printOperatingMode();

    // --- SDK notifications (on the SDK's threads) -------------------------
    void onConnected(std::uint32_t version) override;
    void onDisconnected(std::uint32_t error) override;
    void onIgnoredNoticeA() override;
    void onPropertiesChanged(std::uint32_t count, std::uint32_t* codes) override;
    void onIgnoredNoticeB() override;
    void onIgnoredNoticeC() override;
    void onDownloadComplete(const char* fileName) override;
    void onContentsTransfer(std::uint32_t notice, SCRSDK::CrContentHandle handle,
                            const char* fileName) override;
    void onWarning(std::uint32_t warning, std::int32_t param) override;
    void onError(std::uint32_t error, std::int32_t param) override;

    // --- property cache and commands --------------------------------------
    // Refreshes the given codes (count 0: every property).
    void loadProperties(std::uint32_t count = 0, const std::uint32_t* codes = nullptr);
    ValueWrite setApertureIndex(std::int32_t index);
    ValueWrite setIsoIndex(std::int32_t index);
    ValueWrite setShutterSpeedIndex(std::int32_t index);
    // The camera's answer to the write.
    SCRSDK::CrError stepFocus(std::int32_t step);
    void setFocusMagnifier(std::int32_t ratioIndex, std::int32_t dx, std::int32_t dy);

    // The shutter commands. A press the camera answers as busy (still
    // exposing or writing the previous picture) is made again until the
    // camera takes it: while the camera reports an exposure under way (for
    // at most its longest shutter time), then for at most busyMargin more,
    // and never shorter than the last exposure's time plus busyMargin;
    // `stop`, and the end of the clock's pauses, end that wait early. The
    // shutter is held and released only after a press the camera took.
    // `wake` ends the hold (and the command's other pauses) at once; the
    // shutter is then released, unless the camera has dropped the
    // connection.
    ShotResult captureImage(const StopTest& stop = {}, platform::SleepInterruption* wake = nullptr);
    // Writes Bulb, and presses only once the camera reports Bulb (at most
    // settleLimit later): otherwise the picture would take the previous
    // shutter speed. Not pressed when `stop` already holds. `pressed` is
    // called as soon as the camera has taken the press, before the hold.
    ShotResult captureBulb(std::int32_t seconds, const StopTest& stop = {},
                           platform::SleepInterruption* wake = nullptr,
                           const std::function<void()>& pressed = {});
    // A press held until the camera has shot the burst of its drive mode:
    // until it reports itself ready again (the burst's pictures written),
    // or, from a camera that reports no shooting status, `pictures`
    // pictures; asked every exposurePoll, for at most the burst's own
    // length, `pictures` x (the shutter time + burstInterval), and
    // busyMargin more. Released then: the camera ends the burst when the
    // button comes up.
    ShotResult captureLongPress(std::int32_t pictures, const StopTest& stop = {},
                                platform::SleepInterruption* wake = nullptr);
    // One burst in the drive mode at `modeIndex`, pressed only once the
    // camera reports that mode in force (after the pause before the press,
    // at most settleLimit later) and held as captureLongPress holds it.
    // notSet when the mode was refused or did not come into force (no
    // press); the drive mode is set back to single shooting in any case.
    ShotResult captureBracket(std::int32_t modeIndex, const StopTest& stop = {},
                              platform::SleepInterruption* wake = nullptr);
    // Waits until the camera reports every value written (a write that sent
    // nothing is not looked at), reading them anew every settlePoll, for at
    // most settleLimit: taken when all are in force, notSet when one is not
    // (at once for a write the camera refused), stopped when `stop` or the
    // clock's end ended the wait. For fNumber, isoSensitivity, shutterSpeed
    // and stillCaptureMode.
    ShotResult
    waitForValues(std::initializer_list<std::pair<DevicePropertyCode, ValueWrite>> writes,
                  const StopTest& stop = {});
    // What the camera last reported of its shutter (refreshed by its
    // notifications); readShootingStatus asks the camera anew (unknown when
    // it does not answer).
    ShootingStatus shootingStatus() const { return ShootingStatus(shootingStatus_.load()); }
    ShootingStatus readShootingStatus();
    // Waits until the camera no longer reports an exposure under way, for
    // at most its longest shutter time plus busyMargin; answers the time
    // waited. Asks the camera every exposurePoll.
    double waitForExposureEnd(const StopTest& stop = {});
    // Where the camera reports its focus drive, asked anew; none when it
    // does not answer.
    std::optional<std::int32_t> readFocusPosition();
    // Waits until the camera reports its focus at `position`, asking every
    // settlePoll, for at most settleLimit: taken when it is there, notSet
    // when it is not by then, stopped when `stop` or the clock's end ended
    // the wait.
    ShotResult waitForFocus(std::int64_t position, const StopTest& stop = {});
    // Pictures one press takes in the drive mode at `modeIndex` of the
    // cached list (the current mode for -1): the count of a continuous
    // bracket mode, otherwise 1.
    std::int32_t picturesPerPress(std::int32_t modeIndex = -1) const;

    // The picture count of one capture. beginPictureCount starts it: the
    // pictures of earlier presses that the camera may still report are left
    // out of it (none when the camera reports itself ready: every earlier
    // picture is written, those not reported are taken as lost).
    void beginPictureCount();
    // A press the camera took is to give `count` pictures.
    void expectPictures(std::uint64_t count);
    PictureCount picturesCounted() const;
    // Waits until the camera has reported `count` pictures of the count:
    // while it reports a shot under way (exposing, or busy writing, for at
    // most its longest shutter time), then for at most busyMargin more, and
    // never shorter than the last exposure's time plus busyMargin; answers
    // the time waited.
    double waitForPictures(std::uint64_t count, const StopTest& stop = {});
    // Pictures the camera reported so far: received by this computer
    // (onDownloadComplete), or kept only on its card because this computer
    // could not store them (onError with a file error).
    std::uint64_t picturesReceived() const { return picturesReceived_.load(); }
    std::uint64_t picturesNotStored() const { return picturesNotStored_.load(); }
    std::uint64_t picturesReported() const { return picturesReceived() + picturesNotStored(); }
    // The camera's error code for the last picture not stored; 0 before any.
    std::uint32_t lastStorageError() const { return lastStorageError_.load(); }

    // Seconds: beyond the last exposure, how long a busy camera is waited
    // for, and how often it is asked again; how long a value written is
    // waited for, and how often it is read again.
    static constexpr double busyMargin = 3.0;
    static constexpr double busyPoll = 0.1;
    static constexpr double settleLimit = 3.0;
    static constexpr double settlePoll = 0.05;
    static constexpr double exposurePoll = 0.05;
    // Seconds a camera is given between the shots of a burst beyond their
    // exposure (the camera's own interval, taken at its slowest).
    static constexpr double burstInterval = 0.5;

    // The drive-mode write (none sent when the priority key was refused or
    // the position lies outside the list; the priority key's refusal is
    // then its result).
    ValueWrite setStillCaptureMode(std::int32_t modeIndex);
    void resetStillCaptureMode();
    void enableLiveView();
    void printLiveViewStatus();
    void setLiveViewQualityLow();
    void setLiveViewQualityHigh();
    // Bytes of one JPEG live-view frame, or none.
    std::optional<QByteArray> fetchLiveViewImage();
    // "aperture_values", "aperture_current_value", "iso_values",
    // "iso_current_value", "shutter_speed_values",
    // "shutter_speed_current_value" (lists are QStringList, values QString).
    QVariantMap exposureValues();
    // "still_capture_mode_values", "current_still_capture_mode_value".
    QVariantMap stillCaptureModeValues();

    // A copy of the cache, taken under its lock.
    PropertyCache cacheSnapshot() const;

    // --- console front end: printers, choosers, operations, transfer -------
    // A text-mode front end on the same object: it prints settings, asks for
    // answers one line at a time on the input stream and writes to the
    // camera. Every answer is one line; a yes/no answer is yes only for "y";
    // a number is read from the start of the line (a line without one reads
    // as 0); -1 or any number outside a menu cancels.

    // One date folder of the last content listing: an owned copy of the SDK's
    // folder record (name bytes included) and the number of its contents.
    struct FolderEntry {
        explicit FolderEntry(const SCRSDK::CrMtpFolderInfo& source);
        ~FolderEntry();
        FolderEntry(const FolderEntry&) = delete;
        FolderEntry& operator=(const FolderEntry&) = delete;
        // The folder name up to its first zero byte.
        std::string name() const;

        SCRSDK::CrMtpFolderInfo* folder = nullptr;
        std::int32_t contentCount = 0;
    };

    // Single-line printers (each reloads the whole cache first).
    void printAperture();
    void printIso();
    void printShutterSpeed();
    void printPositionKey();
    void printExposureProgramMode();
    void printStillCaptureMode();
    void printFocusMode();
    void printFocusArea();
    void printLiveViewQuality();
    void printWhiteBalance();
    void printZoomSpeedType();
    void printNearFar();
    // Multi-line printers.
    void printMediaFormatStatus();
    // True when the custom white balance capture operation is 1.
    bool printCustomWbState();
    void printZoomState();

    // Choosers: ask for a new value from the cached list and write it.
    void chooseAperture();
    void chooseIso();
    void chooseShutterSpeed();
    void choosePositionKey();
    void chooseExposureProgramMode();
    void chooseStillCaptureMode();
    void chooseFocusMode();
    void chooseFocusArea();
    void chooseLiveViewQuality();
    void chooseWhiteBalance();
    void chooseZoomSpeedType();
    void chooseLiveViewStatus();
    void disableLiveView();
    void setLiveViewQualityIndex(std::int32_t index);
    void chooseLockState(std::uint32_t code);

    // Camera operations.
    void pressHalfway();
    void focusAndShoot();
    void captureContinuous();
    void enableNearFarMode();
    void storeOnCard();
    void saveLiveViewImage();
    void printFocusFrames();
    void placeFlexibleSpot();
    void choosePosition(std::uint32_t code);
    void formatMedia();
    void operateMovieButton();
    void pulseProperty(std::uint32_t code);
    void captureCustomWhiteBalance();
    void operateZoom();
    void choosePresetOperation();

    // Content transfer.
    void transferContents();
    void pullContentsFullSize(SCRSDK::CrContentHandle handle);
    void pullContentsReduced(SCRSDK::CrContentHandle handle);
    void saveContentsThumbnail(SCRSDK::CrContentHandle handle);

    // The last content listing: date folders in the SDK's order, and the
    // content records of all folders, folder after folder.
    std::vector<std::unique_ptr<FolderEntry>> folderList;
    std::vector<std::unique_ptr<SCRSDK::CrMtpContentsInfo>> contentsList;

protected:
    // A copy of one cache entry, taken under the cache's lock.
    template <typename T>
    CachedProperty<T> cachedEntry(CachedProperty<T> PropertyCache::*entry) const {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        return propertyCache.*entry;
    }
    // One answer line; false at the end of the input.
    bool askYes();
    // The number at the start of one answer line (0 when the line has none;
    // saturated far outside every menu when it has too many digits); none at
    // the end of the input. `line` receives the line itself.
    std::optional<std::int64_t> askNumber(std::string* line = nullptr);
    // Writes one property and prints the failure or the success text.
    bool writeReporting(std::uint32_t code, std::uint64_t value, SCRSDK::CrDataType type,
                        const char* failedText, const char* succeededText);
    // Waits on the device's clock.
    void consoleWait(double seconds);
    // The common steps of the choosers over a cached list of values.
    void chooseFromList(const std::string& name, const char* notWritableText, bool writable,
                        const std::vector<std::uint64_t>& values,
                        const std::vector<std::string>& texts, std::uint32_t code,
                        SCRSDK::CrDataType type, bool spaced = false);
    template <typename T, typename Format>
    void chooseEntry(CachedProperty<T> PropertyCache::*entry, const std::string& name,
                     const char* notWritableText, std::uint32_t code, SCRSDK::CrDataType type,
                     Format format, bool spaced = false);
    // Reports a failed download of a content.
    void reportContentError(SCRSDK::CrError result, SCRSDK::CrContentHandle handle);
    // Writes the block's image (at most bufferSize bytes) to the working
    // directory followed by the file name ("/Name.JPG") and prints that path;
    // nothing when the working directory cannot be read.
    void saveInWorkingDirectory(const char* fileName, const SCRSDK::CrImageDataBlock& block,
                                std::uint32_t bufferSize);

public:
    // --- end of console front end -------------------------------------------

    // --- members, in declaration order -------------------------------------
    PropertyCache propertyCache;
    SCRSDK::CameraObjectInfo* cameraInfo = nullptr;
    // Written by connect and releaseDevice, read by commands on any thread;
    // each command reads it once for the SDK calls that belong together.
    std::atomic<SCRSDK::CrDeviceHandle> deviceHandle{0};
    std::int32_t connectionType = 0; // 1 network, 2 USB, 0 other
    std::uint32_t networkAddress = 0;
    std::string networkAddressText;
    std::string macAddressText;
    std::int16_t usbProductId = 0;
    std::uint8_t deviceSettingToggle = 1;
    std::atomic<std::int32_t> operatingMode{1};

protected:
    // Writes text to the output stream as one piece (thread-safe).
    void print(const std::string& text);
    // Reads one answer line from the input; false at end of input.
    bool readLine(std::string& line);
    // Writes one property; answers the SDK result.
    SCRSDK::CrError writeValue(DevicePropertyCode code, std::uint64_t value,
                               SCRSDK::CrDataType type);

    mutable std::mutex cacheMutex_;
    // Where the connection stands (connected, pending, disconnecting).
    CameraConnection connection_;
    // Held while Connect runs and its handle is stored: the camera's
    // notifications of the new connection wait for it.
    std::mutex connectMutex_;
    std::mutex outMutex_;
    // Guards unusableSaveFolder_, savePath_, the handlers and callbacks_.
    mutable std::mutex eventMutex_;
    std::optional<std::string> unusableSaveFolder_;
    std::optional<std::string> savePath_;
    std::function<void()> connectionLost_;
    std::function<void(const PictureReport&)> pictureHandler_;
    // The callback object of each connection, with its handle, kept until
    // the connection has ended for good (released at the next connect after
    // that, or with the device).
    class ConnectionCallback;
    std::vector<std::unique_ptr<ConnectionCallback>> callbacks_;
    // Bytes of the largest picture received (see hasRoomForPictures).
    std::atomic<std::uint64_t> largestPicture_{0};
    std::ostream* out_;
    std::istream* in_;
    std::atomic<platform::Clock*> clock_;

private:
    // Steps shared by the drive-mode commands: PC remote priority, then the
    // drive mode at the given position of the cached list. The priority
    // key's step is false when refused; the drive mode's is the write made
    // (see setStillCaptureMode).
    bool selectPriorityKey();
    ValueWrite selectStillCaptureMode(std::int32_t modeIndex);
    // Presses, and again while the camera answers busy (see captureImage).
    ShotOutcome pressShutter(const StopTest& stop, double& waited);
    void releaseShutter();
    // Press, hold for `seconds` (none for 0 or less; `wake` ends it early),
    // release; `pressed` once the camera took the press.
    ShotResult pressAndHold(double seconds, const StopTest& stop, platform::SleepInterruption* wake,
                            const std::function<void()>& pressed = {});
    // Pauses on the device's clock; `wake` ends the pause early. The time paused.
    double pause(double seconds, platform::SleepInterruption* wake);
    // Seconds of the longest shutter time the camera offers (0 when it
    // offers none), or of the last exposure when that was longer.
    double longestExposure() const;
    // Waits while `more` holds, for at least `floor`, and while the camera
    // reports an exposure under way (or, with `whileBusy`, any shot work),
    // for at most longestExposure, and busyMargin after the last such
    // report. Reads the camera's status, then asks `more`, every `poll`.
    // Answers the time waited.
    double waitWhileShooting(const std::function<bool()>& more, double floor, double poll,
                             bool whileBusy, const StopTest& stop);
    // A picture reported: received or kept only on the card.
    void pictureReported(bool stored);
    // Tells the picture handler of a picture reported.
    void tellPictureHandler(const PictureReport& report);
    // Keeps the size of the picture received as the largest when it is
    // (a name without a folder is in the save folder).
    void notePictureSize(const std::string& fileName);
    // Releases the handles and callback objects of the connections that
    // have ended for good, the current one too when it has.
    void releaseEndedConnections();
    // The SDK handle of connection `id`; 0 for none.
    SCRSDK::CrDeviceHandle handleOf(CameraConnection::Id id) const;
    // The camera reported connection `id`, or its end (onConnected and
    // onDisconnected, for the connection they come for).
    void connectionReported(CameraConnection::Id id);
    void connectionEnded(CameraConnection::Id id);
    // The stop test, or the clock's pauses ended for good.
    static bool stopped(const StopTest& stop, const platform::Clock& clock);
    // Writes the value at `index` of the entry's cached list; nothing when
    // the index lies outside it.
    template <typename T>
    ValueWrite writeListValue(CachedProperty<T> PropertyCache::*entry, DevicePropertyCode code,
                              SCRSDK::CrDataType type, std::int32_t index);
    // The cached current value of fNumber, isoSensitivity, shutterSpeed or
    // stillCaptureMode.
    std::optional<std::uint64_t> cachedSettingValue(DevicePropertyCode code) const;
    // Asks the camera for `codes` every settlePoll until `inForce` holds,
    // for at most settleLimit (see waitForValues).
    ShotResult settle(const std::vector<std::uint32_t>& codes, const std::function<bool()>& inForce,
                      const StopTest& stop);
    // Holds a press the camera took (see captureLongPress); the time held.
    double holdBurst(std::int32_t pictures, std::uint64_t target,
                     platform::SleepInterruption* wake);
    // The pictures reported so far, and the pictures the presses so far are
    // to give (the larger): where the pictures of a new press begin.
    std::uint64_t picturesBefore() const;

    std::atomic<std::uint64_t> picturesReceived_{0};
    std::atomic<std::uint64_t> picturesNotStored_{0};
    // See beginPictureCount; under picturesMutex_. Pictures the presses
    // taken so far meant (expectPictures), pictures reported so far, the
    // reports that belong to presses before the count began, and the count.
    mutable std::mutex picturesMutex_;
    std::uint64_t picturesExpected_ = 0;
    std::uint64_t picturesSeen_ = 0;
    std::uint64_t countFrom_ = 0;
    PictureCount counted_;
    std::atomic<std::int32_t> shootingStatus_{std::int32_t(ShootingStatus::unknown)};
    // The focus position last reported; kNoFocusPosition when unknown.
    static constexpr std::int64_t kNoFocusPosition = INT64_MIN;
    std::atomic<std::int64_t> focusPosition_{kNoFocusPosition};
    std::atomic<std::uint32_t> lastStorageError_{0};
    // Shutter time in seconds of the last press the camera took (0 for Bulb,
    // whose exposure ends at the release).
    std::atomic<double> lastExposure_{0};
    std::string modelText() const;
};

} // namespace cli
