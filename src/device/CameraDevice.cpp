#include "device/CameraDevice.h"

#include "device/ConsoleText.h"
#include "device/PropertyText.h"
#include "device/SdkErrors.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace cli {

namespace {

// Lower-case hexadecimal without leading zeros, whatever the locale.
std::string hex(std::uint64_t value) {
    return consoleHex(value);
}

std::string hex32(std::int32_t value) {
    return hex(static_cast<std::uint32_t>(value));
}

const char* orEmpty(const char* text) {
    return text ? text : "";
}

// Largest live-view frame buffer the device accepts from the SDK.
constexpr std::uint32_t kMaxLiveViewBuffer = 64u * 1024u * 1024u;

constexpr double kCapturePause = 0.035;
constexpr double kLongPressPause = 1.0;
constexpr double kBracketPause = 1.0;

// Seconds of a shutter-speed value (numerator in the upper 16 bits,
// denominator in the lower ones); 0 for Bulb.
double shutterSeconds(std::uint32_t value) {
    const std::uint32_t denominator = value & 0xFFFF;
    return denominator == 0 ? 0.0 : double(value >> 16) / double(denominator);
}

// Whole little-endian elements of width sizeof(T) in a packed value block.
template <typename T> std::vector<T> unpackValues(const std::uint8_t* bytes, std::uint32_t size) {
    std::vector<T> values;
    if (!bytes) {
        return values;
    }
    const std::size_t count = size / sizeof(T);
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t value = 0;
        for (std::size_t b = 0; b < sizeof(T); ++b) {
            value |= static_cast<std::uint64_t>(bytes[i * sizeof(T) + b]) << (8 * b);
        }
        values.push_back(static_cast<T>(value));
    }
    return values;
}

// How a refresh treats an entry's list of possible values.
enum class ListRule {
    none,       // the entry keeps no list
    keepIfNone, // replaced unless the camera offers no values
    keepIfSame, // replaced unless the number of values is unchanged
};

template <typename T>
void refreshEntry(CachedProperty<T>& entry, const SCRSDK::CrDeviceProperty& property,
                  bool hasCurrent, ListRule rule) {
    entry.writable = property.IsSetEnableCurrentValue();
    if (hasCurrent) {
        entry.current = static_cast<T>(property.GetCurrentValue());
    }
    if (rule == ListRule::none) {
        return;
    }
    std::vector<T> values = unpackValues<T>(property.GetValues(), property.GetValueSize());
    const bool replace =
        rule == ListRule::keepIfNone ? !values.empty() : values.size() != entry.possible.size();
    if (replace) {
        entry.possible = std::move(values);
    }
}

// Pictures one press takes in a drive mode: the count of a continuous
// bracket ("CrDrive_Continuous_Bracket_03Ev_5pics"), otherwise 1.
std::int32_t picturesOfMode(std::uint32_t mode) {
    static constexpr std::string_view prefix = "CrDrive_Continuous_Bracket_";
    static constexpr std::string_view suffix = "pics";
    const std::string name = formatStillCaptureMode(mode);
    const std::string_view text(name);
    if (!text.starts_with(prefix) || !text.ends_with(suffix)) {
        return 1;
    }
    const std::string_view head = text.substr(0, text.size() - suffix.size());
    const std::string_view count = head.substr(head.find_last_of('_') + 1);
    std::int32_t pictures = 1;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), pictures);
    return error == std::errc() && end == count.data() + count.size() && pictures > 0 ? pictures
                                                                                      : 1;
}

template <typename T> std::optional<T> valueAt(const CachedProperty<T>& entry, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= entry.possible.size()) {
        return std::nullopt;
    }
    return entry.possible[static_cast<std::size_t>(index)];
}

QString toQString(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename T, typename Format>
QStringList textList(const std::vector<T>& values, Format format) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(values.size()));
    for (const T value : values) {
        list.append(toQString(format(value)));
    }
    return list;
}

} // namespace

// --- construction -------------------------------------------------------------

CameraDevice::CameraDevice(const SCRSDK::CameraObjectInfo* info)
    : out_(&std::cout), in_(&std::cin), clock_(&platform::realClock()) {
    if (!info) {
        return;
    }
    cameraInfo = SCRSDK::CreateCameraObjectInfo(
        info->GetName(), info->GetModel(), info->GetUsbPid(), info->GetIdType(), info->GetIdSize(),
        info->GetId(), info->GetConnectionTypeName(), info->GetAdaptorName(),
        info->GetPairingNecessity());
    if (!cameraInfo) {
        return;
    }
    connectionType = connectionTypeOf(orEmpty(cameraInfo->GetConnectionTypeName()));
    if (connectionType == 1) {
        std::tie(networkAddress, networkAddressText, macAddressText) =
            formatNetworkAddress(cameraInfo->GetId(), cameraInfo->GetIdSize());
    } else if (connectionType == 2) {
        usbProductId = cameraInfo->GetUsbPid();
    }
}

CameraDevice::~CameraDevice() {
    if (const SCRSDK::CrDeviceHandle device = deviceHandle.exchange(0); device != 0) {
        SCRSDK::ReleaseDevice(device);
    }
    if (cameraInfo) {
        cameraInfo->Release();
        cameraInfo = nullptr;
    }
}

void CameraDevice::setOutput(std::ostream& out) {
    std::lock_guard lock(outMutex_);
    out_ = &out;
}

void CameraDevice::setInput(std::istream& in) {
    in_ = &in;
}

