// Live view of the simulated camera: frames and live-view properties.
#include "engine.h"
#include "internal.h"
#include "scene.h"

#include <cstring>
#include <mutex>

namespace SCRSDK {

using namespace detail;

namespace {

constexpr std::uint32_t kFocusFrameCode = 0x121;
constexpr std::uint32_t kLiveViewStatus = 0x706;
constexpr std::uint64_t kLiveViewEnabled = 2;
constexpr std::size_t kFrameRecordSize = 29;

// Writes the value little-endian, lowest byte first, so 640 (0x280) becomes the bytes 80 02 00 00;
// a negative value goes out as its two's-complement bit pattern.
void putInt32(std::uint8_t* at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) {
        at[b] = static_cast<std::uint8_t>(u >> (8 * b));
    }
}

// The focus frame: one record at the AF area position (640 x 480 space).
std::vector<std::uint8_t> focusFrames(const CameraState& c) {
    // The record is 29 zeroed bytes: bytes 0 to 3 stay zero, byte 4 holds the priority, and six
    // 32-bit fields follow at offsets 5, 9, 13, 17, 21 and 25.
    std::vector<std::uint8_t> rec(kFrameRecordSize, 0);
    // The position is split from the low 32 bits: bits 16 to 31 give x and bits 0 to 15 give y, so
    // 0x014000F0 yields x = 320 and y = 240.
    const std::uint64_t pos = c.props.at(0x121).value;
    const auto x = static_cast<std::int32_t>((pos >> 16) & 0xFFFF);
    const auto y = static_cast<std::int32_t>(pos & 0xFFFF);
    rec[4] = 1; // priority
    putInt32(&rec[5], x);
    // Each coordinate is followed by the extent of the space it is measured in: 640 after x and
    // 480 after y.
    putInt32(&rec[9], 640);
    putInt32(&rec[13], y);
    putInt32(&rec[17], 480);
    putInt32(&rec[21], 60);
    putInt32(&rec[25], 45);
    return rec;
}

// Keeps each requested code that equals the focus frame code, in request order and with
// duplicates, so two requests for it give two entries carrying the same record. No match gives a
// null array, a count of 0 and success. The array is recorded in s.allocations so that
// ReleaseLiveViewProperties will accept it; the caller must hand it back there.
CrError answerLiveView(State& s, const CameraState& c, const std::vector<std::uint32_t>& codes,
                       CrLiveViewProperty** properties, std::int32_t* count) {
    std::vector<std::uint32_t> found;
    for (std::uint32_t code : codes) {
        if (code == kFocusFrameCode) {
            found.push_back(code);
        }
    }
    if (found.empty()) {
        *properties = nullptr;
        *count = 0;
        return CrError_None;
    }
    auto* array = new CrLiveViewProperty[found.size()];
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto frames = focusFrames(c);
        array[i].SetCode(found[i]);
        array[i].SetFrameInfoType(1);
        array[i].SetValue(frames.data(), static_cast<std::uint32_t>(frames.size()));
    }
    s.allocations[array] = AllocKind::LiveViewProperties;
    *properties = array;
    *count = static_cast<std::int32_t>(found.size());
    return CrError_None;
}

// The last frame made. The scene is still: while nothing that shapes the
// picture changes, the next frame is the same picture and is not encoded again.
struct FrameCache {
    // Guards the other fields. It is separate from the state mutex, so GetLiveViewImage can fetch
    // or render a frame after it has let that mutex go.
    std::mutex mutex;
    bool valid = false;
    FrameParams params;
    std::vector<std::uint8_t> jpeg;
};

FrameCache& frameCache() {
    // Made on first use and shared by every device and thread, so a second camera with the same
    // parameters gets the same cached picture.
    static FrameCache cache;
    return cache;
}

bool sameFrame(const FrameParams& a, const FrameParams& b) {
    // Only these eight fields decide a cache hit; a FrameParams field left out of this test does
    // not force a new render.
    return a.blur == b.blur && a.gain == b.gain && a.zoom == b.zoom && a.centreX == b.centreX &&
           a.centreY == b.centreY && a.width == b.width && a.height == b.height &&
           a.quality == b.quality;
}

