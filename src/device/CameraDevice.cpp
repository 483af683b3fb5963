/*
 * Wraps one camera of the remote SDK for the console program. It copies the camera's description,
 * connects through a callback object made for each connection, turns the SDK's notifications into
 * printed messages and counters, caches device properties, and runs commands and live view. Each
 * connect makes a ConnectionCallback holding its connection id and, once the SDK gives it, the
 * handle; `connection_` decides how the reports and disconnects of each id are treated, and
 * releaseEndedConnections frees a callback only once its end is reported. connectMutex_ makes
 * notifications wait until connect has stored the handle; eventMutex_ guards the callbacks,
 * handlers and save folder; outMutex_ guards the output stream; cacheMutex_ guards the property
 * cache.
 */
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

// The cast to 32 bits comes first, so a negative error code prints as its 32-bit pattern: -1 gives
// ffffffff, not a 64-bit value.
std::string hex32(std::int32_t value) {
    return hex(static_cast<std::uint32_t>(value));
}

const char* orEmpty(const char* text) {
    // A null pointer becomes "", so the std::string code that uses these texts never receives a
    // null pointer.
    return text ? text : "";
}

// Largest live-view frame buffer the device accepts from the SDK.
constexpr std::uint32_t kMaxLiveViewBuffer = 64u * 1024u * 1024u;

// Whole little-endian elements of width sizeof(T) in a packed value block.
template <typename T> std::vector<T> unpackValues(const std::uint8_t* bytes, std::uint32_t size) {
    std::vector<T> values;
    if (!bytes) {
        return values;
    }
    // Trailing bytes that do not fill a whole element are dropped: 10 bytes of 4-byte values give
    // 2 values, from bytes 0–7. Bytes are assembled low byte first, so the result does not depend
    // on the host's byte order.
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
    // Entries that pass false for hasCurrent keep their last current value; only their writability
    // and list are refreshed.
    if (hasCurrent) {
        entry.current = static_cast<T>(property.GetCurrentValue());
    }
    if (rule == ListRule::none) {
        return;
    }
    std::vector<T> values = unpackValues<T>(property.GetValues(), property.GetValueSize());
    // With keepIfSame, a new list of the same length is ignored even when its values differ, while
    // a list of 4 replacing one of 3 is taken. With keepIfNone, an empty list leaves the old one
    // in place.
    const bool replace =
        rule == ListRule::keepIfNone ? !values.empty() : values.size() != entry.possible.size();
    if (replace) {
        entry.possible = std::move(values);
    }
}

