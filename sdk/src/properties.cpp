// Device properties of the simulated camera: defaults, reads and writes.
#include "engine.h"
#include "internal.h"

#include <algorithm>
#include <cstring>

namespace SCRSDK::detail {

namespace {

// Packs a shutter speed as numerator in the upper and denominator in the lower 16 bits. For
// example, ss(1, 125) is 0x1007D, and shutterSeconds reads it back as 1/125 s. A list entry of 0
// has no denominator and reads back as 0 seconds.
constexpr std::uint64_t ss(std::uint64_t n, std::uint64_t d) {
    return n << 16 | d;
}

// Mask of the low `width` bits: 8 gives 0xFF and 16 gives 0xFFFF. The 64 case is handled apart
// because shifting a 64-bit one by 64 is undefined.
std::uint64_t widthMask(int width) {
    return width >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << width) - 1);
}

// Adds the property `code` or replaces it. With checkList false, checkWrite's default branch
// accepts values outside `values`. Codes that have their own case in checkWrite ignore this flag.
void add(CameraState& c, std::uint32_t code, int width, bool isSigned, std::uint64_t value,
         std::vector<std::uint64_t> values, bool writable, bool checkList = true) {
    Prop p;
    p.code = code;
    p.width = width;
    p.isSigned = isSigned;
    p.value = value;
    p.values = std::move(values);
    p.writable = writable;
    p.checkList = checkList;
    c.props[code] = std::move(p);
}

// The drive-mode list holds eight single values, then the two runs 0x40301..0x40310 and
// 0x50001..0x50010 of sixteen values each, then four more: 44 values in all.
std::vector<std::uint64_t> driveModes() {
    std::vector<std::uint64_t> v = {0x1,     0x10001, 0x10002, 0x10004,
                                    0x10005, 0x30001, 0x30002, 0x30003};
    for (std::uint64_t i = 0x40301; i <= 0x40310; ++i) {
        v.push_back(i);
    }
    for (std::uint64_t i = 0x50001; i <= 0x50010; ++i) {
        v.push_back(i);
    }
    v.insert(v.end(), {0x60001, 0x60002, 0x70001, 0x70002});
    return v;
}

// Stores the signed values from..to as 64-bit two's complement, so -8 becomes 0xFFFFFFFFFFFFFFF8.
// fill and inList mask it down to the property's width, which gives 0xF8 for a byte.
std::vector<std::uint64_t> signedBytes(int from, int to) {
    std::vector<std::uint64_t> v;
    for (int i = from; i <= to; ++i) {
        v.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(i)));
    }
    return v;
}

// The value type reported for a property. A 64-bit property is reported unsigned even when
// isSigned is set, and any width other than 8, 16 or 64 is reported as 32-bit.
CrDataType typeOf(const Prop& p) {
    switch (p.width) {
    case 8:
        return p.isSigned ? CrDataType_Int8 : CrDataType_UInt8;
    case 16:
        return p.isSigned ? CrDataType_Int16 : CrDataType_UInt16;
    case 64:
        return CrDataType_UInt64;
    default:
        return p.isSigned ? CrDataType_Int32 : CrDataType_UInt32;
    }
}

} // namespace

// The stored value of a property, or 0 when the camera has no such code. It reads the stored field
// rather than currentValue, so derived values such as the focus position do not show up here.
std::uint64_t valueOf(const CameraState& c, std::uint32_t code) {
    auto it = c.props.find(code);
    return it == c.props.end() ? 0 : it->second.value;
}