void CameraDevice::setClock(platform::Clock& clock) {
    clock_.store(&clock);
}

void CameraDevice::print(const std::string& text) {
    std::lock_guard lock(outMutex_);
    *out_ << text;
    out_->flush();
}

bool CameraDevice::readLine(std::string& line) {
    return static_cast<bool>(std::getline(*in_, line));
}

std::string CameraDevice::modelText() const {
    return cameraInfo ? orEmpty(cameraInfo->GetModel()) : "";
}

// --- connection -----------------------------------------------------------------

std::int32_t CameraDevice::connectionTypeOf(const std::string& name) {
    if (name == "IP") {
        return 1;
    }
    if (name == "USB") {
        return 2;
    }
    return 0;
}

std::tuple<std::uint32_t, std::string, std::string>
CameraDevice::formatNetworkAddress(const std::uint8_t* idBytes, std::uint32_t idLength) {
    // Bytes the id does not hold read as 0.
    auto byteAt = [&](std::uint32_t index) -> std::uint8_t {
        return idBytes && index < idLength ? idBytes[index] : 0;
    };
    const std::uint32_t address =
        static_cast<std::uint32_t>(byteAt(4)) | static_cast<std::uint32_t>(byteAt(5)) << 8 |
        static_cast<std::uint32_t>(byteAt(6)) << 16 | static_cast<std::uint32_t>(byteAt(7)) << 24;
    char addressText[32];
    std::snprintf(addressText, sizeof addressText, "%d.%d.%d.%d", address & 0xFF,
                  (address >> 8) & 0xFF, (address >> 16) & 0xFF, (address >> 24) & 0xFF);
    char macText[32];
    std::snprintf(macText, sizeof macText, "%02X:%02X:%02X:%02X:%02X:%02X", byteAt(520),
                  byteAt(521), byteAt(522), byteAt(523), byteAt(524), byteAt(525));
    return {address, addressText, macText};
}

std::string CameraDevice::idText() const {
    if (connectionType == 1) {
        return macAddressText;
    }
    if (!cameraInfo || !cameraInfo->GetId()) {
        return {};
    }
    const auto* id = reinterpret_cast<const char*>(cameraInfo->GetId());
    // NUL-terminated, but never beyond the id's own length.
    const std::size_t length = ::strnlen(id, cameraInfo->GetIdSize());
    return std::string(id, length);
}

bool CameraDevice::connect(std::int32_t mode) {
    disconnectRequested = 0;
    SCRSDK::CrError result = 0;
    {
        // Notifications that come before the handle is stored wait for it;
        // so does the report of this connection.
        std::lock_guard lock(connectMutex_);
        // The handle of an earlier connection that has ended for good is
        // released before a new one takes its place. One whose end the
        // camera has still to report is kept: that report still comes
        // through it.
        if (connection_.isIdle()) {
            if (const SCRSDK::CrDeviceHandle ended = deviceHandle.exchange(0); ended != 0) {
                SCRSDK::ReleaseDevice(ended);
            }
        }
        SCRSDK::CrDeviceHandle device = deviceHandle.load();
        result = SCRSDK::Connect(cameraInfo, this, &device, static_cast<std::uint32_t>(mode));
        deviceHandle.store(device);
        if (result == 0) {
            connection_.connectAccepted();
        }
    }
    if (result == 0) {
        setSavePath();
        return true;
    }
    print("\nFailed to connect : 0x" + hex32(result) + ". " + modelText() + " (" + idText() +
          ")\n");
    return false;
}

void CameraDevice::setSavePath() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    if (error) {
        print("Failed to set save path.\n");
        std::lock_guard lock(eventMutex_);
        unusableSaveFolder_ = std::string();
        return;
    }
    const std::string path = directory.string();
    const bool given = SCRSDK::SetSaveInfo(deviceHandle.load(), path.c_str(), "", -1) == 0;
    if (!given) {
        print("Failed to set save path.\n");
    }
    // Pictures are written into the folder by this process.
    const bool writable = ::access(path.c_str(), W_OK | X_OK) == 0;
    std::lock_guard lock(eventMutex_);
    unusableSaveFolder_ = given && writable ? std::nullopt : std::optional<std::string>(path);
}

std::optional<std::string> CameraDevice::unusableSaveFolder() const {
    std::lock_guard lock(eventMutex_);
    return unusableSaveFolder_;
}

void CameraDevice::setConnectionLostHandler(std::function<void()> handler) {
    std::lock_guard lock(eventMutex_);
    connectionLost_ = std::move(handler);
}

bool CameraDevice::disconnect() {
    disconnectRequested = 1;
    switch (connection_.disconnectAsked()) {
    case CameraConnection::Disconnect::underWay:
        return true;
    case CameraConnection::Disconnect::deferred:
        print("Connection not reported yet: disconnecting " + modelText() + " (" + idText() +
              ") once it is\n");
        return true;
    case CameraConnection::Disconnect::now:
        break;
    }
    if (SCRSDK::Disconnect(deviceHandle.load()) != 0) {
        print("Disconnect failed to initialize.\n");
        connection_.disconnectFailed();
        return false;
    }
    return true;
}

std::uint32_t CameraDevice::getNetworkAddress() const {
    return connectionType == 1 ? networkAddress : 0;
}

std::string CameraDevice::getNetworkAddressText() const {
    return connectionType == 1 ? networkAddressText : "N/A";
}

std::string CameraDevice::getMacAddressText() const {
    return connectionType == 1 ? macAddressText : "N/A";
}

