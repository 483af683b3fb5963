// Value types of the library's interface.
#include "scrsdk/sdk.h"

#include <cstdlib>
#include <cstring>

namespace SCRSDK {

namespace {
// Answers a new heap array holding the `size` bytes at `bytes`; the object that stores it owns it
// and frees it with delete[].
std::uint8_t* copyBytes(const std::uint8_t* bytes, std::uint32_t size) {
    // A null source or a zero size gives no array, so an object holding nothing keeps a null
    // pointer rather than an empty allocation.
    if (bytes == nullptr || size == 0) {
        return nullptr;
    }
    auto* copy = new std::uint8_t[size];
    std::memcpy(copy, bytes, size);
    return copy;
}
} // namespace

CrDeviceProperty::CrDeviceProperty() = default;
CrDeviceProperty::~CrDeviceProperty() {
    delete[] values_;
}
// The size is copied only when there is an array to copy, so a source with a null array and a
// leftover size copies as empty.
CrDeviceProperty::CrDeviceProperty(const CrDeviceProperty& other)
    : code_(other.code_), valueType_(other.valueType_), currentValue_(other.currentValue_),
      writable_(other.writable_), values_(copyBytes(other.values_, other.valueSize_)),
      valueSize_(other.values_ != nullptr ? other.valueSize_ : 0) {}
CrDeviceProperty& CrDeviceProperty::operator=(const CrDeviceProperty& other) {
    if (this != &other) {
        code_ = other.code_;
        valueType_ = other.valueType_;
        currentValue_ = other.currentValue_;
        writable_ = other.writable_;
        // SetValues makes a separate copy, so each object owns its own array and destroying one
        // never frees the other's.
        SetValues(other.values_, other.valueSize_);
    }
    return *this;
}
void CrDeviceProperty::SetValues(const std::uint8_t* bytes, std::uint32_t size) {
    // The copy is made before the old array is deleted, so the source stays readable even when it
    // is this object's own array, and a throwing new leaves the old values in place.
    std::uint8_t* copy = copyBytes(bytes, size);
    delete[] values_;
    values_ = copy;
    // A null or empty input leaves the property with no values and a size of 0.
    valueSize_ = copy != nullptr ? size : 0;
}

CrLiveViewProperty::CrLiveViewProperty() = default;
CrLiveViewProperty::~CrLiveViewProperty() {
    delete[] value_;
}
CrLiveViewProperty::CrLiveViewProperty(const CrLiveViewProperty& other)
    : code_(other.code_), frameInfoType_(other.frameInfoType_),
      value_(copyBytes(other.value_, other.valueSize_)),
      valueSize_(other.value_ != nullptr ? other.valueSize_ : 0) {}
CrLiveViewProperty& CrLiveViewProperty::operator=(const CrLiveViewProperty& other) {
    if (this != &other) {
        code_ = other.code_;
        frameInfoType_ = other.frameInfoType_;
        // Copies the bytes the same way SetValues does for device properties: one array per
        // object, empty when the source holds none.
        SetValue(other.value_, other.valueSize_);
    }
    return *this;
}
void CrLiveViewProperty::SetValue(const std::uint8_t* bytes, std::uint32_t size) {
    std::uint8_t* copy = copyBytes(bytes, size);
    delete[] value_;
    value_ = copy;
    valueSize_ = copy != nullptr ? size : 0;
}

CrMtpContentsInfo::~CrMtpContentsInfo() {
    delete[] fileName;
}
// Frees any previous name first; a null name leaves the field null, otherwise the text and its
// terminating zero are copied, so "a.jpg" takes six bytes.
void CrMtpContentsInfo::SetFileName(const char* name) {
    delete[] fileName;
    fileName = nullptr;
    if (name != nullptr) {
        const std::size_t n = std::strlen(name);
        fileName = new char[n + 1];
        std::memcpy(fileName, name, n + 1);
    }
}

} // namespace SCRSDK