namespace {

// Matches the 0x101..0x104 entries of the 0x108 list. Only these entries make the writes to 0x509
// and 0x50A possible.
bool isCustomWb(std::uint64_t wb) {
    return wb >= 0x101 && wb <= 0x104;
}

// Fills one reported property with three parts: the current value masked to the width, whether it
// can be written now, and the candidate list packed little-endian at width/8 bytes each. With
// width 16, the value 560 becomes the bytes 0x30, 0x02.
void fill(const CameraState& c, const Prop& p, CrDeviceProperty& out) {
    out.SetCode(p.code);
    out.SetValueType(typeOf(p));
    out.SetCurrentValue(currentValue(c, p) & widthMask(p.width));
    out.SetEnableCurrentValue(isWritable(c, p));
    const std::size_t bytes = static_cast<std::size_t>(p.width / 8);
    std::vector<std::uint8_t> packed(p.values.size() * bytes);
    for (std::size_t i = 0; i < p.values.size(); ++i) {
        for (std::size_t b = 0; b < bytes; ++b) {
            packed[i * bytes + b] = static_cast<std::uint8_t>(p.values[i] >> (8 * b));
        }
    }
    out.SetValues(packed.data(), static_cast<std::uint32_t>(packed.size()));
}

// Reading the format progress moves it on by one step.
void advanceFormat(CameraState& c) {
    // Takes the next queued step into 0x712, so each read moves the progress on by one. Once the
    // queue is empty, the property reads 0.
    auto it = c.props.find(0x712);
    if (it == c.props.end()) {
        return;
    }
    if (!c.formatProgress.empty()) {
        it->second.value = c.formatProgress.front();
        c.formatProgress.erase(c.formatProgress.begin());
    } else {
        it->second.value = 0;
    }
}

// Only the seven integer types are accepted as the type of a written value. Any other type fails
// before the value itself is looked at.
bool validType(std::uint32_t t) {
    switch (t) {
    case CrDataType_UInt8:
    case CrDataType_UInt16:
    case CrDataType_UInt32:
    case CrDataType_UInt64:
    case CrDataType_Int8:
    case CrDataType_Int16:
    case CrDataType_Int32:
        return true;
    default:
        return false;
    }
}

// A signed value as the writer meant it by its value type.
std::int64_t signedValue(std::uint64_t v, CrDataType type) {
    // For unsigned types the raw value is taken as it is. So a near/far step of 0xEC moves by +236
    // when sent as UInt8, but by -20 when sent as Int8.
    switch (type) {
    case CrDataType_Int8:
        return static_cast<std::int8_t>(v & 0xFF);
    case CrDataType_Int16:
        return static_cast<std::int16_t>(v & 0xFFFF);
    case CrDataType_Int32:
        return static_cast<std::int32_t>(v & 0xFFFFFFFF);
    default:
        return static_cast<std::int64_t>(v);
    }
}

// Reads the low 16 bits as a signed position and clamps it to 0..max. So 0xFFFF (-1) becomes 0,
// and 700 with max 639 becomes 639.
std::int32_t clampPosition(std::uint64_t half, std::int32_t max) {
    const auto v = static_cast<std::int16_t>(half & 0xFFFF);
    return std::clamp<std::int32_t>(v, 0, max);
}

// Builds the text of the requested codes for the call log. A null array is logged as null instead
// of being read.
std::string codesText(std::uint32_t count, const std::uint32_t* codes) {
    if (codes == nullptr) {
        return "codes=(null)";
    }
    std::string s = "codes=";
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0) {
            s += ",";
        }
        s += hex(codes[i]);
    }
    return s;
}

} // namespace