std::int16_t CameraDevice::getUsbProductId() const {
    return connectionType == 2 ? usbProductId : 0;
}

bool CameraDevice::releaseDevice() {
    print("Release camera...\n");
    // The handle is cleared first: a call made meanwhile on another thread
    // gets no handle rather than a released one.
    const SCRSDK::CrError result = SCRSDK::ReleaseDevice(deviceHandle.exchange(0));
    if (result != 0) {
        print("Finalize device failed to initialize.\n");
    }
    return true;
}

SCRSDK::CrError CameraDevice::toggleDeviceSetting() {
    deviceSettingToggle = deviceSettingToggle == 1 ? 0 : 1;
    return SCRSDK::SetDeviceSetting(deviceHandle.load(), 0, deviceSettingToggle);
}

SCRSDK::CrError CameraDevice::fetchAllProperties() {
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    SCRSDK::CrDeviceProperty* properties = nullptr;
    std::int32_t count = 0;
    const SCRSDK::CrError result = SCRSDK::GetDeviceProperties(device, &properties, &count);
    if (properties) {
        SCRSDK::ReleaseDeviceProperties(device, properties);
    }
    return result;
}

SCRSDK::CrError CameraDevice::writeProperty(const SCRSDK::CrDeviceProperty& property) {
    SCRSDK::SetDeviceProperty(deviceHandle.load(), &property);
    return 0;
}

std::int32_t CameraDevice::printOperatingMode() {
    loadProperties();
    const std::int32_t mode = operatingMode.load();
    print(mode == 1 ? "Contets Transfer Mode\n" : "Remote Control Mode\n");
    return mode;
}

// --- notifications --------------------------------------------------------------

void CameraDevice::onConnected(std::uint32_t) {
    {
        // The connect call has taken note of the connection first.
        std::lock_guard wait(connectMutex_);
    }
    const bool disconnectNow = connection_.connectionReported();
    print("Connected to " + modelText() + " (" + idText() + ")\n");
    // A disconnect was asked for before the camera got here.
    if (disconnectNow && SCRSDK::Disconnect(deviceHandle.load()) != 0) {
        print("Disconnect failed to initialize.\n");
        connection_.disconnectFailed();
    }
}

void CameraDevice::onDisconnected(std::uint32_t) {
    const bool earlier = !connection_.endReported();
    // The end of an earlier connection was asked for.
    const bool requested = earlier || disconnectRequested.load() != 0;
    std::string text = "Disconnected from " + modelText() + " (" + idText() + ")\n";
    if (!requested && operatingMode.load() == 1) {
        text += "Please input '0' to return to the TOP-MENU\n";
    }
    print(text);
    if (!requested) {
        std::function<void()> handler;
        {
            std::lock_guard lock(eventMutex_);
            handler = connectionLost_;
        }
        if (handler) {
            handler();
        }
    }
}

void CameraDevice::onIgnoredNoticeA() {}

void CameraDevice::onPropertiesChanged(std::uint32_t count, std::uint32_t* codes) {
    {
        // A notification of a connection still being made waits for its handle.
        std::lock_guard wait(connectMutex_);
    }
    loadProperties(count, codes);
}

void CameraDevice::onIgnoredNoticeB() {}

void CameraDevice::onIgnoredNoticeC() {
    std::lock_guard lock(outMutex_);
    *out_ << std::dec;
}

void CameraDevice::onDownloadComplete(const char* fileName) {
    ++picturesReceived_;
    pictureReported(true);
    print("Complete download. File: " + consoleName(orEmpty(fileName)) + "\n");
}

void CameraDevice::onContentsTransfer(std::uint32_t notice, SCRSDK::CrContentHandle handle,
                                      const char* fileName) {
    if (notice == SCRSDK::CrNotify_ContentsTransfer_Start) {
        print("[START] Contents Handle: 0x " + hex(handle) + "\n");
        return;
    }
    if (notice == SCRSDK::CrNotify_ContentsTransfer_Complete) {
        print("[COMPLETE] Contents Handle: 0x" + hex(handle) +
              ", File: " + consoleName(orEmpty(fileName)) + "\n");
        return;
    }
    const std::string text = sdkErrorText(static_cast<std::int32_t>(notice));
    if (!text.empty()) {
        print("[-] Content transfer failure. handle: 0x" + hex(handle) + "\n    -> " + text + "\n");
    } else {
        print("[-] Content transfer failure. 0x" + hex(notice) + ", handle: 0x" + hex(handle) +
              "\n");
    }
}

void CameraDevice::onWarning(std::uint32_t warning, std::int32_t) {
    switch (warning) {
    case SCRSDK::CrWarning_ContentsTransfer_Unavailable1:
    case SCRSDK::CrWarning_ContentsTransfer_Unavailable2:
    case SCRSDK::CrWarning_ContentsTransfer_Unavailable3:
        print("\nThe camera is in a condition where it cannot transfer content.\n\n"
              "Please input '0' to return to the TOP-MENU and connect again.\n");
        break;
    case SCRSDK::CrWarning_ContentsTransfer_Canceled:
        print("\nContent transfer mode canceled.\n"
              "If you want to continue content transfer, input '0' to return to the TOP-MENU "
              "and connect again.\n\n");
        break;
    case SCRSDK::CrWarning_Connect_Reconnecting:
        print("Device Disconnected. Reconnecting... " + modelText() + " (" + idText() + ")\n");
        break;
    default:
        break;
    }
}