// Copies the frame for `params` into `out`, rendering it when it differs
// from the last one.
bool frameFor(const FrameParams& params, std::vector<std::uint8_t>& out) {
    FrameCache& cache = frameCache();
    {
        // The lock is held only for the lookup, so a slow render does not block readers. Two
        // callers that miss at once may both render, and the later store wins.
        std::lock_guard lock(cache.mutex);
        if (cache.valid && sameFrame(cache.params, params)) {
            out = cache.jpeg;
            return true;
        }
    }
    // On a failed render the cache keeps its previous picture and parameters.
    if (!renderFrame(params, out)) {
        return false;
    }
    std::lock_guard lock(cache.mutex);
    cache.valid = true;
    cache.params = params;
    cache.jpeg = out;
    return true;
}

// The frame a fetch gets: a frame made since the last fetch, or none (frame
// not updated). Without a frame interval every fetch gets a new frame, except
// while the sensor is exposing.
bool nextFrame(State& s, CameraEngine& e, FrameParams& scene, std::uint32_t& frameNo) {
    // Any status value other than kLiveViewEnabled means no frame, whatever the counters say.
    if (valueOf(e.camera, kLiveViewStatus) != kLiveViewEnabled) {
        return false;
    }
    // With no positive interval, a frame is made here on each fetch. With an interval, frames come
    // from elsewhere and this function only compares the counters.
    if (!(s.timings.liveViewFrameInterval > 0)) {
        if (e.shooting.exposing) {
            return false;
        }
        e.makeFrame();
    }
    // A made frame is handed out once: a second fetch before the next frame is made finds made
    // equal to delivered and gets no frame.
    if (e.live.made == e.live.delivered) {
        return false;
    }
    e.live.delivered = e.live.made;
    scene = e.live.scene;
    frameNo = e.live.frameNo;
    return true;
}

} // namespace

CrError GetLiveViewProperties(CrDeviceHandle deviceHandle, CrLiveViewProperty** properties,
                              std::int32_t* count) {
    Call call("GetLiveViewProperties", deviceHandle);
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e =
            usableDevice(s, "GetLiveViewProperties", deviceHandle, d)) {
        return call.finish(*e);
    }
    if (properties == nullptr || count == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    // Asks for the focus frame alone, so a usable device always gets a one-entry array.
    return call.finish(answerLiveView(s, d->engine->camera, {kFocusFrameCode}, properties, count));
}

CrError GetSelectLiveViewProperties(CrDeviceHandle deviceHandle, std::uint32_t codeCount,
                                    const std::uint32_t* codes, CrLiveViewProperty** properties,
                                    std::int32_t* count) {
    Call call("GetSelectLiveViewProperties", deviceHandle);
    // The codes are logged before the device is checked, at most the first 64 of them.
    if (codes != nullptr) {
        std::string text = "codes=";
        for (std::uint32_t i = 0; i < codeCount && i < 64; ++i) {
            if (i > 0) {
                text += ",";
            }
            text += hex(codes[i]);
        }
        call.args(text);
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e =
            usableDevice(s, "GetSelectLiveViewProperties", deviceHandle, d)) {
        return call.finish(*e);
    }
    // Null codes with a count of 0 is accepted and yields the empty answer.
    if (properties == nullptr || count == nullptr || (codes == nullptr && codeCount > 0)) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    std::vector<std::uint32_t> wanted(codes, codes + codeCount);
    return call.finish(answerLiveView(s, d->engine->camera, wanted, properties, count));
}

CrError ReleaseLiveViewProperties(CrDeviceHandle deviceHandle, CrLiveViewProperty* properties) {
    Call call("ReleaseLiveViewProperties", deviceHandle);
    State& s = state();
    // A unique_lock, so the lock can be dropped before delete[]. The device handle only labels the
    // call.
    std::unique_lock lock(s.mutex);
    auto it = s.allocations.find(properties);
    // Only pointers recorded as live-view property arrays are freed. Because the record is erased,
    // a second release of the same pointer fails with InvalidPointer.
    if (properties == nullptr || it == s.allocations.end() ||
        it->second != AllocKind::LiveViewProperties) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    s.allocations.erase(it);
    lock.unlock();
    delete[] properties;
    return call.finish(CrError_None);
}

