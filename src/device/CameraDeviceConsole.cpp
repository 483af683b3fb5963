// Console front end of the device object: the answer helpers, the printers of
// camera settings and the choosers that write a new value.
#include "device/CameraDevice.h"
#include "device/ConsoleText.h"
#include "device/PropertyText.h"

namespace cli {

// --- folder entries of the content listing -----------------------------------

CameraDevice::FolderEntry::FolderEntry(const SCRSDK::CrMtpFolderInfo& source)
    : folder(new SCRSDK::CrMtpFolderInfo) {
    // Takes a deep copy: the handle and the name bytes go into memory this entry allocates and its
    // destructor frees, independent of the source's buffer.
    folder->handle = source.handle;
    // A null name is copied with size 0, so name() gives an empty string instead of reading
    // through a null pointer.
    const std::uint32_t size = source.folderName != nullptr ? source.folderNameSize : 0;
    folder->folderNameSize = size;
    // One spare zero byte, so the name reads as a text even without its own.
    folder->folderName = new char[std::size_t{size} + 1];
    // Copies exactly size bytes; if the source already ends in its own zero, the extra terminator
    // simply follows it.
    for (std::uint32_t i = 0; i < size; ++i) {
        folder->folderName[i] = source.folderName[i];
    }
    folder->folderName[size] = '\0';
}

// The name array is freed first, because its pointer is read through folder, which is deleted
// next.
CameraDevice::FolderEntry::~FolderEntry() {
    delete[] folder->folderName;
    delete folder;
}

std::string CameraDevice::FolderEntry::name() const {
    // Reads up to the first zero byte, so a name with an embedded zero comes back cut short at it.
    return std::string(folder->folderName);
}

// --- answer helpers ---------------------------------------------------------------

bool CameraDevice::askYes() {
    std::string line;
    // Only an exact "y" counts as yes; "Y", "yes", an empty line or a failed read all mean no.
    return readLine(line) && line == "y";
}

std::optional<std::int64_t> CameraDevice::askNumber(std::string* lineOut) {
    std::string line;
    // A failed read gives nullopt before lineOut is touched; otherwise lineOut gets the raw line
    // even when consoleNumber rejects it.
    if (!readLine(line)) {
        return std::nullopt;
    }
    if (lineOut != nullptr) {
        *lineOut = line;
    }
    return consoleNumber(line);
}

bool CameraDevice::writeReporting(std::uint32_t code, std::uint64_t value, SCRSDK::CrDataType type,
                                  const char* failedText, const char* succeededText) {
    // Any nonzero SDK error counts as failure: one of the two texts is printed and true is
    // returned only for 0.
    const SCRSDK::CrError result = writeValue(static_cast<DevicePropertyCode>(code), value, type);
    print(result != 0 ? failedText : succeededText);
    return result == 0;
}

void CameraDevice::consoleWait(double seconds) {
    // Sleeps through the clock object that clock_ holds at the moment of the call.
    clock_.load()->sleep(seconds);
}

// --- single-line printers ---------------------------------------------------------

void CameraDevice::printAperture() {
    // Each printer refreshes the cache first and then formats only the current value of its entry.
    loadProperties();
    print(formatFNumber(cachedEntry(&PropertyCache::fNumber).current) + "\n");
}

void CameraDevice::printIso() {
    loadProperties();
    print("ISO: " + formatIso(cachedEntry(&PropertyCache::isoSensitivity).current) + "\n");
}

void CameraDevice::printShutterSpeed() {
    loadProperties();
    print("Shutter speed: " +
          formatShutterSpeed(cachedEntry(&PropertyCache::shutterSpeed).current) + "\n");
}

void CameraDevice::printPositionKey() {
    loadProperties();
    print("Position Key Setting: " +
          formatPositionKey(cachedEntry(&PropertyCache::positionKeySetting).current) + "\n");
}

void CameraDevice::printExposureProgramMode() {
    loadProperties();
    print("Exposure Program Mode: " +
          formatExposureProgramMode(cachedEntry(&PropertyCache::exposureProgramMode).current) +
          "\n");
}

void CameraDevice::printStillCaptureMode() {
    loadProperties();
    print("Still Capture Mode: " +
          formatStillCaptureMode(cachedEntry(&PropertyCache::stillCaptureMode).current) + "\n");
}

void CameraDevice::printFocusMode() {
    loadProperties();
    print("Focus Mode: " + formatFocusMode(cachedEntry(&PropertyCache::focusMode).current) + "\n");
}

void CameraDevice::printFocusArea() {
    loadProperties();
    print("Focus Area: " + formatFocusArea(cachedEntry(&PropertyCache::focusArea).current) + "\n");
}

void CameraDevice::printLiveViewQuality() {
    loadProperties();
    print("Live View Image Quality: " +
          formatLiveViewQuality(cachedEntry(&PropertyCache::liveViewImageQuality).current) + "\n");
}

void CameraDevice::printWhiteBalance() {
    loadProperties();
    print("White Balance: " +
          formatWhiteBalance(cachedEntry(&PropertyCache::whiteBalance).current) + "\n");
}

void CameraDevice::printZoomSpeedType() {
    loadProperties();
    print("Zoom Speed Type: " +
          formatZoomSpeedType(cachedEntry(&PropertyCache::zoomSpeedType).current) + "\n");
}

void CameraDevice::printNearFar() {
    loadProperties();
    print("Near Far: " + formatNearFar(cachedEntry(&PropertyCache::nearFar).current) + "\n");
}

// --- multi-line printers ----------------------------------------------------------

void CameraDevice::printMediaFormatStatus() {
    loadProperties();
    // One snapshot serves every line, so all statuses printed together come from the same copy of
    // the cache.
    const PropertyCache cache = cacheSnapshot();
    std::string text = "Media SLOT1 Full Format Enable Status: " +
                       formatMediaFormatStatus(cache.mediaSlot1FullFormatEnableStatus.current) +
                       "\n" + "Media SLOT2 Full Format Enable Status: " +
                       formatMediaFormatStatus(cache.mediaSlot2FullFormatEnableStatus.current) +
                       "\n";
    // The quick-format lines appear only when at least one slot's quick-format status is writable.
    if (cache.mediaSlot1QuickFormatEnableStatus.writable ||
        cache.mediaSlot2QuickFormatEnableStatus.writable) {
        text += "Media SLOT1 Quick Format Enable Status: " +
                formatMediaFormatStatus(cache.mediaSlot1QuickFormatEnableStatus.current) + "\n" +
                "Media SLOT2 Quick Format Enable Status: " +
                formatMediaFormatStatus(cache.mediaSlot2QuickFormatEnableStatus.current) + "\n";
    }
    print(text);
}

bool CameraDevice::printCustomWbState() {
    loadProperties();
    const PropertyCache cache = cacheSnapshot();
    print("CustomWB Capture Standby Operation: " +
          formatCustomWbStandby(cache.customWbStandbyOperation.current) + "\n" +
          "CustomWB Capture Standby CancelOperation: " +
          formatCustomWbStandbyCancel(cache.customWbStandbyCancelOperation.current) + "\n" +
          "CustomWB Capture Operation: " +
          formatCustomWbCaptureOperation(cache.customWbCaptureOperation.current) + "\n" +
          "CustomWB Capture Execution State : " +
          formatCustomWbExecutionState(cache.customWbExecutionState.current) + "\n");
    // Answers whether the custom white balance capture operation's current value is 1, after
    // printing all four states.
    return cache.customWbCaptureOperation.current == 1;
}

void CameraDevice::printZoomState() {
    // The handle is read once up front and used below for a direct SDK query that the cache does
    // not cover.
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    loadProperties();
    const PropertyCache cache = cacheSnapshot();
    // zoomOperation is narrowed to a signed byte before formatting, so a stored 0xFF is formatted
    // as -1.
    std::string text =
        "Zoom Operation Status: " + formatZoomOperationStatus(cache.zoomOperationStatus.current) +
        "\n" + "Zoom Setting Type: " + formatZoomSettingType(cache.zoomSettingType.current) + "\n" +
        "Zoom Type Status: " + formatZoomTypeStatus(cache.zoomTypeStatus.current) + "\n" +
        "Zoom Operation: " +
        formatZoomOperation(static_cast<std::int8_t>(cache.zoomOperation.current)) + "\n";
    const auto& range = cache.zoomSpeedRange.possible;
    // With fewer than two possible values a fixed "-1 to 1" is printed; otherwise the first two
    // are read as signed bytes, e.g. 0xF9 and 0x07 give "-7 to 7".
    if (range.size() < 2) {
        text += "Zoom Speed Range: -1 to 1\n";
    } else {
        text += "Zoom Speed Range: " + std::to_string(static_cast<std::int8_t>(range[0])) + " to " +
                std::to_string(static_cast<std::int8_t>(range[1])) + "\n";
    }
    text += "Zoom Speed Type: " + formatZoomSpeedType(cache.zoomSpeedType.current) + "\n";
    print(text);

    const std::uint32_t code = static_cast<std::uint32_t>(DevicePropertyCode::zoomBarInformation);
    SCRSDK::CrDeviceProperty* properties = nullptr;
    std::int32_t count = 0;
    const SCRSDK::CrError result =
        SCRSDK::GetSelectDeviceProperties(device, 1, &code, &properties, &count);
    if (result != 0) {
        print("Failed to get Zoom Bar Information.\n");
        return;
    }
    // The value is printed only when the SDK returned at least one property and the first carries
    // the requested code.
    if (properties != nullptr && count >= 1 && properties[0].GetCode() == code) {
        print("Zoom Bar Information: 0x" + consoleHex(properties[0].GetCurrentValue()) + "\n");
    }
    // The array is released whenever the SDK returned one, even if its code did not match.
    if (properties != nullptr) {
        SCRSDK::ReleaseDeviceProperties(device, properties);
    }
}

// --- choosers ---------------------------------------------------------------------

void CameraDevice::chooseFromList(const std::string& name, const char* notWritableText,
                                  bool writable, const std::vector<std::uint64_t>& values,
                                  const std::vector<std::string>& texts, std::uint32_t code,
                                  SCRSDK::CrDataType type, bool spaced) {
    // A read-only property prints its own text and asks nothing.
    if (!writable) {
        print(notWritableText);
        return;
    }
    // With spaced set, a blank line goes before the question and around the closing header.
    const std::string gap = spaced ? "\n" : "";
    print(gap + "Would you like to set a new " + name + " value? (y/n): ");
    if (!askYes()) {
        print("Skip setting a new value.\n");
        return;
    }
    const std::string header = "Choose a number set a new " + name + " value:\n";
    // Menu index i stands for values[i], and the cancel line and header are repeated below the
    // list.
    std::string menu = gap + header + "[-1] Cancel input\n";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        menu += "[" + std::to_string(i) + "] " + texts[i] + "\n";
    }
    menu += "[-1] Cancel input\n" + gap + header + gap + "input> ";
    print(menu);