void CameraDevice::onError(std::uint32_t error, std::int32_t) {
    // A file error: this computer could not store a picture, which the
    // camera keeps on its card.
    if ((error & 0xFF00u) == 0x8100u) {
        lastStorageError_ = error;
        ++picturesNotStored_;
        pictureReported(false);
    }
    const std::string text = sdkErrorText(static_cast<std::int32_t>(error));
    if (text.empty()) {
        return;
    }
    std::string lines = "\n" + text + "\n" + modelText() + " (" + idText() + ")\n";
    if (error == SCRSDK::CrError_Connect_Disconnected) {
        // no hint
    } else if (error == SCRSDK::CrError_Connect_TimeOut) {
        lines += "Please input '0' after Connect camera\n";
    } else {
        lines += "Please input '0' to return to the TOP-MENU\n";
    }
    print(lines);
}

// --- property cache ---------------------------------------------------------------

void CameraDevice::loadProperties(std::uint32_t count, const std::uint32_t* codes) {
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    std::lock_guard lock(cacheMutex_);
    PropertyCache& c = propertyCache;
    c.mediaSlot1QuickFormatEnableStatus.writable = false;
    c.mediaSlot2QuickFormatEnableStatus.writable = false;

    SCRSDK::CrDeviceProperty* properties = nullptr;
    std::int32_t propertyCount = 0;
    const SCRSDK::CrError result =
        count > 0
            ? SCRSDK::GetSelectDeviceProperties(device, count, codes, &properties, &propertyCount)
            : SCRSDK::GetDeviceProperties(device, &properties, &propertyCount);
    if (result != 0) {
        print("Failed to get device properties.\n");
        return;
    }
    if (!properties) {
        return;
    }

    using enum ListRule;
    for (std::int32_t i = 0; i < propertyCount; ++i) {
        const SCRSDK::CrDeviceProperty& p = properties[i];
        switch (static_cast<DevicePropertyCode>(p.GetCode())) {
        case DevicePropertyCode::operatingMode:
            refreshEntry(c.operatingMode, p, true, none);
            operatingMode = static_cast<std::int32_t>(c.operatingMode.current);
            break;
        case DevicePropertyCode::fNumber:
            refreshEntry(c.fNumber, p, true, keepIfNone);
            break;
        case DevicePropertyCode::isoSensitivity:
            refreshEntry(c.isoSensitivity, p, true, keepIfNone);
            break;
        case DevicePropertyCode::shutterSpeed:
            refreshEntry(c.shutterSpeed, p, true, keepIfNone);
            break;
        case DevicePropertyCode::positionKeySetting:
            refreshEntry(c.positionKeySetting, p, true, keepIfSame);
            break;
        case DevicePropertyCode::exposureProgramMode:
            refreshEntry(c.exposureProgramMode, p, true, keepIfNone);
            break;
        case DevicePropertyCode::stillCaptureMode:
            refreshEntry(c.stillCaptureMode, p, true, keepIfNone);
            break;
        case DevicePropertyCode::focusMode:
            refreshEntry(c.focusMode, p, true, keepIfNone);
            break;
        case DevicePropertyCode::focusArea:
            refreshEntry(c.focusArea, p, true, keepIfNone);
            break;
        case DevicePropertyCode::liveViewImageQuality:
            refreshEntry(c.liveViewImageQuality, p, true, keepIfNone);
            break;
        case DevicePropertyCode::liveViewStatus:
            refreshEntry(c.liveViewStatus, p, true, none);
            break;
        case DevicePropertyCode::mediaSlot1FullFormatEnableStatus:
            refreshEntry(c.mediaSlot1FullFormatEnableStatus, p, true, keepIfSame);
            break;
        case DevicePropertyCode::mediaSlot2FullFormatEnableStatus:
            refreshEntry(c.mediaSlot2FullFormatEnableStatus, p, true, keepIfSame);
            break;
        case DevicePropertyCode::mediaSlot1QuickFormatEnableStatus:
            refreshEntry(c.mediaSlot1QuickFormatEnableStatus, p, true, keepIfSame);
            break;
        case DevicePropertyCode::mediaSlot2QuickFormatEnableStatus:
            refreshEntry(c.mediaSlot2QuickFormatEnableStatus, p, true, keepIfSame);
            break;
        case DevicePropertyCode::whiteBalance:
            refreshEntry(c.whiteBalance, p, true, keepIfNone);
            break;
        case DevicePropertyCode::customWbStandbyOperation:
            refreshEntry(c.customWbStandbyOperation, p, true, keepIfSame);
            break;
        case DevicePropertyCode::customWbStandbyCancelOperation:
            refreshEntry(c.customWbStandbyCancelOperation, p, true, keepIfSame);
            break;
        case DevicePropertyCode::customWbCaptureOperation:
            refreshEntry(c.customWbCaptureOperation, p, true, keepIfNone);
            break;
        case DevicePropertyCode::customWbExecutionState:
            refreshEntry(c.customWbExecutionState, p, true, keepIfSame);
            break;
        case DevicePropertyCode::zoomOperationStatus:
            refreshEntry(c.zoomOperationStatus, p, true, keepIfSame);
            break;
        case DevicePropertyCode::zoomSettingType:
            refreshEntry(c.zoomSettingType, p, true, keepIfNone);
            break;
        case DevicePropertyCode::zoomTypeStatus:
            refreshEntry(c.zoomTypeStatus, p, true, keepIfSame);
            break;
        case DevicePropertyCode::zoomOperation:
            refreshEntry(c.zoomOperation, p, true, keepIfSame);
            break;
        case DevicePropertyCode::zoomSpeedRange:
            refreshEntry(c.zoomSpeedRange, p, false, keepIfNone);
            break;
        case DevicePropertyCode::zoomAndFocusPresetSave:
            refreshEntry(c.zoomAndFocusPresetSave, p, false, keepIfNone);
            break;
        case DevicePropertyCode::zoomAndFocusPresetLoad:
            refreshEntry(c.zoomAndFocusPresetLoad, p, false, keepIfNone);
            break;
        case DevicePropertyCode::zoomSpeedType:
            refreshEntry(c.zoomSpeedType, p, true, keepIfNone);
            break;
        case DevicePropertyCode::nearFar:
            refreshEntry(c.nearFar, p, true, keepIfNone);
            break;
        case DevicePropertyCode::shootingStatus:
            shootingStatus_ = static_cast<std::int32_t>(p.GetCurrentValue() & 0xFF);
            break;
        default:
            break;
        }
    }
    SCRSDK::ReleaseDeviceProperties(device, properties);
}