QString toQString(const std::string& text) {
    // The length is passed explicitly, so the whole text is decoded from the local 8-bit encoding,
    // including any bytes after an embedded NUL.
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

// The callback object the SDK is given for one connection: it passes the
// camera's reports on to the device, and tells it which connection the
// reports of the connection and of its end belong to.
class CameraDevice::ConnectionCallback final : public SCRSDK::IDeviceCallback {
public:
    ConnectionCallback(CameraDevice& device, CameraConnection::Id id) : id(id), device_(device) {}

    // Each callback reports its own id, not the current connection's, so a late report from an
    // earlier connection is not taken for the newest one.
    void onConnected(std::uint32_t) override { device_.connectionReported(id); }
    void onDisconnected(std::uint32_t) override { device_.connectionEnded(id); }
    void onIgnoredNoticeA() override { device_.onIgnoredNoticeA(); }
    void onPropertiesChanged(std::uint32_t count, std::uint32_t* codes) override {
        device_.onPropertiesChanged(count, codes);
    }
    void onIgnoredNoticeB() override { device_.onIgnoredNoticeB(); }
    void onIgnoredNoticeC() override { device_.onIgnoredNoticeC(); }
    void onDownloadComplete(const char* fileName) override { device_.onDownloadComplete(fileName); }
    void onContentsTransfer(std::uint32_t notice, SCRSDK::CrContentHandle handle,
                            const char* fileName) override {
        device_.onContentsTransfer(notice, handle, fileName);
    }
    void onWarning(std::uint32_t warning, std::int32_t param) override {
        device_.onWarning(warning, param);
    }
    void onError(std::uint32_t error, std::int32_t param) override {
        device_.onError(error, param);
    }

    const CameraConnection::Id id;
    // The connection's SDK handle, once the SDK has given it.
    std::atomic<SCRSDK::CrDeviceHandle> handle{0};

private:
    CameraDevice& device_;
};

// --- construction -------------------------------------------------------------

CameraDevice::CameraDevice(const SCRSDK::CameraObjectInfo* info)
    : out_(&std::cout), in_(&std::cin), clock_(&platform::realClock()) {
    // Without `info`, or when the SDK cannot build its own description, the device has no
    // cameraInfo, and the model and id texts are empty.
    if (!info) {
        return;
    }
    // The device builds its own description from the fields of `info`, so it keeps no pointer to
    // the caller's object. The destructor releases this description.
    cameraInfo = SCRSDK::CreateCameraObjectInfo(
        info->GetName(), info->GetModel(), info->GetUsbPid(), info->GetIdType(), info->GetIdSize(),
        info->GetId(), info->GetConnectionTypeName(), info->GetAdaptorName(),
        info->GetPairingNecessity());
    if (!cameraInfo) {
        return;
    }
    connectionType = connectionTypeOf(orEmpty(cameraInfo->GetConnectionTypeName()));
    // Address texts are filled only for "IP" (type 1) and the product id only for "USB" (type 2).
    // The getters check the same type before returning either.
    if (connectionType == 1) {
        std::tie(networkAddress, networkAddressText, macAddressText) =
            formatNetworkAddress(cameraInfo->GetId(), cameraInfo->GetIdSize());
    } else if (connectionType == 2) {
        usbProductId = cameraInfo->GetUsbPid();
    }
}

CameraDevice::~CameraDevice() {
    std::vector<std::unique_ptr<ConnectionCallback>> callbacks;
    {
        std::lock_guard lock(eventMutex_);
        // The callbacks are moved out under the lock and released outside it, because a
        // notification in progress takes eventMutex_ and ReleaseDevice waits for that
        // notification.
        callbacks.swap(callbacks_);
    }
    // Cleared first, so a command on another thread during teardown gets no handle rather than one
    // being released.
    deviceHandle = 0;
    // Each handle first: releasing waits for a notification under way.
    for (const std::unique_ptr<ConnectionCallback>& callback : callbacks) {
        if (const SCRSDK::CrDeviceHandle handle = callback->handle.exchange(0); handle != 0) {
            SCRSDK::ReleaseDevice(handle);
        }
    }
    // The callback objects are destroyed only after every handle is released, so the SDK never
    // calls into a freed callback.
    callbacks.clear();
    if (cameraInfo) {
        cameraInfo->Release();
        cameraInfo = nullptr;
    }
}

void CameraDevice::setOutput(std::ostream& out) {
    // Locked in the same way as print, so the stream is never swapped while a message is being
    // written.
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
    // The whole text is written and flushed under one lock, so messages from SDK threads and the
    // console thread never interleave mid-line.
    std::lock_guard lock(outMutex_);
    *out_ << text;
    out_->flush();
}

bool CameraDevice::readLine(std::string& line) {
    // Returns false at the end of input or on a stream failure.
    return static_cast<bool>(std::getline(*in_, line));
}

std::string CameraDevice::modelText() const {
    return cameraInfo ? orEmpty(cameraInfo->GetModel()) : "";
}

// --- connection -----------------------------------------------------------------

std::int32_t CameraDevice::connectionTypeOf(const std::string& name) {
    // Only the exact names map. Any other name gives 0, so no address and no product id is
    // recorded.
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
    // Bytes 4 to 7 are packed with byte 4 in the lowest 8 bits. The text prints the lowest byte
    // first, so it reads the bytes in the order they lie in the id.
    const std::uint32_t address =
        static_cast<std::uint32_t>(byteAt(4)) | static_cast<std::uint32_t>(byteAt(5)) << 8 |
        static_cast<std::uint32_t>(byteAt(6)) << 16 | static_cast<std::uint32_t>(byteAt(7)) << 24;
    char addressText[32];
    std::snprintf(addressText, sizeof addressText, "%d.%d.%d.%d", address & 0xFF,
                  (address >> 8) & 0xFF, (address >> 16) & 0xFF, (address >> 24) & 0xFF);
    char macText[32];
    // Reads six bytes from offset 520 as upper-case two-digit hex. An id too short to hold them
    // yields "00" for each missing byte.
    std::snprintf(macText, sizeof macText, "%02X:%02X:%02X:%02X:%02X:%02X", byteAt(520),
                  byteAt(521), byteAt(522), byteAt(523), byteAt(524), byteAt(525));
    return {address, addressText, macText};
}

std::string CameraDevice::idText() const {
    // For a network camera the id text is the MAC text; for any other camera it is the id bytes
    // read as text.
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
    // The connections that have ended for good go, with their handles; one
    // whose end the camera has still to report keeps its handle (that
    // report still comes through it) and its callback object.
    const CameraConnection::Id id = connection_.connectAsked();
    releaseEndedConnections();
    // The callback is stored in callbacks_ before Connect, so the SDK is only ever handed an
    // object the device owns.
    auto made = std::make_unique<ConnectionCallback>(*this, id);
    ConnectionCallback* callback = made.get();
    {
        std::lock_guard lock(eventMutex_);
        callbacks_.push_back(std::move(made));
    }
    SCRSDK::CrError result = 0;
    {
        // Notifications that come before the handle is stored wait for it;
        // so does the report of this connection.
        std::lock_guard lock(connectMutex_);
        SCRSDK::CrDeviceHandle device = 0;
        // connectMutex_ is held across Connect and the storing of the handle. connectionReported
        // and onPropertiesChanged lock it briefly, so they run only after the handle and
        // `connection_`'s acceptance are in place.
        result = SCRSDK::Connect(cameraInfo, callback, &device, static_cast<std::uint32_t>(mode));
        if (result == 0) {
            callback->handle = device;
            deviceHandle = device;
            connection_.connectAccepted(id);
        } else {
            connection_.connectRefused(id);
        }
    }
    if (result == 0) {
        // The save folder is set after the mutex is released, using the handle just stored in
        // deviceHandle.
        setSavePath();
        return true;
    }
    {
        // The SDK keeps no callback of a connect it refused.
        std::lock_guard lock(eventMutex_);
        std::erase_if(callbacks_, [callback](const std::unique_ptr<ConnectionCallback>& kept) {
            return kept.get() == callback;
        });
    }
    print("\nFailed to connect : 0x" + hex32(result) + ". " + modelText() + " (" + idText() +
          ")\n");
    return false;
}

void CameraDevice::releaseEndedConnections() {
    const std::vector<CameraConnection::Id> ended = connection_.takeEnded();
    std::vector<std::unique_ptr<ConnectionCallback>> released;
    {
        std::lock_guard lock(eventMutex_);
        for (auto it = callbacks_.begin(); it != callbacks_.end();) {
            // Callbacks whose ids `connection_` reports as ended are moved out. All others,
            // including one whose end has not yet been reported, stay in callbacks_.
            if (std::find(ended.begin(), ended.end(), (*it)->id) != ended.end()) {
                released.push_back(std::move(*it));
                it = callbacks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: releasing waits for a notification under way.
    for (const std::unique_ptr<ConnectionCallback>& callback : released) {
        if (const SCRSDK::CrDeviceHandle handle = callback->handle.exchange(0); handle != 0) {
            SCRSDK::CrDeviceHandle current = handle;
            // deviceHandle is cleared only if it still holds this handle, so releasing an old
            // connection leaves a newer connection's handle in place.
            deviceHandle.compare_exchange_strong(current, 0);
            SCRSDK::ReleaseDevice(handle);
        }
    }
}

SCRSDK::CrDeviceHandle CameraDevice::handleOf(CameraConnection::Id id) const {
    std::lock_guard lock(eventMutex_);
    for (const std::unique_ptr<ConnectionCallback>& callback : callbacks_) {
        if (callback->id == id) {
            return callback->handle.load();
        }
    }
    // Returns 0 when the id's callback has already been released or never existed.
    return 0;
}

void CameraDevice::setSavePath() {
    std::error_code error;
    // Pictures go to the process's working directory as it is at connect time.
    const std::filesystem::path directory = std::filesystem::current_path(error);
    if (error) {
        print("Failed to set save path.\n");
        std::lock_guard lock(eventMutex_);
        // An empty string marks the folder as unusable without naming it, because its path could
        // not be read.
        unusableSaveFolder_ = std::string();
        savePath_.reset();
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
    // There are three outcomes. If the SDK took the path and the folder is writable, there is no
    // unusable folder. If the path was taken but the folder is not writable, the path is both the
    // save path and unusable. If the path was not taken, there is no save path and the path is
    // reported unusable.
    unusableSaveFolder_ = given && writable ? std::nullopt : std::optional<std::string>(path);
    savePath_ = given ? std::optional<std::string>(path) : std::nullopt;
}

bool CameraDevice::hasRoomForPictures() const {
    std::optional<std::string> folder;
    {
        std::lock_guard lock(eventMutex_);
        // The path is copied under the lock, and the filesystem checks run outside it.
        folder = savePath_;
    }
    if (!folder || ::access(folder->c_str(), W_OK | X_OK) != 0) {
        return false;
    }
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(*folder, error);
    // Free space must be positive and at least the size of the largest picture recorded so far.
    return !error && space.available > 0 && space.available >= largestPicture_.load();
}

std::optional<std::string> CameraDevice::unusableSaveFolder() const {
    std::lock_guard lock(eventMutex_);
    return unusableSaveFolder_;
}

void CameraDevice::setConnectionLostHandler(std::function<void()> handler) {
    std::lock_guard lock(eventMutex_);
    connectionLost_ = std::move(handler);
}

void CameraDevice::setPictureHandler(std::function<void(const PictureReport&)> handler) {
    std::lock_guard lock(eventMutex_);
    pictureHandler_ = std::move(handler);
}

void CameraDevice::tellPictureHandler(const PictureReport& report) {
    std::function<void(const PictureReport&)> handler;
    {
        std::lock_guard lock(eventMutex_);
        handler = pictureHandler_;
    }
    if (handler) {
        handler(report);
    }
}

void CameraDevice::notePictureSize(const std::string& fileName) {
    std::filesystem::path path(fileName);
    if (path.empty()) {
        return;
    }
    // A relative file name is resolved against the save folder. With no save folder the file
    // cannot be located, so it is skipped.
    if (path.is_relative()) {
        std::lock_guard lock(eventMutex_);
        if (!savePath_) {
            return;
        }
        path = std::filesystem::path(*savePath_) / path;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return;
    }
    std::uint64_t largest = largestPicture_.load();
    // On failure, compare_exchange_weak reloads `largest`, so the loop ends once the stored
    // maximum is at least `size`, even with concurrent downloads. A stored 5 MB and a new 7 MB
    // file leave 7 MB.
    while (size > largest && !largestPicture_.compare_exchange_weak(largest, size)) {
    }
}

bool CameraDevice::disconnect() {
    // `connection_` decides what happens. A disconnect already under way needs nothing; one asked
    // before the connection is reported is carried out later by connectionReported; only `now`
    // calls the SDK here.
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
        connection_.disconnectRefused(connection_.current());
        return false;
    }
    return true;
}

std::uint32_t CameraDevice::getNetworkAddress() const {
    // These getters give 0 or "N/A" for any camera that is not a network camera, whatever the
    // fields hold.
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
    const SCRSDK::CrDeviceHandle released = deviceHandle.exchange(0);
    {
        std::lock_guard lock(eventMutex_);
        for (const std::unique_ptr<ConnectionCallback>& callback : callbacks_) {
            SCRSDK::CrDeviceHandle handle = released;
            // Callbacks holding the released handle are cleared, so neither the destructor nor
            // releaseEndedConnections releases it again. Callbacks holding other handles keep
            // theirs.
            callback->handle.compare_exchange_strong(handle, 0);
        }
    }
    const SCRSDK::CrError result = SCRSDK::ReleaseDevice(released);
    if (result != 0) {
        print("Finalize device failed to initialize.\n");
    }
    return true;
}

SCRSDK::CrError CameraDevice::toggleDeviceSetting() {
    // Any value other than 1 becomes 1, and 1 becomes 0, so successive calls alternate.
    deviceSettingToggle = deviceSettingToggle == 1 ? 0 : 1;
    return SCRSDK::SetDeviceSetting(deviceHandle.load(), 0, deviceSettingToggle);
}

SCRSDK::CrError CameraDevice::fetchAllProperties() {
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    SCRSDK::CrDeviceProperty* properties = nullptr;
    std::int32_t count = 0;
    const SCRSDK::CrError result = SCRSDK::GetDeviceProperties(device, &properties, &count);
    // Only the result is used. The fetched properties are released at once without being read.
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
    // Reads the atomic copy that loadProperties has just written, without cacheMutex_; a value of
    // 1 selects the content-transfer text.
    const std::int32_t mode = operatingMode.load();
    print(mode == 1 ? "Contets Transfer Mode\n" : "Remote Control Mode\n");
    return mode;
}

// --- notifications --------------------------------------------------------------

void CameraDevice::onConnected(std::uint32_t) {
    // These take the current connection's id, unlike ConnectionCallback, which passes the id of
    // the connection it belongs to.
    connectionReported(connection_.current());
}

void CameraDevice::onDisconnected(std::uint32_t) {
    connectionEnded(connection_.current());
}

void CameraDevice::connectionReported(CameraConnection::Id id) {
    {
        // The connect call has taken note of the connection first.
        std::lock_guard wait(connectMutex_);
    }
    // `connection_` returns whether a disconnect was deferred for this id. That disconnect then
    // uses this connection's own handle from handleOf, not deviceHandle.
    const bool disconnectNow = connection_.connectionReported(id);
    print("Connected to " + modelText() + " (" + idText() + ")\n");
    // A disconnect was asked for before the camera got here.
    if (disconnectNow && SCRSDK::Disconnect(handleOf(id)) != 0) {
        print("Disconnect failed to initialize.\n");
        connection_.disconnectRefused(id);
    }
}

void CameraDevice::connectionEnded(CameraConnection::Id id) {
    const CameraConnection::End end = connection_.endReported(id);
    // The end of this connection or of an earlier one was asked for.
    const bool asked = end == CameraConnection::End::asked || end == CameraConnection::End::earlier;
    std::string text = "Disconnected from " + modelText() + " (" + idText() + ")\n";
    // The hint to return to the menu is printed only for an end nobody asked for, and only while
    // operatingMode is 1.
    if (!asked && operatingMode.load() == 1) {
        text += "Please input '0' to return to the TOP-MENU\n";
    }
    print(text);
    if (end == CameraConnection::End::lost) {
        // The handler is copied under the lock and called outside it, so it can call back into the
        // device, including setConnectionLostHandler, without deadlock.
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
    // Only the codes the camera reported are fetched. A count of 0 would fetch every property.
    loadProperties(count, codes);
}

void CameraDevice::onIgnoredNoticeB() {}

void CameraDevice::onIgnoredNoticeC() {
    std::lock_guard lock(outMutex_);
    *out_ << std::dec;
}

void CameraDevice::onDownloadComplete(const char* fileName) {
    // The picture is counted and reported before its size is noted. The handler then gets a
    // default-constructed report.
    ++picturesReceived_;
    pictureReported(true);
    print("Complete download. File: " + consoleName(orEmpty(fileName)) + "\n");
    notePictureSize(orEmpty(fileName));
    tellPictureHandler({});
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
    // Any other notice is treated as a failure code. A code for which sdkErrorText has no text is
    // printed as raw hex.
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
        tellPictureHandler({false, error});
    }
    const std::string text = sdkErrorText(static_cast<std::int32_t>(error));
    if (text.empty()) {
        return;
    }
    std::string lines = "\n" + text + "\n" + modelText() + " (" + idText() + ")\n";
    // Disconnected gets no hint, a time-out gets the reconnect hint, and every other error with
    // text gets the menu hint.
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
    // cacheMutex_ is held for the whole fetch and update, so cacheSnapshot and the value readers
    // never see a half-updated cache.
    std::lock_guard lock(cacheMutex_);
    PropertyCache& c = propertyCache;
    // The two quick-format entries are marked not writable before each fetch. They stay that way
    // unless this fetch reports them, and they also stay that way when the fetch fails.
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
            // Copied into the atomic so that printOperatingMode and connectionEnded can read it
            // without the cache lock.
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
            // These three entries keep their last current value; only their writability and list
            // are refreshed.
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
            // These two values are kept outside the cache: the shooting status as the low 8 bits
            // and the focus position as the low 32 bits of the current value.
            shootingStatus_ = static_cast<std::int32_t>(p.GetCurrentValue() & 0xFF);
            break;
        case DevicePropertyCode::focusPosition:
            focusPosition_ = static_cast<std::int32_t>(p.GetCurrentValue() & 0xFFFFFFFF);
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
    // loadProperties takes cacheMutex_ itself, so this lock is taken only after it returns, and
    // all the texts below come from one cache state.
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
    // Builds a single property with only its code, value and type set, and returns the SDK's
    // result unchanged.
    SCRSDK::CrDeviceProperty property;
    property.SetCode(static_cast<std::uint32_t>(code));
    property.SetCurrentValue(value);
    property.SetValueType(type);
    return SCRSDK::SetDeviceProperty(deviceHandle.load(), &property);
}

void CameraDevice::setFocusMagnifier(std::int32_t ratioIndex, std::int32_t dx, std::int32_t dy) {
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    SCRSDK::CrDeviceProperty* properties = nullptr;
    std::int32_t count = 0;
    // The magnifier's current value and list are read fresh from the camera, not from the cache.
    // If the camera does not report the magnifier, nothing is written.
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
    // Live view properties are fetched only as a check; when they cannot be read, nothing is
    // written.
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
    // The written value keeps the ratio in bits 32–63. The ratio comes from the listed value at
    // ratioIndex or, for a negative index, from the current value; an index past the end of the
    // list writes nothing.
    const std::uint64_t ratio = ratioSource >> 32;
    // x (bits 16–31) and y (bits 0–15) are the current value's fields minus dx and dy, kept to 16
    // bits. A current x of 100 with dx of 10 gives 90.
    const auto x = static_cast<std::uint16_t>(static_cast<std::uint32_t>(current >> 16) -
                                              static_cast<std::uint32_t>(dx));
    const auto y = static_cast<std::uint16_t>(static_cast<std::uint32_t>(current) -
                                              static_cast<std::uint32_t>(dy));
    const std::uint64_t value = ratio << 32 | static_cast<std::uint64_t>(x) << 16 | y;
    writeValue(DevicePropertyCode::focusMagnifier, value, SCRSDK::CrDataType_UInt64);
}

void CameraDevice::enableLiveView() {
    bool writable = false;
    {
        std::lock_guard lock(cacheMutex_);
        writable = propertyCache.liveViewStatus.writable;
    }
    // `writable` comes from the cache as last loaded, so a status the camera has not yet reported
    // counts as not writable.
    if (!writable) {
        print("Live View Status is not writable\n");
        return;
    }
    writeValue(DevicePropertyCode::liveViewStatus, 2, SCRSDK::CrDataType_UInt8);
    // printLiveViewStatus reloads the properties, so the printed status is read back from the
    // camera after the write.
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
    // Live view properties are fetched and released first. A failure here stops before any image
    // is asked for.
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
    // The size must be above 0 and at most 64 MiB. The nothrow allocation turns an allocation
    // failure into a null buffer, which is handled like a bad size.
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
    // The frame-not-updated notice comes back as the result code, so it is compared after a cast
    // to the error type.
    if (result == static_cast<SCRSDK::CrError>(SCRSDK::CrNotify_LiveView_FrameNotUpdated)) {
        print("Warning. GetLiveView Frame NotUpdate\n");
        return std::nullopt;
    }
    if (result != 0 || block.GetSize() == 0) {
        return std::nullopt;
    }
    const std::uint8_t* image = block.GetImageData();
    // The image size is capped at the buffer size, so the copy below never reads past the buffer.
    const std::uint32_t imageSize = std::min(block.GetImageSize(), bufferSize);
    if (!image) {
        return std::nullopt;
    }
    // QByteArray copies the bytes, so the result stays valid after `buffer` is freed on return.
    return QByteArray(reinterpret_cast<const char*>(image), static_cast<qsizetype>(imageSize));
}

} // namespace cli