    const std::optional<std::int64_t> n = askNumber();
    // The index is checked against values, not texts; e.g. with three values, 3, -1 or a
    // non-number all cancel.
    if (!n || *n < 0 || *n >= static_cast<std::int64_t>(values.size())) {
        print("Input cancelled.\n");
        return;
    }
    // The write's result is not reported; nothing is printed after it.
    writeValue(static_cast<DevicePropertyCode>(code), values[static_cast<std::size_t>(*n)], type);
}

template <typename T, typename Format>
void CameraDevice::chooseEntry(CachedProperty<T> PropertyCache::*entry, const std::string& name,
                               const char* notWritableText, std::uint32_t code,
                               SCRSDK::CrDataType type, Format format, bool spaced) {
    // Works on a copy of the cached entry, so the list shown and the value written come from the
    // same moment.
    const CachedProperty<T> cached = cachedEntry(entry);
    std::vector<std::uint64_t> values;
    std::vector<std::string> texts;
    values.reserve(cached.possible.size());
    texts.reserve(cached.possible.size());
    // Each possible value is widened to 64 bits and formatted, so menu position i always writes
    // possible[i].
    for (const T value : cached.possible) {
        values.push_back(value);
        texts.push_back(format(value));
    }
    chooseFromList(name, notWritableText, cached.writable, values, texts, code, type, spaced);
}