PropertyCache CameraDevice::cacheSnapshot() const {
    std::lock_guard lock(cacheMutex_);
    return propertyCache;
}

QVariantMap CameraDevice::exposureValues() {
    loadProperties();
    std::lock_guard lock(cacheMutex_);
    const PropertyCache& c = propertyCache;
    QVariantMap values;
    values.insert("aperture_values", textList(c.fNumber.possible, formatFNumber));
    values.insert("aperture_current_value", toQString(formatFNumber(c.fNumber.current)));
    values.insert("iso_values", textList(c.isoSensitivity.possible, formatIso));
    values.insert("iso_current_value", toQString(formatIso(c.isoSensitivity.current)));
    values.insert("shutter_speed_values", textList(c.shutterSpeed.possible, formatShutterSpeed));
    values.insert("shutter_speed_current_value",
                  toQString(formatShutterSpeed(c.shutterSpeed.current)));
    return values;
}

QVariantMap CameraDevice::stillCaptureModeValues() {
    loadProperties();
    std::lock_guard lock(cacheMutex_);
    const PropertyCache& c = propertyCache;
    QVariantMap values;
    values.insert("still_capture_mode_values",
                  textList(c.stillCaptureMode.possible, formatStillCaptureMode));
    values.insert("current_still_capture_mode_value",
                  toQString(formatStillCaptureMode(c.stillCaptureMode.current)));
    return values;
}

// --- commands ---------------------------------------------------------------------

SCRSDK::CrError CameraDevice::writeValue(DevicePropertyCode code, std::uint64_t value,
                                         SCRSDK::CrDataType type) {
    SCRSDK::CrDeviceProperty property;
    property.SetCode(static_cast<std::uint32_t>(code));
    property.SetCurrentValue(value);
    property.SetValueType(type);
    return SCRSDK::SetDeviceProperty(deviceHandle.load(), &property);
}

bool CameraDevice::stopped(const StopTest& stop, const platform::Clock& clock) {
    return clock.isInterrupted() || (stop && stop());
}

double CameraDevice::longestExposure() const {
    double longest = lastExposure_.load();
    std::lock_guard lock(cacheMutex_);
    for (const std::uint32_t value : propertyCache.shutterSpeed.possible) {
        longest = std::max(longest, shutterSeconds(value));
    }
    return longest;
}

double CameraDevice::waitWhileShooting(const std::function<bool()>& more, double floor, double poll,
                                       bool whileBusy, const StopTest& stop) {
    platform::Clock& clock = *clock_.load();
    const double start = clock.now();
    // However long the camera says it works, not beyond its longest
    // shutter time and the margin after it.
    const double cap = start + std::max(floor, longestExposure() + busyMargin);
    double end = start + floor;
    for (;;) {
        const ShootingStatus status = readShootingStatus();
        if (!more()) {
            break;
        }
        const double now = clock.now();
        if (status == ShootingStatus::exposing || (whileBusy && status == ShootingStatus::busy)) {
            end = std::max(end, std::min(cap, now + busyMargin));
        }
        if (now >= end || stopped(stop, clock)) {
            break;
        }
        clock.sleep(poll);
        if (stopped(stop, clock)) {
            break;
        }
    }
    return clock.now() - start;
}

ShotOutcome CameraDevice::pressShutter(const StopTest& stop, double& waited) {
    ShotOutcome outcome = ShotOutcome::busy;
    // Presses; true when the camera answered busy.
    const auto pressedBusy = [&] {
        const SCRSDK::CrError result = SCRSDK::SendCommand(deviceHandle.load(), 0, 1);
        if (result == 0) {
            const std::uint32_t shutter = cachedEntry(&PropertyCache::shutterSpeed).current;
            lastExposure_ = shutterSeconds(shutter);
            outcome = ShotOutcome::taken;
            return false;
        }
        if (result != SCRSDK::CrError_Adaptor_DeviceBusy) {
            outcome = ShotOutcome::refused;
            return false;
        }
        return true;
    };
    // The exposure the camera may still be busy with, and its picture.
    waited =
        waitWhileShooting(pressedBusy, lastExposure_.load() + busyMargin, busyPoll, false, stop);
    if (outcome == ShotOutcome::busy && stopped(stop, *clock_.load())) {
        outcome = ShotOutcome::stopped;
    }
    return outcome;
}

void CameraDevice::releaseShutter() {
    SCRSDK::SendCommand(deviceHandle.load(), 0, 0);
}

