// Start-up, enumeration and connection of the simulated cameras.
#include "engine.h"
#include "internal.h"

#include <cstring>
#include <filesystem>

namespace SCRSDK {

using namespace detail;

namespace {

// Packs the version one part per byte: 1 in the top byte, 12 in the next and 0 in the third,
// giving (1 << 24) | (12 << 16) = 0x010C0000. GetSDKVersion returns this value, and the connection
// event hands it to onConnected.
constexpr std::uint32_t kVersion = (1u << 24) | (12u << 16) | (0u << 8);

// Camera description with two owners. Entries made by infoOf belong to a ListImpl (ownedByList_
// true), while those from CreateCameraObjectInfo belong to the caller (false) and free themselves
// in Release.
class InfoImpl final : public CameraObjectInfo {
public:
    InfoImpl(std::string name, std::string model, std::int16_t pid, std::uint32_t idType,
             std::vector<std::uint8_t> id, std::string connection, std::string adaptor,
             std::string pairing, bool ownedByList)
        : name_(std::move(name)), model_(std::move(model)), pid_(pid), idType_(idType),
          id_(std::move(id)), connection_(std::move(connection)), adaptor_(std::move(adaptor)),
          pairing_(std::move(pairing)), ownedByList_(ownedByList) {}
    ~InfoImpl() override = default;

    // On an info owned by a list, Release only logs CrError_Api_InvalidCalled and frees nothing,
    // because the list's unique_ptr deletes it. On a caller-owned info, the delete comes after the
    // locked block closes, so no member is touched once the object is freed.
    void Release() override {
        Call call("CameraObjectInfo::Release");
        {
            State& s = state();
            std::lock_guard lock(s.mutex);
            call.finish(ownedByList_ ? CrError_Api_InvalidCalled : CrError_None);
        }
        if (!ownedByList_) {
            delete this;
        }
    }
    const char* GetName() const override { return name_.c_str(); }
    const char* GetModel() const override { return model_.c_str(); }
    std::int16_t GetUsbPid() const override { return pid_; }
    // An empty id is reported as nullptr, which Connect rejects with
    // CrError_Generic_InvalidParameter.
    const std::uint8_t* GetId() const override { return id_.empty() ? nullptr : id_.data(); }
    std::uint32_t GetIdSize() const override { return static_cast<std::uint32_t>(id_.size()); }
    std::uint32_t GetIdType() const override { return idType_; }
    const char* GetConnectionTypeName() const override { return connection_.c_str(); }
    const char* GetAdaptorName() const override { return adaptor_.c_str(); }
    const char* GetPairingNecessity() const override { return pairing_.c_str(); }