void CameraDevice::chooseAperture() {
    chooseEntry(&PropertyCache::fNumber, "Aperture", "Aperture is not writable\n", 0x100,
                SCRSDK::CrDataType_Int16, formatFNumber);
}

void CameraDevice::chooseIso() {
    chooseEntry(&PropertyCache::isoSensitivity, "ISO", "ISO is not writable\n", 0x104,
                SCRSDK::CrDataType_Int32, formatIso);
}

void CameraDevice::chooseShutterSpeed() {
    chooseEntry(&PropertyCache::shutterSpeed, "Shutter Speed", "Shutter Speed is not writable\n",
                0x103, SCRSDK::CrDataType_Int32, formatShutterSpeed);
}

void CameraDevice::choosePositionKey() {
    chooseEntry(&PropertyCache::positionKeySetting, "Position Key Setting",
                "Position Key Setting is not writable\n", 0x11A, SCRSDK::CrDataType_Int8,
                formatPositionKey);
}

void CameraDevice::chooseExposureProgramMode() {
    chooseEntry(&PropertyCache::exposureProgramMode, "Exposure Program Mode",
                "Exposure Program Mode is not writable\n", 0x105, SCRSDK::CrDataType_Int16,
                formatExposureProgramMode);
}

void CameraDevice::chooseStillCaptureMode() {
    chooseEntry(&PropertyCache::stillCaptureMode, "Still Capture Mode",
                "Still Capture Mode is not writable\n", 0x10E, SCRSDK::CrDataType_Int32,
                formatStillCaptureMode);
}

