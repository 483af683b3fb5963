// Camera remote-control SDK used by Kelvadrome.
//
// This library is the camera on machines without a real one: it simulates
// tethered cameras (USB or network), their device properties, live view,
// shutter, and memory-card contents. Everything above it reaches the camera
// only through this header, so a library with the same interface can take
// its place.
//
// Conventions: result codes are 32-bit, 0 is success; every call with an
// unknown handle, a null pointer or after Release answers an error code.
#pragma once

#include <cstdint>

namespace SCRSDK {

using CrError = std::int32_t;
using CrDeviceHandle = std::int64_t;
using CrContentHandle = std::uint32_t;
using CrFolderHandle = std::uint32_t;

// Result codes the library answers (a subset of the camera error space).
enum CrErrorCode : CrError {
    CrError_None = 0x0000,
    CrError_Generic = 0x8000,
    CrError_Generic_NotSupported = 0x8003,
    CrError_Generic_InvalidHandle = 0x8005,
    CrError_Generic_InvalidParameter = 0x8006,
    CrError_File_DirectoryNotFound = 0x8106,
    CrError_File_PermissionDenied = 0x8108,
    CrError_File_StorageFull = 0x8109,
    CrError_File_CannotWrite = 0x8111,
    CrError_Connect = 0x8200,
    CrError_Connect_Disconnected = 0x8207,
    CrError_Connect_TimeOut = 0x8208,
    CrError_Connect_Rejected = 0x820A,
    CrError_Connect_Unknown = 0x820C,
    CrError_Memory_InvalidPointer = 0x8302,
    CrError_Memory_Insufficient = 0x8303,
    CrError_Api_InvalidCalled = 0x8402,
    CrError_Adaptor_InvalidProperty = 0x8701,
    CrError_Adaptor_DeviceBusy = 0x870C,
    CrError_Contents_InvalidHandle = 0x8C02,
    CrError_Contents_Failed = 0x8C05,
    CrError_Contents_Rejected = 0x8C07,
};

// Notices and warnings (not errors) delivered through IDeviceCallback.
enum CrNoticeCode : std::uint32_t {
    CrWarning_Connect_Reconnecting = 0x20002,
    CrNotify_LiveView_FrameNotUpdated = 0x20017,
    CrWarning_ContentsTransfer_Unavailable1 = 0x2001F,
    CrWarning_ContentsTransfer_Unavailable2 = 0x20020,
    CrWarning_ContentsTransfer_Unavailable3 = 0x20021,
    CrWarning_ContentsTransfer_Canceled = 0x20022,
    CrNotify_ContentsTransfer_Start = 0x20025,
    CrNotify_ContentsTransfer_Complete = 0x20026,
};

// Value types of a property write.
enum CrDataType : std::uint32_t {
    CrDataType_UInt8 = 0x0001,
    CrDataType_UInt16 = 0x0002,
    CrDataType_UInt32 = 0x0003,
    CrDataType_UInt64 = 0x0004,
    CrDataType_Int8 = 0x2001,
    CrDataType_Int16 = 0x2002,
    CrDataType_Int32 = 0x2003,
};

// ---------------------------------------------------------------------------
// Camera information

class CameraObjectInfo {
public:
    virtual void Release() = 0;
    virtual const char* GetName() const = 0;
    virtual const char* GetModel() const = 0;
    virtual std::int16_t GetUsbPid() const = 0;
    virtual const std::uint8_t* GetId() const = 0;
    virtual std::uint32_t GetIdSize() const = 0;
    virtual std::uint32_t GetIdType() const = 0;
    virtual const char* GetConnectionTypeName() const = 0; // "IP" or "USB"
    virtual const char* GetAdaptorName() const = 0;
    virtual const char* GetPairingNecessity() const = 0;

protected:
    virtual ~CameraObjectInfo() = default;
};

class CameraObjectInfoList {
public:
    virtual void Release() = 0;
    virtual std::uint32_t GetCount() const = 0;
    // Null for an index outside the list. The list keeps ownership.
    virtual const CameraObjectInfo* GetCameraObjectInfo(std::uint32_t index) const = 0;

protected:
    virtual ~CameraObjectInfoList() = default;
};

// ---------------------------------------------------------------------------
// Device properties

class CrDeviceProperty {
public:
    CrDeviceProperty();
    ~CrDeviceProperty();
    CrDeviceProperty(const CrDeviceProperty& other);
    CrDeviceProperty& operator=(const CrDeviceProperty& other);