    const std::vector<std::uint8_t>& id() const { return id_; }

private:
    std::string name_, model_;
    std::int16_t pid_;
    std::uint32_t idType_;
    std::vector<std::uint8_t> id_;
    std::string connection_, adaptor_, pairing_;
    // Set only by the constructor's last argument: true from infoOf, false from
    // CreateCameraObjectInfo.
    bool ownedByList_;
};

// Owns every entry through unique_ptr, so pointers from GetCameraObjectInfo stay valid only until
// this list's Release deletes it.
class ListImpl final : public CameraObjectInfoList {
public:
    explicit ListImpl(std::vector<std::unique_ptr<InfoImpl>> infos) : infos_(std::move(infos)) {}
    void Release() override {
        Call call("CameraObjectInfoList::Release");
        {
            State& s = state();
            std::lock_guard lock(s.mutex);
            call.finish(CrError_None);
        }
        delete this;
    }
    std::uint32_t GetCount() const override { return static_cast<std::uint32_t>(infos_.size()); }
    // An index past the end yields nullptr rather than failing.
    const CameraObjectInfo* GetCameraObjectInfo(std::uint32_t index) const override {
        return index < infos_.size() ? infos_[index].get() : nullptr;
    }

private:
    // The destructor is private, so the list can only end through Release's delete this; callers
    // cannot delete it or keep one on the stack.
    ~ListImpl() override = default;
    std::vector<std::unique_ptr<InfoImpl>> infos_;
};

// Network cameras get USB pid 0, id type 2 and "IP"/"Network"; USB cameras get their own pid, type
// 1 and "USB"/"USB". An empty name falls back to the model. The id comes from idOf(spec, index),
// the same function Connect matches against, so an enumerated entry finds its camera again.
std::unique_ptr<InfoImpl> infoOf(const sim::CameraSpec& spec, std::size_t index) {
    const bool network = spec.kind == sim::CameraKind::Network;
    return std::make_unique<InfoImpl>(spec.name.empty() ? spec.model : spec.name, spec.model,
                                      network ? std::int16_t{0} : spec.usbPid, network ? 2u : 1u,
                                      idOf(spec, index), network ? "IP" : "USB",
                                      network ? "Network" : "USB", "NotNeeded", true);
}

// A null text becomes an empty string, so every InfoImpl field is a valid string.
std::string textOrEmpty(const char* t) {
    return t == nullptr ? std::string() : std::string(t);
}

// Drops a device: no notification; answers its notifier to be stopped.
std::shared_ptr<Notifier> dropDevice(State& s, CrDeviceHandle handle) {
    // Returns nullptr for an unknown handle; ReleaseDevice checks the handle first, so that case
    // only guards other callers.
    auto it = s.devices.find(handle);
    if (it == s.devices.end()) {
        return nullptr;
    }
    Device& d = *it->second;
    // deviceLeaves is skipped for a device already disconnecting, because Disconnect ran it when
    // it set the flag, and for one already gone.
    if (d.engine && !d.disconnecting && !d.gone.load()) {
        deviceLeaves(s, *d.engine, d, now());
    }
    auto notifier = d.notifier;
    // Set before erasing, so a scheduled connection event still holding a weak pointer to this
    // device sees gone and returns without posting.
    d.gone = true;
    s.devices.erase(it);
    // The notifier is handed back rather than stopped, so the caller can stop it after releasing
    // the state lock.
    return notifier;
}

} // namespace

bool Init(std::uint32_t logType) {
    Call call("Init");
    call.args("logType=" + std::to_string(logType));
    State& s = state();
    std::lock_guard lock(s.mutex);
    // When an error is injected for Init it is logged and Init returns false, leaving initialized
    // as it was.
    if (auto e = injected(s, "Init")) {
        call.finish(*e);
        return false;
    }
    s.initialized = true;
    call.finish(CrError_None);
    return true;
}

bool Release() {
    Call call("Release");
    std::vector<std::shared_ptr<Notifier>> notifiers;
    bool ok = false;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.initialized) {
            call.finish(CrError_Api_InvalidCalled);
        } else if (auto e = injected(s, "Release")) {
            call.finish(*e);
        } else {
            // The notifiers are collected under the lock and every engine is cleared; stopping
            // them waits until the locked block ends.
            notifiers = takeNotifiersForRelease(s);
            for (auto& [id, engine] : s.engines) {
                engine->clear();
            }
            s.initialized = false;
            ok = true;
            call.finish(CrError_None);
        }
    }
    // When Release failed, notifiers was never filled, so only a successful Release stops
    // anything.
    stopNotifiers(std::move(notifiers));
    return ok;
}

// Needs no Init: it only logs and returns the packed constant.
std::uint32_t GetSDKVersion() {
    Call call("GetSDKVersion");
    State& s = state();
    std::lock_guard lock(s.mutex);
    call.finish(CrError_None);
    return kVersion;
}