void CameraDevice::chooseFocusMode() {
    chooseEntry(&PropertyCache::focusMode, "Focus Mode", "Focus Mode is not writable\n", 0x109,
                SCRSDK::CrDataType_Int16, formatFocusMode);
}

void CameraDevice::chooseFocusArea() {
    chooseEntry(&PropertyCache::focusArea, "Focus Area", "Focus Area is not writable\n", 0x113,
                SCRSDK::CrDataType_Int16, formatFocusArea);
}

void CameraDevice::chooseLiveViewQuality() {
    chooseEntry(&PropertyCache::liveViewImageQuality, "Live View Image Quality",
                "Live View Image Quality is not writable\n", 0x508, SCRSDK::CrDataType_Int16,
                formatLiveViewQuality);
}

void CameraDevice::chooseWhiteBalance() {
    chooseEntry(&PropertyCache::whiteBalance, "White Balance", "White Balance is not writable\n",
                0x108, SCRSDK::CrDataType_Int16, formatWhiteBalance, true);
}

void CameraDevice::chooseZoomSpeedType() {
    chooseEntry(&PropertyCache::zoomSpeedType, "zoom speed type",
                "Zoom speed type is not writable\n", 0x50C, SCRSDK::CrDataType_Int32,
                formatZoomSpeedType);
}

void CameraDevice::chooseLiveViewStatus() {
    // Writability comes from the cache as it stands; no loadProperties is done first.
    if (!cachedEntry(&PropertyCache::liveViewStatus).writable) {
        print("Live View Status is not writable\n");
        return;
    }
    print("Would you like to set a new Live View Status value? (y/n): ");
    if (!askYes()) {
        print("Skip setting a new value.\n");
        return;
    }
    const std::string header = "Choose a number set a new Live View Status value:\n";
    print(header + "[-1] Cancel input\n" + "[1] Disabled\n" + "[2] Enabled\n" +
          "[-1] Cancel input\n" + header + "input> ");
    const std::optional<std::int64_t> n = askNumber();
    // Numbers 0 to 2 pass and are written as the value itself, not as an index into a list.
    if (!n || *n < 0 || *n > 2) {
        print("Input cancelled.\n");
        return;
    }
    writeValue(DevicePropertyCode::liveViewStatus, static_cast<std::uint64_t>(*n),
               SCRSDK::CrDataType_UInt8);
    // The status is printed right after the write, so the console shows what the camera now
    // reports.
    printLiveViewStatus();
}

void CameraDevice::disableLiveView() {
    if (!cachedEntry(&PropertyCache::liveViewStatus).writable) {
        print("Live View Status is not writable\n");
        return;
    }
    // Writes 1, the value the chooser's menu labels Disabled.
    writeValue(DevicePropertyCode::liveViewStatus, 1, SCRSDK::CrDataType_UInt8);
    printLiveViewStatus();
}

void CameraDevice::setLiveViewQualityIndex(std::int32_t index) {
    const auto cached = cachedEntry(&PropertyCache::liveViewImageQuality);
    // An index outside the cached list writes nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= cached.possible.size()) {
        return;
    }
    writeValue(DevicePropertyCode::liveViewImageQuality,
               cached.possible[static_cast<std::size_t>(index)], SCRSDK::CrDataType_Int16);
}

void CameraDevice::chooseLockState(std::uint32_t code) {
    // No writability check is made here; the caller chooses the property code, and the value goes
    // out as Int16.
    loadProperties();
    print("\nWould you like to execute Unlock or Lock? (y/n): ");
    if (!askYes()) {
        print("Skip execute a new value.\n");
        return;
    }
    print("\nChoose a number :\n"
          "[-1] Cancel input\n"
          "[1] Unlock\n"
          "[2] Lock\n"
          "[-1] Cancel input\n"
          "Choose a number :\n"
          "\n"
          "input> ");
    const std::optional<std::int64_t> n = askNumber();
    // Only 1 (Unlock) or 2 (Lock) are accepted, and the number itself is the value written.
    if (!n || (*n != 1 && *n != 2)) {
        print("Input cancelled.\n");
        return;
    }
    writeValue(static_cast<DevicePropertyCode>(code), static_cast<std::uint64_t>(*n),
               SCRSDK::CrDataType_Int16);
}

} // namespace cli