// Wipes the whole camera state first, so presets, magnifier settings and queued format progress
// all start from their defaults; then it adds the default properties. The order of the add calls
// only matters for 0x724, whose list is extended right after its add.
void resetCamera(CameraState& c) {
    c = CameraState{};
    add(c, 0x1, 16, false, 1, {1, 2}, true);
    add(c, 0x100, 16, false, 560,
        {280, 320, 350, 400, 450, 500, 560, 630, 710, 800, 900, 1000, 1100, 1300, 1400, 1600, 1800,
         2000, 2200},
        true);
    // The shutter list starts with 0, and ss(300, 10) is 30 s. The default ss(1, 125) is one of
    // the listed values, so checkWrite accepts writing it back.
    add(c, 0x103, 32, false, ss(1, 125),
        {0,           ss(300, 10), ss(250, 10), ss(200, 10), ss(150, 10), ss(130, 10), ss(100, 10),
         ss(80, 10),  ss(60, 10),  ss(50, 10),  ss(40, 10),  ss(32, 10),  ss(25, 10),  ss(20, 10),
         ss(16, 10),  ss(13, 10),  ss(10, 10),  ss(8, 10),   ss(6, 10),   ss(5, 10),   ss(4, 10),
         ss(1, 3),    ss(1, 4),    ss(1, 5),    ss(1, 6),    ss(1, 8),    ss(1, 10),   ss(1, 13),
         ss(1, 15),   ss(1, 20),   ss(1, 25),   ss(1, 30),   ss(1, 40),   ss(1, 50),   ss(1, 60),
         ss(1, 80),   ss(1, 100),  ss(1, 125),  ss(1, 160),  ss(1, 200),  ss(1, 250),  ss(1, 320),
         ss(1, 400),  ss(1, 500),  ss(1, 640),  ss(1, 800),  ss(1, 1000), ss(1, 1250), ss(1, 1600),
         ss(1, 2000), ss(1, 2500), ss(1, 3200), ss(1, 4000), ss(1, 5000), ss(1, 6400), ss(1, 8000)},
        true);
    // 0xFFFFFF is one of the ISO values; isoUsed treats it, like 0, as automatic ISO.
    add(c, 0x104, 32, false, 100,
        {0xFFFFFF, 100,  125,  160,  200,  250,  320,  400,  500,   640,   800,   1000,  1250,
         1600,     2000, 2500, 3200, 4000, 5000, 6400, 8000, 10000, 12800, 16000, 20000, 25600},
        true);
    add(c, 0x105, 32, false, 1, {1, 2, 3, 4}, true);
    add(c, 0x108, 16, false, 0,
        {0x0, 0x11, 0x12, 0x13, 0x14, 0x20, 0x21, 0x22, 0x23, 0x24, 0x100, 0x101, 0x102, 0x103},
        true);
    add(c, 0x109, 16, false, 2, {1, 2, 3, 4, 6}, true);
    add(c, 0x10E, 32, false, 1, driveModes(), true);
    add(c, 0x113, 16, false, 1, {1, 2, 3, 4, 5, 6, 7, 17, 18, 19, 20, 21, 22, 23}, true);
    add(c, 0x119, 16, false, 1, {1, 2, 3}, true);
    add(c, 0x11A, 16, false, 1, {1, 2}, true);
    // The magnifier list carries ratios only, in the upper 32 bits: 0, 10, 40 and 80. checkWrite
    // compares only that half.
    add(c, 0x11D, 64, false, 0,
        {std::uint64_t{0} << 32, std::uint64_t{10} << 32, std::uint64_t{40} << 32,
         std::uint64_t{80} << 32},
        true, false);
    add(c, 0x11F, 8, true, 1, {0, 1}, true, false);
    // The default position is 320<<16 | 240, the centre of the 640x480 area that checkWrite allows
    // for 0x121 and 0x50B.
    add(c, 0x121, 32, false, std::uint64_t{320} << 16 | 240, {}, true, false);
    add(c, 0x125, 8, false, 1, {1, 2, 3}, true);
    add(c, 0x126, 8, true, 0, signedBytes(-8, 8), true);
    add(c, 0x134, 8, false, 1, {1, 2, 3}, true);
    add(c, 0x135, 8, false, 1, {1, 2, 3}, true);
    add(c, 0x508, 16, false, 1, {0, 1}, true);
    add(c, 0x509, 16, false, 0, {0, 1}, true);
    add(c, 0x50A, 16, false, 0, {0, 1}, true);
    add(c, 0x50B, 32, false, std::uint64_t{320} << 16 | 240, {}, true, false);
    add(c, 0x50C, 8, false, 1, {1, 2}, true);
    add(c, 0x706, 16, false, 2, {1, 2}, true);
    add(c, 0x70B, 8, false, 1, {0, 1}, false);
    add(c, 0x70E, 8, false, 0, {0, 1}, false);
    add(c, 0x712, 8, false, 0, {}, false);
    add(c, 0x719, 16, false, 0, {0, 1, 2, 3}, false);
    add(c, 0x71C, 16, false, 0, {0, 1}, false);
    add(c, 0x71E, 8, false, 1, {0, 1}, false);
    add(c, 0x71F, 32, false, 0, {}, false);
    add(c, 0x720, 8, false, 1, {1, 2, 3, 4}, false);
    add(c, 0x721, 8, false, 1, {0, 1}, true);
    add(c, 0x722, 8, false, 0, {0, 1}, true);
    // The list ends up holding just -8 and 8: signedBytes(-8, -8) yields one value, and 8 is
    // appended after the add.
    add(c, 0x724, 8, true, 0, signedBytes(-8, -8), false);
    c.props[0x724].values.push_back(8);
    add(c, 0x725, 32, false, 2, {1, 2, 3}, false);
    add(c, 0x726, 16, false, 1, {0, 1}, false);
    add(c, kShootingStatus, 8, false, shootingReady, {}, false);
    add(c, kFocusPosition, 32, false, 0, {}, false);
    // Focus starts 40 steps from the sharp position, which blurForFocus turns into a blur level of
    // 40/12, about 3.33.
    c.focus = 460;
    c.sharpFocus = 500;
    defaultCard(c);
}