double CameraDevice::pause(double seconds, platform::SleepInterruption* wake) {
    platform::Clock& clock = *clock_.load();
    const double start = clock.now();
    bool whole = true;
    if (wake) {
        whole = clock.interruptibleSleep(seconds, *wake);
    } else {
        clock.sleep(seconds);
        whole = !clock.isInterrupted();
    }
    const double asked = platform::Clock::pauseLength(seconds);
    // As asked, however late the wake-up; as long as it lasted when it was ended early.
    return whole ? asked : std::min(clock.now() - start, asked);
}

ShotResult CameraDevice::pressAndHold(double seconds, const StopTest& stop,
                                      platform::SleepInterruption* wake,
                                      const std::function<void()>& pressed) {
    ShotResult shot;
    shot.outcome = pressShutter(stop, shot.waited);
    if (shot.outcome != ShotOutcome::taken) {
        return shot;
    }
    if (pressed) {
        pressed();
    }
    if (seconds > 0) {
        shot.paused = pause(seconds, wake);
    }
    // A camera that dropped the connection has nothing to release.
    if (isConnected()) {
        releaseShutter();
    }
    return shot;
}

std::optional<std::uint64_t> CameraDevice::cachedExposureValue(DevicePropertyCode code) const {
    std::lock_guard lock(cacheMutex_);
    switch (code) {
    case DevicePropertyCode::fNumber:
        return propertyCache.fNumber.current;
    case DevicePropertyCode::isoSensitivity:
        return propertyCache.isoSensitivity.current;
    case DevicePropertyCode::shutterSpeed:
        return propertyCache.shutterSpeed.current;
    default:
        return std::nullopt;
    }
}

ShotResult
CameraDevice::waitForValues(std::initializer_list<std::pair<DevicePropertyCode, ValueWrite>> writes,
                            const StopTest& stop) {
    ShotResult shot;
    std::vector<std::uint32_t> codes;
    for (const auto& [code, write] : writes) {
        if (!write.value) {
            continue;
        }
        if (write.result != 0) {
            shot.outcome = ShotOutcome::notSet; // the camera keeps its value
            return shot;
        }
        codes.push_back(static_cast<std::uint32_t>(code));
    }
    if (codes.empty()) {
        return shot;
    }
    platform::Clock& clock = *clock_.load();
    const double start = clock.now();
    for (;;) {
        loadProperties(static_cast<std::uint32_t>(codes.size()), codes.data());
        const bool inForce = std::all_of(writes.begin(), writes.end(), [this](const auto& w) {
            return !w.second.value || cachedExposureValue(w.first) == w.second.value;
        });
        if (inForce) {
            break;
        }
        if (clock.now() - start >= settleLimit) {
            shot.outcome = ShotOutcome::notSet;
            break;
        }
        if (stopped(stop, clock)) {
            shot.outcome = ShotOutcome::stopped;
            break;
        }
        clock.sleep(settlePoll);
    }
    shot.waited = clock.now() - start;
    return shot;
}

void CameraDevice::pictureReported(bool stored) {
    std::lock_guard lock(picturesMutex_);
    // Reports come in the order of the presses.
    if (++picturesSeen_ <= countFrom_) {
        return;
    }
    ++(stored ? counted_.received : counted_.notStored);
}

void CameraDevice::expectPictures(std::uint64_t count) {
    std::lock_guard lock(picturesMutex_);
    picturesExpected_ += count;
}

void CameraDevice::beginPictureCount() {
    // A camera that has written every picture sends no more of them.
    const ShootingStatus status = readShootingStatus();
    const bool ready = status == ShootingStatus::ready || status == ShootingStatus::unknown;
    std::lock_guard lock(picturesMutex_);
    if (ready) {
        picturesExpected_ = picturesSeen_;
    }
    countFrom_ = std::max(picturesSeen_, picturesExpected_);
    counted_ = {};
}

PictureCount CameraDevice::picturesCounted() const {
    std::lock_guard lock(picturesMutex_);
    return counted_;
}

double CameraDevice::waitForPictures(std::uint64_t count, const StopTest& stop) {
    return waitWhileShooting([&] { return picturesCounted().total() < count; },
                             lastExposure_.load() + busyMargin, busyPoll, true, stop);
}

ShootingStatus CameraDevice::readShootingStatus() {
    const auto code = static_cast<std::uint32_t>(DevicePropertyCode::shootingStatus);
    // Unknown unless the camera answers now: an earlier answer may be long out of date.
    shootingStatus_ = std::int32_t(ShootingStatus::unknown);
    loadProperties(1, &code);
    return shootingStatus();
}

double CameraDevice::waitForExposureEnd(const StopTest& stop) {
    return waitWhileShooting([this] { return shootingStatus() == ShootingStatus::exposing; }, 0,
                             exposurePoll, false, stop);
}

std::int32_t CameraDevice::picturesPerPress(std::int32_t modeIndex) const {
    const CachedProperty<std::uint32_t> mode = cachedEntry(&PropertyCache::stillCaptureMode);
    if (modeIndex < 0) {
        return picturesOfMode(mode.current);
    }
    const std::optional<std::uint32_t> value = valueAt(mode, modeIndex);
    return value ? picturesOfMode(*value) : 1;
}

template <typename T>
ValueWrite CameraDevice::writeListValue(CachedProperty<T> PropertyCache::*entry,
                                        DevicePropertyCode code, SCRSDK::CrDataType type,
                                        std::int32_t index) {
    ValueWrite write;
    if (const std::optional<T> value = valueAt(cachedEntry(entry), index)) {
        write.value = *value;
        write.result = writeValue(code, *value, type);
    }
    return write;
}

