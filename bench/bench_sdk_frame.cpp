// Cost of one live-view frame of the simulated camera (render + encode +
// copy into the caller's block), through the public interface. The camera
// runs without its frame interval, so that every fetch makes a new frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "scrsdk/sdk.h"
#include "scrsdk/sim_control.h"

namespace {

// Connect needs a callback object; this one ignores every notice.
class NullCallback : public SCRSDK::IDeviceCallback {
public:
    void onConnected(std::uint32_t) override {}
    void onDisconnected(std::uint32_t) override {}
    void onIgnoredNoticeA() override {}
    void onPropertiesChanged(std::uint32_t, std::uint32_t*) override {}
    void onIgnoredNoticeB() override {}
    void onIgnoredNoticeC() override {}
    void onDownloadComplete(const char*) override {}
    void onContentsTransfer(std::uint32_t, SCRSDK::CrContentHandle, const char*) override {}
    void onWarning(std::uint32_t, std::int32_t) override {}
    void onError(std::uint32_t, std::int32_t) override {}
};

struct Session {
    // The callback must outlive the connection. Members are destroyed after the destructor's body
    // runs, so Release comes first.
    NullCallback callback;
    SCRSDK::CrDeviceHandle handle = 0;
    std::vector<std::uint8_t> buffer;

    // The sequence is: instant timings, then connect to the first listed camera, then wait for its
    // notifications, then set both properties. The buffer is sized only after all of these.
    Session(std::uint64_t quality, std::uint64_t magnifier) {
        SCRSDK::sim::reset();
        SCRSDK::sim::setTimings(SCRSDK::sim::Timings::instant());
        SCRSDK::Init(0);
        SCRSDK::CameraObjectInfoList* list = nullptr;
        SCRSDK::EnumCameraObjects(&list, 3);
        SCRSDK::Connect(list->GetCameraObjectInfo(0), &callback, &handle, 0);
        list->Release();
        SCRSDK::sim::waitForNotifications();
        SCRSDK::sim::setPropertyValue(0x508, quality);
        SCRSDK::sim::setPropertyValue(0x11D, magnifier);
        SCRSDK::CrImageInfo info;
        SCRSDK::GetLiveViewImageInfo(handle, &info);
        buffer.resize(info.GetBufferSize());
    }
    // The SDK is released and the simulator reset, so the next benchmark's Session starts from a
    // fresh camera.
    ~Session() {
        SCRSDK::Release();
        SCRSDK::sim::reset();
    }
};

void runFrames(benchmark::State& st, std::uint64_t quality, std::uint64_t magnifier) {
    Session session(quality, magnifier);
    std::int64_t bytes = 0;
    int focus = 380;
    for (auto _ : st) {
        // Move the focus so that the frames differ like a live session.
        SCRSDK::sim::setFocusPosition(focus);
        // Focus runs 380, 387, and so on up to 625, then back to 380: 36 positions in all.
        focus = focus >= 620 ? 380 : focus + 7;
        SCRSDK::CrImageDataBlock block;
        // The block is given the buffer's whole capacity. GetImageSize then reports how many bytes
        // one frame actually used.
        block.SetSize(static_cast<std::uint32_t>(session.buffer.size()));
        block.SetData(session.buffer.data());
        if (SCRSDK::GetLiveViewImage(session.handle, &block) != 0) {
            st.SkipWithError("frame failed");
            break;
        }
        bytes += block.GetImageSize();
    }
    // This is the average encoded size per frame over all iterations.
    st.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(st.iterations()));
}

void BM_LiveViewFrameHigh(benchmark::State& st) {
    runFrames(st, 1, 0);
}
void BM_LiveViewFrameLow(benchmark::State& st) {
    runFrames(st, 0, 0);
}
void BM_LiveViewFrameMagnified8x(benchmark::State& st) {
    // Three fields are packed into one value: 80 from bit 32 up, 400 in bits 16 to 31, and 200 in
    // bits 0 to 15.
    runFrames(st, 1, std::uint64_t{80} << 32 | std::uint64_t{400} << 16 | 200);
}

} // namespace

BENCHMARK(BM_LiveViewFrameHigh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveViewFrameLow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveViewFrameMagnified8x)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