    void SetCode(std::uint32_t code) { code_ = code; }
    std::uint32_t GetCode() const { return code_; }
    void SetValueType(CrDataType type) { valueType_ = type; }
    CrDataType GetValueType() const { return valueType_; }
    void SetCurrentValue(std::uint64_t value) { currentValue_ = value; }
    std::uint64_t GetCurrentValue() const { return currentValue_; }
    // True when the camera accepts a new value now.
    bool IsSetEnableCurrentValue() const { return writable_; }
    void SetEnableCurrentValue(bool writable) { writable_ = writable; }
    // Possible values, packed little-endian at the width of the property.
    // The property owns a copy of the bytes.
    void SetValues(const std::uint8_t* bytes, std::uint32_t size);
    std::uint8_t* GetValues() const { return values_; }
    std::uint32_t GetValueSize() const { return valueSize_; }

private:
    std::uint32_t code_ = 0;
    CrDataType valueType_ = CrDataType_UInt32;
    std::uint64_t currentValue_ = 0;
    bool writable_ = false;
    std::uint8_t* values_ = nullptr;
    std::uint32_t valueSize_ = 0;
};

// One live-view property (for example the focus frames, code 0x121).
class CrLiveViewProperty {
public:
    CrLiveViewProperty();
    ~CrLiveViewProperty();
    CrLiveViewProperty(const CrLiveViewProperty& other);
    CrLiveViewProperty& operator=(const CrLiveViewProperty& other);

    void SetCode(std::uint32_t code) { code_ = code; }
    std::uint32_t GetCode() const { return code_; }
    // 1: the value holds focus-frame records.
    void SetFrameInfoType(std::uint32_t type) { frameInfoType_ = type; }
    std::uint32_t GetFrameInfoType() const { return frameInfoType_; }
    void SetValue(const std::uint8_t* bytes, std::uint32_t size);
    std::uint8_t* GetValue() const { return value_; }
    std::uint32_t GetValueSize() const { return valueSize_; }

private:
    std::uint32_t code_ = 0;
    std::uint32_t frameInfoType_ = 0;
    std::uint8_t* value_ = nullptr;
    std::uint32_t valueSize_ = 0;
};

// ---------------------------------------------------------------------------
// Image buffers

class CrImageInfo {
public:
    std::uint32_t GetBufferSize() const { return bufferSize_; }
    void SetBufferSize(std::uint32_t size) { bufferSize_ = size; }

private:
    std::uint32_t bufferSize_ = 0;
};

// A caller-owned buffer that the library fills with one JPEG image.
class CrImageDataBlock {
public:
    void SetSize(std::uint32_t size) { size_ = size; }
    std::uint32_t GetSize() const { return size_; }
    void SetData(std::uint8_t* data) { data_ = data; }
    std::uint8_t* GetData() const { return data_; }
    // The image inside the buffer, filled by the library.
    std::uint8_t* GetImageData() const { return data_; }
    std::uint32_t GetImageSize() const { return imageSize_; }
    void SetImageSize(std::uint32_t size) { imageSize_ = size; }
    std::uint32_t GetFrameNo() const { return frameNo_; }
    void SetFrameNo(std::uint32_t frameNo) { frameNo_ = frameNo; }

private:
    std::uint32_t size_ = 0;
    std::uint8_t* data_ = nullptr;
    std::uint32_t imageSize_ = 0;
    std::uint32_t frameNo_ = 0;
};

// ---------------------------------------------------------------------------
// Memory-card contents

// One date folder. Entries of the list that GetDateFolderList answers are
// owned by the list; the name is a zero-terminated text of folderNameSize
// bytes (terminator included).
struct CrMtpFolderInfo {
    CrFolderHandle handle = 0;
    std::uint32_t folderNameSize = 0;
    char* folderName = nullptr;
};

// One content record, filled by GetContentsDetailInfo. It owns its file name.
class CrMtpContentsInfo {
public:
    CrMtpContentsInfo() = default;
    ~CrMtpContentsInfo();
    CrMtpContentsInfo(const CrMtpContentsInfo&) = delete;
    CrMtpContentsInfo& operator=(const CrMtpContentsInfo&) = delete;

    CrContentHandle handle = 0;
    CrFolderHandle parentFolderHandle = 0;
    std::uint64_t contentSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    char* fileName = nullptr; // zero-terminated; owned