// Decided in this order: a set writableOverride wins over everything; a property added read-only
// stays read-only; only then do a few codes depend on other properties. The exposure mode in 0x105
// governs aperture and shutter speed.
bool isWritable(const CameraState& c, const Prop& p) {
    if (p.writableOverride.has_value()) {
        return *p.writableOverride;
    }
    if (!p.writable) {
        return false;
    }
    const std::uint64_t mode = valueOf(c, 0x105);
    switch (p.code) {
    case 0x100: // aperture: manual or aperture priority
        return mode == 1 || mode == 3;
    case 0x103: // shutter speed: manual or shutter priority
        return mode == 1 || mode == 4;
    case 0x509:
    case 0x50A:
        return isCustomWb(valueOf(c, 0x108));
    case 0x50B:
        return valueOf(c, 0x719) == 1;
    case 0x126:
        return valueOf(c, 0x71E) == 1;
    default:
        return true;
    }
}

// The value a reader sees. Three codes are built from camera fields rather than from the stored
// value. For 0x71F with zoom 40 this gives 0x00640028. The magnifier packs ratio<<32 | X<<16 | Y,
// with X and Y cut to 16 bits.
std::uint64_t currentValue(const CameraState& c, const Prop& p) {
    switch (p.code) {
    case 0x11D:
        return std::uint64_t{c.magnifierRatio} << 32 |
               (static_cast<std::uint64_t>(c.magnifierX) & 0xFFFF) << 16 |
               (static_cast<std::uint64_t>(c.magnifierY) & 0xFFFF);
    case 0x71F: // zoom bar: maximum in the upper, position in the lower half
        return std::uint64_t{100} << 16 | static_cast<std::uint64_t>(c.zoom);
    case kFocusPosition:
        return static_cast<std::uint64_t>(c.focus);
    default:
        return p.value;
    }
}

// Stores a value with no check and no side effect, and ignores unknown codes. For 0x11D it also
// splits the value into ratio and position, and unlike applyWrite it does not clamp them.
void setRawValue(CameraState& c, std::uint32_t code, std::uint64_t value) {
    auto it = c.props.find(code);
    if (it == c.props.end()) {
        return;
    }
    if (code == 0x11D) {
        c.magnifierRatio = static_cast<std::uint32_t>(value >> 32);
        c.magnifierX = static_cast<std::int32_t>((value >> 16) & 0xFFFF);
        c.magnifierY = static_cast<std::int32_t>(value & 0xFFFF);
    }
    it->second.value = value;
}

namespace {

// What a reader of one property sees.
struct Reported {
    std::uint64_t value = 0;
    bool writable = false;
    std::vector<std::uint64_t> values;
    bool operator==(const Reported&) const = default;
};

// Takes a snapshot of every property as readers see it, keyed in ascending code order by std::map.
// changeAndNotify compares two snapshots to find what a change altered.
std::map<std::uint32_t, Reported> reported(const CameraState& c) {
    std::map<std::uint32_t, Reported> out;
    for (const auto& [code, p] : c.props) {
        out.emplace(code, Reported{currentValue(c, p), isWritable(c, p), p.values});
    }
    return out;
}

} // namespace