ValueWrite CameraDevice::setApertureIndex(std::int32_t index) {
    return writeListValue(&PropertyCache::fNumber, DevicePropertyCode::fNumber,
                          SCRSDK::CrDataType_Int16, index);
}

ValueWrite CameraDevice::setIsoIndex(std::int32_t index) {
    return writeListValue(&PropertyCache::isoSensitivity, DevicePropertyCode::isoSensitivity,
                          SCRSDK::CrDataType_Int32, index);
}

ValueWrite CameraDevice::setShutterSpeedIndex(std::int32_t index) {
    return writeListValue(&PropertyCache::shutterSpeed, DevicePropertyCode::shutterSpeed,
                          SCRSDK::CrDataType_Int32, index);
}

SCRSDK::CrError CameraDevice::stepFocus(std::int32_t step) {
    return writeValue(DevicePropertyCode::nearFar,
                      static_cast<std::uint64_t>(static_cast<std::int64_t>(step)),
                      SCRSDK::CrDataType_Int32);
}

void CameraDevice::setFocusMagnifier(std::int32_t ratioIndex, std::int32_t dx, std::int32_t dy) {
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    SCRSDK::CrDeviceProperty* properties = nullptr;
    std::int32_t count = 0;
    if (SCRSDK::GetDeviceProperties(device, &properties, &count) != 0) {
        print("GetDeviceProperties FAILED\n");
        return;
    }
    bool found = false;
    std::uint64_t current = 0;
    std::vector<std::uint64_t> possible;
    if (properties) {
        for (std::int32_t i = 0; i < count; ++i) {
            const SCRSDK::CrDeviceProperty& p = properties[i];
            if (p.GetCode() == static_cast<std::uint32_t>(DevicePropertyCode::focusMagnifier)) {
                found = true;
                current = p.GetCurrentValue();
                possible = unpackValues<std::uint64_t>(p.GetValues(), p.GetValueSize());
                break;
            }
        }
        SCRSDK::ReleaseDeviceProperties(device, properties);
    }
    if (!found) {
        return;
    }

    SCRSDK::CrLiveViewProperty* liveView = nullptr;
    std::int32_t liveViewCount = 0;
    const SCRSDK::CrError result = SCRSDK::GetLiveViewProperties(device, &liveView, &liveViewCount);
    if (liveView) {
        SCRSDK::ReleaseLiveViewProperties(device, liveView);
    }
    if (result != 0) {
        print("GetLiveViewProperties FAILED\n");
        return;
    }

    std::uint64_t ratioSource = current;
    if (ratioIndex >= 0) {
        if (static_cast<std::size_t>(ratioIndex) >= possible.size()) {
            return;
        }
        ratioSource = possible[static_cast<std::size_t>(ratioIndex)];
    }
    const std::uint64_t ratio = ratioSource >> 32;
    const auto x = static_cast<std::uint16_t>(static_cast<std::uint32_t>(current >> 16) -
                                              static_cast<std::uint32_t>(dx));
    const auto y = static_cast<std::uint16_t>(static_cast<std::uint32_t>(current) -
                                              static_cast<std::uint32_t>(dy));
    const std::uint64_t value = ratio << 32 | static_cast<std::uint64_t>(x) << 16 | y;
    writeValue(DevicePropertyCode::focusMagnifier, value, SCRSDK::CrDataType_UInt64);
}

ShotResult CameraDevice::captureImage(const StopTest& stop, platform::SleepInterruption* wake) {
    return pressAndHold(kCapturePause, stop, wake);
}

ShotResult CameraDevice::captureBulb(std::int32_t seconds, const StopTest& stop,
                                     platform::SleepInterruption* wake,
                                     const std::function<void()>& pressed) {
    ValueWrite bulb;
    bulb.value = 0;
    bulb.result = writeValue(DevicePropertyCode::shutterSpeed, 0, SCRSDK::CrDataType_Int32);
    const ShotResult settled = waitForValues({{DevicePropertyCode::shutterSpeed, bulb}}, stop);
    if (settled.outcome != ShotOutcome::taken) {
        return settled;
    }
    // An exposure that would end as soon as it began is not started.
    if (stopped(stop, *clock_.load())) {
        ShotResult shot = settled;
        shot.outcome = ShotOutcome::stopped;
        return shot;
    }
    ShotResult shot = pressAndHold(seconds, stop, wake, pressed);
    shot.waited += settled.waited;
    return shot;
}

ShotResult CameraDevice::captureLongPress(const StopTest& stop, platform::SleepInterruption* wake) {
    return pressAndHold(kLongPressPause, stop, wake);
}

bool CameraDevice::selectPriorityKey() {
    if (writeValue(DevicePropertyCode::positionKeySetting, 2, SCRSDK::CrDataType_Int32) != 0) {
        print("Priority Key setting FAILED\n");
        return false;
    }
    print("Priority Key setting SUCCESS\n");
    return true;
}

bool CameraDevice::selectStillCaptureMode(std::int32_t modeIndex) {
    if (!selectPriorityKey()) {
        return false;
    }
    std::optional<std::uint32_t> mode;
    {
        std::lock_guard lock(cacheMutex_);
        mode = valueAt(propertyCache.stillCaptureMode, modeIndex);
    }
    if (!mode) {
        return false;
    }
    print("Capture Mode index" + std::to_string(modeIndex) + "\n");
    if (writeValue(DevicePropertyCode::stillCaptureMode, *mode, SCRSDK::CrDataType_Int32) != 0) {
        print("Still Capture Mode setting FAILED\n");
        return false;
    }
    print("Still Capture Mode setting SUCCESS\n");
    return true;
}