// timeoutSeconds is only logged; the list is built at once from s.cameras. With noList set, *list
// is nullptr and the result is still success. Otherwise the caller owns the new list and frees it
// with Release.
CrError EnumCameraObjects(CameraObjectInfoList** list, std::uint8_t timeoutSeconds) {
    Call call("EnumCameraObjects");
    call.args("timeout=" + std::to_string(timeoutSeconds));
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (auto e = precheck(s, "EnumCameraObjects")) {
        return call.finish(*e);
    }
    if (list == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    if (s.noList) {
        *list = nullptr;
        return call.finish(CrError_None);
    }
    std::vector<std::unique_ptr<InfoImpl>> infos;
    // The index i goes to idOf exactly as in Connect's presence loop, so ids built here match
    // there.
    for (std::size_t i = 0; i < s.cameras.size(); ++i) {
        infos.push_back(infoOf(s.cameras[i], i));
    }
    *list = new ListImpl(std::move(infos));
    return call.finish(CrError_None);
}

CameraObjectInfo* CreateCameraObjectInfo(const char* name, const char* model, std::int16_t usbPid,
                                         std::uint32_t idType, std::uint32_t idSize,
                                         const std::uint8_t* id, const char* connectionTypeName,
                                         const char* adaptorName, const char* pairingNecessity) {
    Call call("CreateCameraObjectInfo");
    // The id size is logged as 0 when id is null, matching the empty copy made below.
    call.args("model=" + quoteText(model) + " connection=" + quoteText(connectionTypeName) +
              " idSize=" + std::to_string(id == nullptr ? 0 : idSize));
    // A plain copy of the values given; it needs no started library.
    std::vector<std::uint8_t> idBytes;
    // A null id or a zero size leaves idBytes empty, so such an info fails Connect later instead
    // of here.
    if (id != nullptr && idSize > 0) {
        idBytes.assign(id, id + idSize);
    }
    auto* info = new InfoImpl(textOrEmpty(name), textOrEmpty(model), usbPid, idType,
                              std::move(idBytes), textOrEmpty(connectionTypeName),
                              textOrEmpty(adaptorName), textOrEmpty(pairingNecessity), false);
    // The lock is taken only to finish the call's log; the object is already built.
    State& s = state();
    std::lock_guard lock(s.mutex);
    call.finish(CrError_None);
    return info;
}

CrError Connect(const CameraObjectInfo* info, IDeviceCallback* callback,
                CrDeviceHandle* deviceHandle, std::uint32_t mode) {
    Call call("Connect");
    call.args("mode=" + std::to_string(mode));
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (auto e = precheck(s, "Connect")) {
        return call.finish(*e);
    }
    if (info == nullptr || callback == nullptr || deviceHandle == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    const std::uint8_t* idBytes = info->GetId();
    const std::uint32_t idSize = info->GetIdSize();
    // Any CameraObjectInfo works here, including caller-made ones, but it needs a non-empty id.
    if (idBytes == nullptr || idSize == 0) {
        return call.finish(CrError_Generic_InvalidParameter);
    }
    const std::vector<std::uint8_t> id(idBytes, idBytes + idSize);
    // The camera must be one that is plugged in.
    bool present = false;
    for (std::size_t i = 0; i < s.cameras.size() && !present; ++i) {
        present = idOf(s.cameras[i], i) == id;
    }
    if (!present) {
        // An id that matches no listed camera is reported as a connection timeout.
        return call.finish(CrError_Connect_TimeOut);
    }
    // Only one live connection per camera: a device that is disconnecting or gone does not block a
    // new Connect to the same id.
    for (const auto& [handle, d] : s.devices) {
        if (d->id == id && !d->disconnecting && !d->gone.load()) {
            return call.finish(CrError_Connect_Rejected);
        }
    }
    auto engine = engineFor(s, id);
    engine->advance(s, now());
    auto device = std::make_shared<Device>();
    // Each Connect takes the current nextHandle and increments it.
    device->handle = s.nextHandle++;
    device->id = id;
    device->callback = callback;
    device->engine = engine;
    device->notifier = std::make_shared<Notifier>(callback);
    device->notifier->start();
    s.devices[device->handle] = device;
    *deviceHandle = device->handle;
    call.handle(device->handle);
    // The camera completes the connection after the latency; like a real
    // camera, it then reports all its properties.
    std::weak_ptr<Device> weak = device;
    // The event holds only a weak pointer, so it does not keep a released device alive. If
    // Disconnect or ReleaseDevice comes within connectLatency, the event returns, and neither
    // onConnected nor the property report is sent.
    engine->schedule(now() + s.timings.connectLatency, CameraEngine::Kind::Connection,
                     [weak](State& st, CameraEngine& e, double at, double) {
                         auto d = weak.lock();
                         if (!d || d->disconnecting || d->gone.load()) {
                             return;
                         }
                         d->established = true;
                         d->notifier->post([](IDeviceCallback* cb) { cb->onConnected(kVersion); });
                         if (st.propertyNotifications) {
                             std::vector<std::uint32_t> codes;
                             // Every property code is collected; the lambda captures the list by
                             // value, so the report lists the properties as they stood at
                             // connection time.
                             for (const auto& [code, p] : e.camera.props) {
                                 codes.push_back(code);
                             }
                             d->notifier->post([codes](IDeviceCallback* cb) {
                                 std::vector<std::uint32_t> copy = codes;
                                 cb->onPropertiesChanged(static_cast<std::uint32_t>(copy.size()),
                                                         copy.data());
                             });
                         }
                         // Live view starts only once the connection is established, after the
                         // callbacks are posted.
                         e.startLiveView(st, at);
                     });
    return call.finish(CrError_None);
}

// Marks the device disconnecting and runs deviceLeaves at once, which releases a shutter this
// device holds and stops live view when no other listener uses the engine. The device stays in
// s.devices until ReleaseDevice; a second Disconnect on it returns CrError_Api_InvalidCalled.
CrError Disconnect(CrDeviceHandle deviceHandle) {
    Call call("Disconnect", deviceHandle);
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (auto e = precheck(s, "Disconnect")) {
        return call.finish(*e);
    }
    auto d = findDevice(s, deviceHandle);
    if (!d) {
        return call.finish(CrError_Generic_InvalidHandle);
    }
    if (d->disconnecting) {
        return call.finish(CrError_Api_InvalidCalled);
    }
    d->disconnecting = true;
    const double t = now();
    deviceLeaves(s, *d->engine, *d, t);
    std::weak_ptr<Device> weak = d;
    d->engine->schedule(t + s.timings.connectLatency, CameraEngine::Kind::Connection,
                        [weak](State&, CameraEngine&, double, double) {
                            auto dev = weak.lock();
                            // A device already dropped by ReleaseDevice is gone, so it gets no
                            // onDisconnected.
                            if (!dev || dev->gone.load()) {
                                return;
                            }
                            dev->notifier->post(
                                [](IDeviceCallback* cb) { cb->onDisconnected(CrError_None); }, true,
                                [weak] {
                                    // gone is set by the lambda handed to post along with
                                    // onDisconnected, not when the event fires.
                                    if (auto gone = weak.lock()) {
                                        gone->gone = true;
                                    }
                                });
                        });
    return call.finish(CrError_None);
}

// Works on a connected or a disconnecting device alike. dropDevice removes it from s.devices and
// returns its notifier for stopping.
CrError ReleaseDevice(CrDeviceHandle deviceHandle) {
    Call call("ReleaseDevice", deviceHandle);
    std::shared_ptr<Notifier> notifier;
    CrError result = CrError_None;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (auto e = precheck(s, "ReleaseDevice")) {
            result = *e;
        } else if (s.devices.find(deviceHandle) == s.devices.end()) {
            result = CrError_Generic_InvalidHandle;
        } else {
            notifier = dropDevice(s, deviceHandle);
        }
        call.finish(result);
    }
    // Outside the lock: a callback in flight may be waiting for it.
    if (notifier) {
        stopNotifiers({notifier});
    }
    return result;
}

// Only the handle is checked; key and value are logged and nothing is stored.
CrError SetDeviceSetting(CrDeviceHandle deviceHandle, std::uint32_t key, std::uint32_t value) {
    Call call("SetDeviceSetting", deviceHandle);
    call.args("key=" + std::to_string(key) + " value=" + std::to_string(value));
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (auto e = precheck(s, "SetDeviceSetting")) {
        return call.finish(*e);
    }
    if (!findDevice(s, deviceHandle)) {
        return call.finish(CrError_Generic_InvalidHandle);
    }
    return call.finish(CrError_None);
}

CrError SetSaveInfo(CrDeviceHandle deviceHandle, const char* path, const char* prefix,
                    std::int32_t number) {
    Call call("SetSaveInfo", deviceHandle);
    call.args("path=" + quoteText(path) + " prefix=" + quoteText(prefix) +
              " number=" + std::to_string(number));
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (auto e = precheck(s, "SetSaveInfo")) {
        return call.finish(*e);
    }
    auto d = findDevice(s, deviceHandle);
    if (!d) {
        return call.finish(CrError_Generic_InvalidHandle);
    }
    if (path == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    // The error_code overload keeps is_directory from throwing; a failed check counts as not a
    // directory.
    std::error_code ec;
    const std::string folder = path;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        return call.finish(CrError_Generic_InvalidParameter);
    }
    // A null prefix means no prefix. A prefix that safeFileName would change is rejected rather
    // than altered.
    const std::string pre = prefix == nullptr ? std::string() : std::string(prefix);
    if (!pre.empty() && safeFileName(pre) != pre) {
        return call.finish(CrError_Generic_InvalidParameter);
    }
    // Stored only after every check passes. pictureNow names pictures from this folder and prefix
    // unless captureFolderOverride is set, which takes precedence.
    d->saveFolder = folder;
    d->prefix = pre;
    d->number = number;
    // The number also goes to the shared camera's numbering through saveFolderGiven.
    saveFolderGiven(d->engine->camera.numbering, number);
    return call.finish(CrError_None);
}

} // namespace SCRSDK