// Runs `change` between two snapshots and reports each code whose value, writability or candidate
// list differs, in ascending order. A write therefore also reports its knock-on effects: setting
// 0x108 to a custom white balance makes 0x509 and 0x50A writable, and both are reported. Codes
// that disappear are not reported.
void changeAndNotify(State& s, CameraEngine& engine,
                     const std::function<void(CameraState&)>& change) {
    CameraState& c = engine.camera;
    const auto before = reported(c);
    const std::int32_t focus = c.focus;
    change(c);
    const auto after = reported(c);
    std::vector<std::uint32_t> codes;
    for (const auto& [code, is] : after) {
        auto was = before.find(code);
        // The focus position belongs to the near/far property.
        const bool focusMoved = code == 0x11F && c.focus != focus;
        // The near/far property's reported value does not carry the focus position, so without
        // this check a focus move would go unreported.
        if (was == before.end() || !(was->second == is) || focusMoved) {
            codes.push_back(code);
        }
    }
    notifyPropertiesChanged(s, engine, std::move(codes));
}

namespace {

// Compares only the low `width` bits, so a byte written as 0xF8 matches -8 stored as
// 0xFFFFFFFFFFFFFFF8.
bool inList(const Prop& p, std::uint64_t v) {
    const std::uint64_t m = widthMask(p.width);
    return std::any_of(p.values.begin(), p.values.end(),
                       [&](std::uint64_t x) { return (x & m) == (v & m); });
}

// The answer to a write, decided at once from the camera's state now.
CrError checkWrite(const CameraState& c, const Prop& p, std::uint64_t raw) {
    // Writability is checked first, so a write to a locked property fails as an invalid call even
    // when the value itself would be accepted.
    if (!isWritable(c, p)) {
        return CrError_Api_InvalidCalled;
    }
    const std::uint64_t value = raw & widthMask(p.width);
    switch (p.code) {
    case 0x11F: // near/far: any signed step
        return CrError_None;
    case 0x11D: { // focus magnifier: a ratio the camera offers
        const auto ratio = static_cast<std::uint32_t>(raw >> 32);
        const bool offered = std::any_of(p.values.begin(), p.values.end(),
                                         [ratio](std::uint64_t v) { return (v >> 32) == ratio; });
        return offered ? CrError_None : CrError_Generic_InvalidParameter;
    }
    case 0x121:
    case 0x50B: { // positions: X in the upper, Y in the lower 16 bits
        // x and y must each fit inside 640x480, and nothing may be set above bit 31. So 0x014000F0
        // (320, 240) passes, while 0x028000F0 (640, 240) fails.
        const std::uint64_t x = (raw >> 16) & 0xFFFF, y = raw & 0xFFFF;
        return (raw >> 32) != 0 || x >= 640 || y >= 480 ? CrError_Generic_InvalidParameter
                                                        : CrError_None;
    }
    case 0x1:
    case 0x126:
    case 0x134:
    case 0x135:
    case 0x509:
    case 0x50A:
        // These codes always check their list, whatever their checkList flag says.
        return inList(p, value) ? CrError_None : CrError_Generic_InvalidParameter;
    default:
        // An empty list or a cleared checkList accepts any value. The value was already masked to
        // the width, so higher bits are dropped rather than refused.
        return p.checkList && !p.values.empty() && !inList(p, value)
                   ? CrError_Generic_InvalidParameter
                   : CrError_None;
    }
}

// Applies a write the camera accepted, with its effects on the camera.
void applyWrite(CameraState& c, std::uint32_t code, CrDataType type, std::uint64_t raw) {
    // If the property was removed after checkWrite accepted the write, the write is skipped
    // silently.
    auto it = c.props.find(code);
    if (it == c.props.end()) {
        return;
    }
    Prop& p = it->second;
    const std::uint64_t value = raw & widthMask(p.width);
    switch (code) {
    case 0x11F: { // near/far: a signed focus step
        // The step is bounded to ±100000 before adding, so the sum cannot overflow; then the focus
        // is clamped to the simulator's range. From focus 460, an Int8 step of 0xEC gives 440 when
        // that lies inside the range.
        const std::int64_t step = signedValue(raw, type);
        const std::int64_t moved = std::clamp<std::int64_t>(
            static_cast<std::int64_t>(c.focus) + std::clamp<std::int64_t>(step, -100000, 100000),
            sim::kFocusMin, sim::kFocusMax);
        c.focus = static_cast<std::int32_t>(moved);
        break;
    }
    case 0x11D: // focus magnifier: ratio and position
        // The stored value is left as it was here. Readers see the ratio and the clamped position
        // through currentValue.
        c.magnifierRatio = static_cast<std::uint32_t>(raw >> 32);
        c.magnifierX = clampPosition(raw >> 16, 639);
        c.magnifierY = clampPosition(raw, 479);
        break;
    case 0x1: // half press: autofocus unless in manual focus
        p.value = value;
        // Value 2 moves the focus straight to the sharp position unless 0x109 is 1. Any other
        // value only updates the stored value.
        if (value == 2 && valueOf(c, 0x109) != 1) {
            c.focus = c.sharpFocus;
        }
        break;
    case 0x126: { // zoom operation: signed speed moves the zoom
        p.value = value;
        const auto speed = static_cast<std::int8_t>(value & 0xFF);
        // The speed is the written byte read as signed. From zoom 95, a speed of 8 gives 100 and a
        // speed of -8 gives 87.
        c.zoom = std::clamp(c.zoom + speed, 0, 100);
        break;
    }
    case 0x134: // zoom and focus presets
        p.value = value;
        // Stores the current zoom and focus under the written value. A later 0x135 write of the
        // same value recalls them; a 0x135 write with no stored preset changes nothing.
        c.presets[value] = {c.zoom, c.focus};
        break;
    case 0x135:
        p.value = value;
        if (auto pr = c.presets.find(value); pr != c.presets.end()) {
            c.zoom = pr->second.first;
            c.focus = pr->second.second;
        }
        break;
    case 0x509:
    case 0x50A: // custom white balance standby and its cancel
        p.value = value;
        // Only value 1 has an effect: 0x509 sets 0x719 and 0x71C to 1, and 0x50A sets both to 0.
        // Since 0x50B is writable only while 0x719 is 1, this also unlocks or locks 0x50B.
        if (value == 1) {
            const bool standby = code == 0x509;
            c.props[0x719].value = standby ? 1 : 0;
            c.props[0x71C].value = standby ? 1 : 0;
        }
        break;
    default:
        p.value = value;
        // Changing the drive mode restarts the single bracket sequence from its first step.
        if (code == 0x10E) {
            c.singleBracketIndex = 0;
        }
        break;
    }
}

} // namespace

} // namespace SCRSDK::detail