ShotResult CameraDevice::captureBracket(std::int32_t modeIndex, const StopTest& stop,
                                        platform::SleepInterruption* wake) {
    print("Capture image...\nBracketed Shooting\n");
    loadProperties();
    ShotResult shot;
    shot.pictures = picturesPerPress(modeIndex);
    if (!selectStillCaptureMode(modeIndex)) {
        shot.outcome = ShotOutcome::notSet;
        return shot;
    }
    platform::Clock& clock = *clock_.load();
    shot.paused = pause(kBracketPause, wake);
    // A clock whose pauses were ended for good means the program is closing:
    // no new burst starts, but the drive mode is still set back.
    if (!clock.isInterrupted() && !(wake && wake->isRaised())) {
        print("Shutter down\n");
        shot.outcome = pressShutter(stop, shot.waited);
        if (shot.outcome == ShotOutcome::taken) {
            shot.paused += pause(kBracketPause, wake);
            print("Shutter up\n");
            if (isConnected()) {
                releaseShutter();
            }
        }
    } else {
        shot.outcome = ShotOutcome::stopped;
    }
    shot.paused += pause(kBracketPause, wake);
    if (writeValue(DevicePropertyCode::stillCaptureMode, 1, SCRSDK::CrDataType_Int32) != 0) {
        print("Still Capture Mode setting FAILED\n");
    } else {
        print("Still Capture Mode setting SUCCESS\n");
    }
    return shot;
}

void CameraDevice::setStillCaptureMode(std::int32_t modeIndex) {
    print("Set capture mode...\n");
    loadProperties();
    selectStillCaptureMode(modeIndex);
}

void CameraDevice::resetStillCaptureMode() {
    if (!selectPriorityKey()) {
        return;
    }
    if (writeValue(DevicePropertyCode::stillCaptureMode, 1, SCRSDK::CrDataType_Int32) != 0) {
        print("Still Capture Mode setting FAILED\n");
    } else {
        print("Still Capture Mode setting SUCCESS\n");
    }
}

void CameraDevice::enableLiveView() {
    bool writable = false;
    {
        std::lock_guard lock(cacheMutex_);
        writable = propertyCache.liveViewStatus.writable;
    }
    if (!writable) {
        print("Live View Status is not writable\n");
        return;
    }
    writeValue(DevicePropertyCode::liveViewStatus, 2, SCRSDK::CrDataType_UInt8);
    printLiveViewStatus();
}

void CameraDevice::printLiveViewStatus() {
    loadProperties();
    std::uint16_t status = 0;
    {
        std::lock_guard lock(cacheMutex_);
        status = propertyCache.liveViewStatus.current;
    }
    print("LiveView Enabled: " + formatLiveViewStatus(status) + "\n");
}

void CameraDevice::setLiveViewQualityLow() {
    writeValue(DevicePropertyCode::liveViewImageQuality, 0, SCRSDK::CrDataType_Int16);
}

void CameraDevice::setLiveViewQualityHigh() {
    writeValue(DevicePropertyCode::liveViewImageQuality, 1, SCRSDK::CrDataType_Int16);
}

std::optional<QByteArray> CameraDevice::fetchLiveViewImage() {
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    SCRSDK::CrLiveViewProperty* liveView = nullptr;
    std::int32_t liveViewCount = 0;
    const SCRSDK::CrError propertiesResult =
        SCRSDK::GetLiveViewProperties(device, &liveView, &liveViewCount);
    if (liveView) {
        SCRSDK::ReleaseLiveViewProperties(device, liveView);
    }
    if (propertiesResult != 0) {
        print("GetLiveView FAILED 1: " + hex32(propertiesResult) + "\n");
        return std::nullopt;
    }

    SCRSDK::CrImageInfo info;
    if (SCRSDK::GetLiveViewImageInfo(device, &info) != 0) {
        print("GetLiveView FAILED 2\n");
        return std::nullopt;
    }
    const std::uint32_t bufferSize = info.GetBufferSize();
    // An announced size of 0, an absurd size or one that cannot be allocated
    // gives no usable buffer.
    std::unique_ptr<std::uint8_t[]> buffer;
    if (bufferSize != 0 && bufferSize <= kMaxLiveViewBuffer) {
        buffer.reset(new (std::nothrow) std::uint8_t[bufferSize]);
    }
    if (!buffer) {
        print("GetLiveView FAILED 3\n");
        return std::nullopt;
    }

    SCRSDK::CrImageDataBlock block;
    block.SetSize(bufferSize);
    block.SetData(buffer.get());
    const SCRSDK::CrError result = SCRSDK::GetLiveViewImage(device, &block);
    if (result == SCRSDK::CrError_Memory_Insufficient) {
        print("Warning. GetLiveView Memory insufficient\n");
        return std::nullopt;
    }
    if (result == static_cast<SCRSDK::CrError>(SCRSDK::CrNotify_LiveView_FrameNotUpdated)) {
        print("Warning. GetLiveView Frame NotUpdate\n");
        return std::nullopt;
    }
    if (result != 0 || block.GetSize() == 0) {
        return std::nullopt;
    }
    const std::uint8_t* image = block.GetImageData();
    const std::uint32_t imageSize = std::min(block.GetImageSize(), bufferSize);
    if (!image) {
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(image), static_cast<qsizetype>(imageSize));
}

} // namespace cli