CrError GetLiveViewImageInfo(CrDeviceHandle deviceHandle, CrImageInfo* info) {
    Call call("GetLiveViewImageInfo", deviceHandle);
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e = usableDevice(s, "GetLiveViewImageInfo", deviceHandle, d)) {
        return call.finish(*e);
    }
    if (info == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    // Reports maxFrameBytes as the size a caller should give the block passed to GetLiveViewImage.
    info->SetBufferSize(maxFrameBytes());
    return call.finish(CrError_None);
}

CrError GetLiveViewImage(CrDeviceHandle deviceHandle, CrImageDataBlock* block) {
    Call call("GetLiveViewImage", deviceHandle);
    if (block != nullptr) {
        call.args("size=" + std::to_string(block->GetSize()));
    }
    // The state is read under s.mutex inside the block below; rendering and copying happen after
    // it is released.
    FrameParams fp;
    std::uint32_t frameNo = 0;
    bool corrupt = false;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        CrError early = CrError_None;
        std::shared_ptr<Device> d;
        if (const std::optional<CrError> e = usableDevice(s, "GetLiveViewImage", deviceHandle, d)) {
            early = *e;
        } else if (block == nullptr || block->GetData() == nullptr) {
            early = CrError_Memory_InvalidPointer;
        } else if (block->GetSize() == 0) {
            early = CrError_Memory_Insufficient;
        } else if (!nextFrame(s, *d->engine, fp, frameNo)) {
            // The not-updated notice is returned through the error channel.
            early = static_cast<CrError>(CrNotify_LiveView_FrameNotUpdated);
        }
        if (early != CrError_None) {
            // On every early return with a block, the image size is set to 0 so no earlier frame
            // size is left behind.
            if (block != nullptr) {
                block->SetImageSize(0);
            }
            return call.finish(early);
        }
        // Each fetch that gets a frame uses up one pending corruption; fetches that return early
        // leave the count alone.
        if (s.corruptFrames > 0) {
            --s.corruptFrames;
            corrupt = true;
        }
    }
    // Per-thread buffer whose capacity survives between calls; frameFor overwrites its content
    // each time.
    thread_local std::vector<std::uint8_t> jpeg;
    CrError result = CrError_None;
    if (!frameFor(fp, jpeg)) {
        result = CrError_Generic;
    } else if (jpeg.size() > block->GetSize()) {
        result = CrError_Memory_Insufficient;
    } else {
        std::memcpy(block->GetData(), jpeg.data(), jpeg.size());
        if (corrupt) {
            // A frame damaged on the way: no JPEG start marker, noise after it.
            for (std::size_t i = 0; i < jpeg.size(); ++i) {
                // Each byte depends only on its index: byte 0 becomes 11 and byte 1 becomes 48, so
                // the frame loses its 0xFF start byte.
                block->GetData()[i] = static_cast<std::uint8_t>(i * 37 + 11);
            }
        }
        block->SetImageSize(static_cast<std::uint32_t>(jpeg.size()));
        block->SetFrameNo(frameNo);
    }
    if (result != CrError_None) {
        block->SetImageSize(0);
    }
    State& s = state();
    // Relocked so this finish runs under s.mutex like the early ones.
    std::lock_guard lock(s.mutex);
    return call.finish(result);
}

} // namespace SCRSDK

namespace SCRSDK::detail {

FrameParams liveViewScene(const CameraState& c) {
    FrameParams fp;
    fp.blur = blurForFocus(c.focus, c.sharpFocus);
    const auto shutter = static_cast<std::uint32_t>(valueOf(c, 0x103));
    fp.gain = exposureGain(static_cast<std::uint16_t>(valueOf(c, 0x100)), shutterSeconds(shutter),
                           static_cast<std::uint32_t>(valueOf(c, 0x104)), 0);
    // The ratio is given in tenths: 20 gives a 2.0 zoom, and 10 or less gives no zoom.
    fp.zoom = c.magnifierRatio > 10 ? c.magnifierRatio / 10.0 : 1.0;
    // The magnifier point is taken at its pixel centre and scaled to the range 0 to 1, so x = 319
    // on 640 gives exactly 0.5.
    fp.centreX = (c.magnifierX + 0.5) / 640.0;
    fp.centreY = (c.magnifierY + 0.5) / 480.0;
    fp.quality = valueOf(c, 0x508) == 0 ? 65 : 80;
    return fp;
}

} // namespace SCRSDK::detail