namespace SCRSDK {

using namespace detail;

namespace {

// Hands out a new array and registers it in s.allocations, so ReleaseDeviceProperties can check
// and free it. An empty list answers null with a count of 0 and allocates nothing.
CrError answerList(State& s, const CameraState& c, const std::vector<const Prop*>& list,
                   CrDeviceProperty** properties, std::int32_t* count) {
    if (list.empty()) {
        *properties = nullptr;
        *count = 0;
        return CrError_None;
    }
    auto* array = new CrDeviceProperty[list.size()];
    for (std::size_t i = 0; i < list.size(); ++i) {
        fill(c, *list[i], array[i]);
    }
    s.allocations[array] = AllocKind::DeviceProperties;
    *properties = array;
    *count = static_cast<std::int32_t>(list.size());
    return CrError_None;
}

} // namespace

CrError GetDeviceProperties(CrDeviceHandle deviceHandle, CrDeviceProperty** properties,
                            std::int32_t* count) {
    Call call("GetDeviceProperties", deviceHandle);
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e = usableDevice(s, "GetDeviceProperties", deviceHandle, d)) {
        return call.finish(*e);
    }
    if (properties == nullptr || count == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    CameraState& c = d->engine->camera;
    // A full read counts as a read of the format progress, so the progress moves on before the
    // values are taken.
    advanceFormat(c);
    std::vector<const Prop*> list;
    for (const auto& [code, p] : c.props) {
        list.push_back(&p);
    }
    return call.finish(answerList(s, c, list, properties, count));
}

CrError GetSelectDeviceProperties(CrDeviceHandle deviceHandle, std::uint32_t codeCount,
                                  const std::uint32_t* codes, CrDeviceProperty** properties,
                                  std::int32_t* count) {
    Call call("GetSelectDeviceProperties", deviceHandle);
    // At most 64 codes are logged, and none when the array is null.
    call.args(codesText(codes == nullptr ? 0 : std::min<std::uint32_t>(codeCount, 64), codes));
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e =
            usableDevice(s, "GetSelectDeviceProperties", deviceHandle, d)) {
        return call.finish(*e);
    }
    // A null code array is accepted only together with a count of 0, which answers an empty list.
    if (properties == nullptr || count == nullptr || (codes == nullptr && codeCount > 0)) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    CameraState& c = d->engine->camera;
    std::vector<const Prop*> list;
    bool formatRead = false;
    for (std::uint32_t i = 0; i < codeCount; ++i) {
        // Duplicate codes each produce an entry, but the format progress moves on only once per
        // call. Unknown codes are skipped without an error.
        if (codes[i] == 0x712 && !formatRead) {
            advanceFormat(c);
            formatRead = true;
        }
        auto it = c.props.find(codes[i]);
        if (it != c.props.end()) {
            list.push_back(&it->second);
        }
    }
    return call.finish(answerList(s, c, list, properties, count));
}