    void SetFileName(const char* name);
};

// ---------------------------------------------------------------------------
// Notifications

// The ten notifications of a connected device, delivered in order on a
// thread of the library's own (never on the caller's thread).
class IDeviceCallback {
public:
    virtual ~IDeviceCallback() = default;
    virtual void onConnected(std::uint32_t version) = 0;
    virtual void onDisconnected(std::uint32_t error) = 0;
    virtual void onIgnoredNoticeA() = 0; // the camera's settings were reset
    virtual void onPropertiesChanged(std::uint32_t count, std::uint32_t* codes) = 0;
    virtual void onIgnoredNoticeB() = 0; // live-view properties changed
    virtual void onIgnoredNoticeC() = 0; // a transfer queue was drained
    virtual void onDownloadComplete(const char* fileName) = 0;
    virtual void onContentsTransfer(std::uint32_t notice, CrContentHandle handle,
                                    const char* fileName) = 0;
    virtual void onWarning(std::uint32_t warning, std::int32_t param) = 0;
    virtual void onError(std::uint32_t error, std::int32_t param) = 0;
};

// ---------------------------------------------------------------------------
// Library functions

bool Init(std::uint32_t logType = 0);
bool Release();
// Major in bits 24-31, minor in 16-23, patch in 8-15.
std::uint32_t GetSDKVersion();

// On success *list is the camera list, or null when no camera was found.
CrError EnumCameraObjects(CameraObjectInfoList** list, std::uint8_t timeoutSeconds = 3);

// A new information object owned by the caller (Release it).
CameraObjectInfo* CreateCameraObjectInfo(const char* name, const char* model, std::int16_t usbPid,
                                         std::uint32_t idType, std::uint32_t idSize,
                                         const std::uint8_t* id, const char* connectionTypeName,
                                         const char* adaptorName, const char* pairingNecessity);

CrError Connect(const CameraObjectInfo* info, IDeviceCallback* callback,
                CrDeviceHandle* deviceHandle, std::uint32_t mode = 0);
CrError Disconnect(CrDeviceHandle deviceHandle);
CrError ReleaseDevice(CrDeviceHandle deviceHandle);
CrError SetDeviceSetting(CrDeviceHandle deviceHandle, std::uint32_t key, std::uint32_t value);
// Folder in which captured pictures and pulled files are written.
//
// Captured pictures are named prefix + five digits + ".JPG" ("DSC" when the
// prefix is empty). At the first shot after this call the camera reads the
// folder and numbers on from the highest name of that pattern there (letters
// in either case), or from its own counter when that is higher; `number` 0
// or more starts at that number instead. Names already taken are skipped,
// after 99999 the numbers start over at 00001, and no file is ever replaced.
CrError SetSaveInfo(CrDeviceHandle deviceHandle, const char* path, const char* prefix,
                    std::int32_t number);

CrError GetDeviceProperties(CrDeviceHandle deviceHandle, CrDeviceProperty** properties,
                            std::int32_t* count);
CrError GetSelectDeviceProperties(CrDeviceHandle deviceHandle, std::uint32_t codeCount,
                                  const std::uint32_t* codes, CrDeviceProperty** properties,
                                  std::int32_t* count);
CrError ReleaseDeviceProperties(CrDeviceHandle deviceHandle, CrDeviceProperty* properties);
CrError SetDeviceProperty(CrDeviceHandle deviceHandle, const CrDeviceProperty* property);

// Command 0: shutter (parameter 1 down, 0 up). Command 1: movie button
// (parameter 1 down, 0 up). Commands 4 and 5: full and quick format of the
// memory card (parameter 0 slot 1, 1 slot 2).
//
// A captured picture is a JPEG whose EXIF block (an APP1 segment right after
// the start-of-image marker) tells how it was taken:
// - Make "Kelvadrome" and Model, the camera's model text;
// - DateTime, DateTimeOriginal and DateTimeDigitized: when its exposure
//   began, in local time ("YYYY:MM:DD HH:MM:SS");
// - ExposureTime: the shutter speed, or for Bulb the time the button was
//   held; FNumber (left out when the lens reports no aperture);
//   ISOSpeedRatings: the ISO it was taken at (with automatic ISO the one the
//   camera chose);
// - ExposureBiasValue: the picture's offset in EV within a bracket (each
//   picture of a bracket burst its own), 0 outside brackets;
// - UserComment, ASCII: "focus=" and the focus position at the exposure, in
//   decimal (e.g. "focus=412");
// - PixelXDimension and PixelYDimension.
CrError SendCommand(CrDeviceHandle deviceHandle, std::uint32_t command, std::uint32_t parameter);

CrError GetLiveViewProperties(CrDeviceHandle deviceHandle, CrLiveViewProperty** properties,
                              std::int32_t* count);
CrError GetSelectLiveViewProperties(CrDeviceHandle deviceHandle, std::uint32_t codeCount,
                                    const std::uint32_t* codes, CrLiveViewProperty** properties,
                                    std::int32_t* count);
CrError ReleaseLiveViewProperties(CrDeviceHandle deviceHandle, CrLiveViewProperty* properties);
CrError GetLiveViewImageInfo(CrDeviceHandle deviceHandle, CrImageInfo* info);
CrError GetLiveViewImage(CrDeviceHandle deviceHandle, CrImageDataBlock* block);

CrError GetDateFolderList(CrDeviceHandle deviceHandle, CrMtpFolderInfo** folders,
                          std::uint32_t* count);
CrError ReleaseDateFolderList(CrDeviceHandle deviceHandle, CrMtpFolderInfo* folders);
CrError GetContentsHandleList(CrDeviceHandle deviceHandle, CrFolderHandle folder,
                              CrContentHandle** handles, std::uint32_t* count);
CrError ReleaseContentsHandleList(CrDeviceHandle deviceHandle, CrContentHandle* handles);
CrError GetContentsDetailInfo(CrDeviceHandle deviceHandle, CrContentHandle content,
                              CrMtpContentsInfo* info);
CrError GetContentsThumbnailImage(CrDeviceHandle deviceHandle, CrContentHandle content,
                                  CrImageDataBlock* block);
// size 0: the original file, 1: a reduced (2M) version. With no path and no
// file name the file goes into the save folder under the content's name.
CrError PullContentsFile(CrDeviceHandle deviceHandle, CrContentHandle content, std::uint32_t size,
                         const char* path = nullptr, const char* fileName = nullptr);

} // namespace SCRSDK