CrError ReleaseDeviceProperties(CrDeviceHandle deviceHandle, CrDeviceProperty* properties) {
    Call call("ReleaseDeviceProperties", deviceHandle);
    State& s = state();
    std::unique_lock lock(s.mutex);
    // Memory the library handed out is taken back even after Release or a
    // disconnection, so that nothing leaks.
    auto it = s.allocations.find(properties);
    // Only a pointer handed out by a property read is accepted. Freeing the same pointer twice
    // fails on the second call, because the first call erased it from the map.
    if (properties == nullptr || it == s.allocations.end() ||
        it->second != AllocKind::DeviceProperties) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    s.allocations.erase(it);
    // The lock is dropped before delete[] because the pointer has already been removed from the
    // shared map.
    lock.unlock();
    delete[] properties;
    return call.finish(CrError_None);
}

CrError SetDeviceProperty(CrDeviceHandle deviceHandle, const CrDeviceProperty* property) {
    Call call("SetDeviceProperty", deviceHandle);
    if (property != nullptr) {
        call.args("code=" + hex(property->GetCode()) + " value=" +
                  hex(property->GetCurrentValue()) + " type=" + hex(property->GetValueType()));
    } else {
        call.args("property=(null)");
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e = usableDevice(s, "SetDeviceProperty", deviceHandle, d)) {
        return call.finish(*e);
    }
    if (property == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    const std::uint32_t code = property->GetCode();
    const CrDataType type = property->GetValueType();
    const std::uint64_t raw = property->GetCurrentValue();
    CameraEngine& engine = *d->engine;
    auto it = engine.camera.props.find(code);
    if (it == engine.camera.props.end()) {
        return call.finish(CrError_Adaptor_InvalidProperty);
    }
    if (!validType(type)) {
        return call.finish(CrError_Generic_InvalidParameter);
    }
    // Injected failures work by count. A positive `times` counts down and removes the entry when
    // it reaches 0; a negative one fails every call; 0 is ignored. With times 2, the next two
    // writes fail with the stored code and the third goes through.
    if (auto f = s.propertyFailures.find(code);
        f != s.propertyFailures.end() && f->second.times != 0) {
        const CrError e = f->second.code;
        if (f->second.times > 0 && --f->second.times == 0) {
            s.propertyFailures.erase(f);
        }
        return call.finish(e);
    }
    // checkWrite judges the write against the state at call time. The change itself is applied
    // later, by which time the state may have moved on.
    if (const CrError e = checkWrite(engine.camera, it->second, raw)) {
        return call.finish(e);
    }
    // Answered now; the camera applies it on its own thread a little later.
    engine.schedule(now() + s.timings.writeLatency, CameraEngine::Kind::Change,
                    [code, type, raw](State& st, CameraEngine& e, double, double) {
                        // Running the change inside changeAndNotify reports every property it
                        // affects, not only `code`.
                        changeAndNotify(st, e,
                                        [&](CameraState& c) { applyWrite(c, code, type, raw); });
                    });
    return call.finish(CrError_None);
}

} // namespace SCRSDK
