// Live-view frames and captured pictures of the simulated camera.
#include "sdk_fixture.h"

#include <QTemporaryDir>

#include <turbojpeg.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace SCRSDK;
using namespace sdktest;

namespace {

// An 8-bit grayscale image stored row by row; px holds width*height bytes.
struct Gray {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> px;

    // An empty image gives 0 instead of dividing by zero.
    double mean() const {
        double sum = 0;
        for (auto v : px) {
            sum += v;
        }
        return px.empty() ? 0 : sum / static_cast<double>(px.size());
    }
    // Mean squared horizontal and vertical difference: high when sharp.
    double gradientEnergy() const {
        double sum = 0;
        // The last row and column have no right or lower neighbour, so both loops stop one short.
        // The sum is still divided by the full pixel count: 696320 for 1024x680.
        for (int y = 0; y + 1 < height; ++y) {
            for (int x = 0; x + 1 < width; ++x) {
                // Indexing goes through size_t so that y*width cannot overflow int.
                const int v = px[static_cast<std::size_t>(y) * width + x];
                const int dx = px[static_cast<std::size_t>(y) * width + x + 1] - v;
                const int dy = px[static_cast<std::size_t>(y + 1) * width + x] - v;
                sum += dx * dx + dy * dy;
            }
        }
        return sum / (static_cast<double>(width) * height);
    }
};

// Reads the header first so px can be sized to w*h, then decompresses straight to one gray byte
// per pixel with a row pitch of w. Returns false if either step fails. The TurboJPEG handle is
// destroyed in both cases.
bool decode(const std::uint8_t* data, std::size_t size, Gray& out) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    bool ok =
        tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &sub, &cs) == 0;
    if (ok) {
        out.width = w;
        out.height = h;
        out.px.resize(static_cast<std::size_t>(w) * h);
        ok = tjDecompress2(tj, data, static_cast<unsigned long>(size), out.px.data(), w, 0, h,
                           TJPF_GRAY, 0) == 0;
    }
    tjDestroy(tj);
    return ok;
}

// Connects, asks GetLiveViewImageInfo for the largest frame size, and sizes buffer once; every
// frame() call reuses that memory.
class LiveView : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        handle = connect(rec);
        CrImageInfo info;
        ASSERT_EQ(GetLiveViewImageInfo(handle, &info), 0);
        ASSERT_GT(info.GetBufferSize(), 100000u);
        buffer.resize(info.GetBufferSize());
    }

    // size 0 means the whole buffer. Any other size declares a smaller block over the same memory,
    // so the error paths can be tested.
    CrError frame(Gray& out, std::uint32_t size = 0) {
        CrImageDataBlock block;
        block.SetSize(size == 0 ? static_cast<std::uint32_t>(buffer.size()) : size);
        block.SetData(buffer.data());
        const CrError e = GetLiveViewImage(handle, &block);
        // On success the frame must start with SOI (FF D8), end with EOI (FF D9) at the reported
        // size, and decode. lastSize is kept so a test can ask for a block exactly one byte short.
        if (e == 0) {
            lastSize = block.GetImageSize();
            EXPECT_GT(lastSize, 1000u);
            EXPECT_EQ(buffer[0], 0xFF);
            EXPECT_EQ(buffer[1], 0xD8);
            EXPECT_EQ(buffer[lastSize - 2], 0xFF);
            EXPECT_EQ(buffer[lastSize - 1], 0xD9);
            EXPECT_TRUE(decode(buffer.data(), lastSize, out));
        }
        return e;
    }

    CrDeviceHandle handle = 0;
    std::vector<std::uint8_t> buffer;
    std::uint32_t lastSize = 0;
};

TEST_F(LiveView, FrameIsADecodableJpegOfTheSceneSize) {
    Gray g;
    ASSERT_EQ(frame(g), 0);
    EXPECT_EQ(g.width, 1024);
    EXPECT_EQ(g.height, 680);
    // Bounds of 40 and 220 rule out a frame that is nearly black or nearly white.
    EXPECT_GT(g.mean(), 40);
    EXPECT_LT(g.mean(), 220);
}

TEST_F(LiveView, SharpnessFollowsTheFocusPosition) {
    const std::int32_t sharp = sim::sharpFocusPosition();
    std::vector<double> energy;
    // Offsets grow away from the sharpest position, so gradient energy must fall strictly at each
    // step.
    for (std::int32_t offset : {0, 10, 30, 80}) {
        sim::setFocusPosition(sharp + offset);
        Gray g;
        ASSERT_EQ(frame(g), 0);
        energy.push_back(g.gradientEnergy());
    }
    for (std::size_t i = 1; i < energy.size(); ++i) {
        EXPECT_LT(energy[i], energy[i - 1]) << "offset step " << i;
    }
    // Symmetric around the sharp position.
    sim::setFocusPosition(sharp - 30);
    Gray g;
    ASSERT_EQ(frame(g), 0);
    // sharp-30 must come within 5% of the energy measured at sharp+30, which is energy[2].
    EXPECT_NEAR(g.gradientEnergy(), energy[2], energy[2] * 0.05);
}

// The rows set the codes that the picture tests set as f-number (in hundredths), shutter speed
// (numerator << 16 | denominator) and ISO. For example, row three is f/5.6, 1/125 s, ISO 100, and
// row four raises only the ISO to 400.
TEST_F(LiveView, BrightnessFollowsTheExposure) {
    struct Setting {
        std::uint32_t code;
        std::uint64_t value;
    };
    // Each row is one stop or more brighter than the row before.
    const std::vector<std::vector<Setting>> rows = {
        {{0x100, 2200}, {0x103, (1u << 16) | 1000u}, {0x104, 100}},
        {{0x100, 1100}, {0x103, (1u << 16) | 250u}, {0x104, 100}},
        {{0x100, 560}, {0x103, (1u << 16) | 125u}, {0x104, 100}},
        {{0x100, 560}, {0x103, (1u << 16) | 125u}, {0x104, 400}},
        {{0x100, 280}, {0x103, (1u << 16) | 30u}, {0x104, 800}},
    };
    double previous = -1;
    for (const auto& row : rows) {
        for (const auto& s : row) {
            sim::setPropertyValue(s.code, s.value);
        }
        Gray g;
        ASSERT_EQ(frame(g), 0);
        // The mean must rise by more than 5 gray levels per row. previous starts at -1, so the
        // first row only needs a mean above 4.
        EXPECT_GT(g.mean(), previous + 5);
        previous = g.mean();
    }
}

TEST_F(LiveView, MagnifierZoomsIntoTheScene) {
    Gray whole;
    ASSERT_EQ(frame(whole), 0);
    // 8x on the Siemens star in the centre: mostly its large black and white sectors.
    sim::setPropertyValue(0x11D, std::uint64_t{80} << 32 | std::uint64_t{360} << 16 | 240);
    Gray zoomed;
    ASSERT_EQ(frame(zoomed), 0);
    EXPECT_EQ(zoomed.width, 1024);
    EXPECT_EQ(zoomed.height, 680);
    // The output size stays the same, but the magnified view must have less gradient energy than
    // the whole scene.
    EXPECT_LT(zoomed.gradientEnergy(), whole.gradientEnergy());
}

TEST_F(LiveView, ErrorsAndSmallBuffers) {
    Gray g;
    ASSERT_EQ(frame(g), 0);
    // One byte less than the frame just delivered already counts as insufficient.
    EXPECT_EQ(frame(g, lastSize - 1), CrError_Memory_Insufficient);
    EXPECT_EQ(frame(g, 1), CrError_Memory_Insufficient);
    // Nothing was written beyond the block's size.
    std::fill(buffer.begin(), buffer.end(), 0xAB);
    EXPECT_EQ(frame(g, 100), CrError_Memory_Insufficient);
    // all_of covers the whole buffer, including the first 100 bytes, so the failed call must not
    // have written anything at all.
    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xAB; }));

    // Two injections are queued for the same call. The test expects the later one to apply: two
    // frames fail with FrameNotUpdated, and the third succeeds.
    sim::failCall("GetLiveViewImage", CrError_Memory_Insufficient, 1);
    sim::failCall("GetLiveViewImage", static_cast<CrError>(CrNotify_LiveView_FrameNotUpdated), 2);
    EXPECT_EQ(frame(g), static_cast<CrError>(CrNotify_LiveView_FrameNotUpdated));
    EXPECT_EQ(frame(g), static_cast<CrError>(CrNotify_LiveView_FrameNotUpdated));
    EXPECT_EQ(frame(g), 0);

    CrImageDataBlock noData;
    noData.SetSize(100);
    EXPECT_EQ(GetLiveViewImage(handle, &noData), CrError_Memory_InvalidPointer);

    // After this write, frames come back as FrameNotUpdated, which the failure message calls live
    // view disabled.
    ASSERT_EQ(writeProperty(handle, 0x706, 1, CrDataType_UInt8), 0);
    EXPECT_EQ(frame(g), static_cast<CrError>(CrNotify_LiveView_FrameNotUpdated))
        << "live view disabled";
}

TEST_F(LiveView, FocusFramesAsLiveViewProperty) {
    CrLiveViewProperty* props = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(GetLiveViewProperties(handle, &props, &count), 0);
    ASSERT_GE(count, 1);
    EXPECT_EQ(ReleaseLiveViewProperties(handle, props), 0);

    // Writes the focus frame as (100 << 16) | 200 through SetDeviceProperty, then reads it back as
    // a live-view property.
    ASSERT_EQ(writeProperty(handle, 0x121, (100u << 16) | 200u, CrDataType_UInt32), 0);
    const std::uint32_t code = 0x121;
    ASSERT_EQ(GetSelectLiveViewProperties(handle, 1, &code, &props, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(props[0].GetCode(), 0x121u);
    EXPECT_EQ(props[0].GetFrameInfoType(), 1u);
    // The value is a sequence of 29-byte records; at least one must be present.
    ASSERT_EQ(props[0].GetValueSize() % 29, 0u);
    ASSERT_GE(props[0].GetValueSize(), 29u);
    const std::uint8_t* r = props[0].GetValue();
    // Reads a little-endian 32-bit integer at a byte offset inside the first record.
    auto i32 = [r](int at) {
        return static_cast<std::int32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 |
                                         static_cast<std::uint32_t>(r[at + 3]) << 24);
    };
    // The written 100 and 200 come back as separate fields at offsets 5 and 13. The fields at 9
    // and 17 must hold 640 and 480.
    EXPECT_EQ(i32(5), 100);
    EXPECT_EQ(i32(9), 640);
    EXPECT_EQ(i32(13), 200);
    EXPECT_EQ(i32(17), 480);
    EXPECT_EQ(ReleaseLiveViewProperties(handle, props), 0);
    const std::uint32_t none = 0x999;
    // An unknown code is not an error: the call succeeds and returns zero properties.
    ASSERT_EQ(GetSelectLiveViewProperties(handle, 1, &none, &props, &count), 0);
    EXPECT_EQ(count, 0);
}

// --- Shutter -----------------------------------------------------------------

class Shutter : public LiveView {
protected:
    // Adds a fresh temporary save folder on top of the live-view setup.
    void SetUp() override {
        LiveView::SetUp();
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(SetSaveInfo(handle, dir.path().toStdString().c_str(), "", -1), 0);
    }

    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    static std::vector<std::uint8_t> readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>());
    }

    QTemporaryDir dir;
};

TEST_F(Shutter, PressAndReleaseWritesOnePictureIntoTheSaveFolder) {
    sim::setFocusPosition(412);
    // The pair 0,1 then 0,0 is the press and release this test names; one picture is expected from
    // the pair.
    ASSERT_EQ(SendCommand(handle, 0, 1), 0);
    ASSERT_EQ(SendCommand(handle, 0, 0), 0);
    const auto files = sim::savedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files[0]).parent_path(), dir.path().toStdString());
    EXPECT_EQ(std::filesystem::path(files[0]).filename(), "DSC00001.JPG");
    const auto bytes = readFile(files[0]);
    Gray g;
    ASSERT_TRUE(decode(bytes.data(), bytes.size(), g));
    EXPECT_EQ(g.width, 1024);
    const auto pics = sim::savedPictures();
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].focusPosition, 412);
    // With no exposure settings changed, the picture records 560 and 1/125, so exposureSeconds is
    // 0.008.
    EXPECT_EQ(pics[0].fNumber, 560);
    EXPECT_EQ(pics[0].shutterSpeed, (1u << 16) | 125u);
    EXPECT_NEAR(pics[0].exposureSeconds, 1.0 / 125, 1e-9);
    sim::waitForNotifications();
    EXPECT_EQ(rec.count("download"), 1);

    // An existing file is never replaced.
    std::ofstream(dir.filePath("DSC00002.JPG").toStdString()) << "mine";
    ASSERT_EQ(SendCommand(handle, 0, 1), 0);
    ASSERT_EQ(SendCommand(handle, 0, 0), 0);
    // The 4-byte "mine" file survives. The second picture still counts in savedFiles under a
    // different name.
    EXPECT_EQ(readFile(dir.filePath("DSC00002.JPG").toStdString()).size(), 4u);
    EXPECT_EQ(sim::savedFiles().size(), 2u);
    // The picture is on the memory card too.
    const auto card = sim::cardContents();
    // The newest entry in the card's last folder has the same name as the second saved file.
    EXPECT_EQ(card.back().files.back(), std::filesystem::path(sim::savedFiles()[1]).filename());
}

// Refused inputs are a null folder, a folder that does not exist, and a prefix containing a path.
TEST_F(Shutter, SaveInfoIsValidated) {
    EXPECT_EQ(SetSaveInfo(handle, nullptr, "", -1), CrError_Memory_InvalidPointer);
    EXPECT_EQ(SetSaveInfo(handle, "/no/such/folder", "", -1), CrError_Generic_InvalidParameter);
    EXPECT_EQ(SetSaveInfo(handle, dir.path().toStdString().c_str(), "../x", -1),
              CrError_Generic_InvalidParameter);
    // Prefix IMG with first number 7 gives IMG00007.JPG: the number is zero-padded to five digits.
    EXPECT_EQ(SetSaveInfo(handle, dir.path().toStdString().c_str(), "IMG", 7), 0);
    ASSERT_EQ(SendCommand(handle, 0, 1), 0);
    ASSERT_EQ(SendCommand(handle, 0, 0), 0);
    ASSERT_EQ(sim::savedFiles().size(), 1u);
    EXPECT_EQ(std::filesystem::path(sim::savedFiles()[0]).filename(), "IMG00007.JPG");
}

// Each case is a drive mode, the number of pictures one press must produce, and the EV step.
// Offsets run symmetrically to ±step*(pictures/2). For example, 9 pictures at 0.7 span -2.8 to
// +2.8, since 9/2 is 4 in integer division.
TEST_F(Shutter, ContinuousBracketBurstCounts) {
    struct Case {
        std::uint64_t mode;
        std::size_t pictures;
        double step;
    } cases[] = {{0x40301, 3, 0.3}, {0x40305, 5, 0.5}, {0x40309, 9, 0.7}, {0x40310, 5, 3.0}};
    std::size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // writeProperty goes through the public SetDeviceProperty, unlike sim::setPropertyValue.
        ASSERT_EQ(writeProperty(handle, 0x10E, c.mode, CrDataType_Int32), 0);
        ASSERT_EQ(SendCommand(handle, 0, 1), 0);
        ASSERT_EQ(SendCommand(handle, 0, 0), 0);
        const auto pics = sim::savedPictures();
        // savedPictures accumulates across cases, so this press's pictures start at index total.
        ASSERT_EQ(pics.size(), total + c.pictures);
        std::vector<double> evs;
        for (std::size_t i = total; i < pics.size(); ++i) {
            evs.push_back(pics[i].exposureOffsetEv);
            EXPECT_EQ(pics[i].driveMode, c.mode);
        }
        // Sorted because only the extremes are checked here, not the shooting order.
        std::sort(evs.begin(), evs.end());
        EXPECT_NEAR(evs.front(), -c.step * static_cast<double>(c.pictures / 2), 1e-9);
        EXPECT_NEAR(evs.back(), c.step * static_cast<double>(c.pictures / 2), 1e-9);
        total = pics.size();
    }
    // Single shooting again: one picture per press.
    ASSERT_EQ(writeProperty(handle, 0x10E, 1, CrDataType_Int32), 0);
    ASSERT_EQ(SendCommand(handle, 0, 1), 0);
    ASSERT_EQ(SendCommand(handle, 0, 0), 0);
    EXPECT_EQ(sim::savedPictures().size(), total + 1);
}

// 5 is written to 0x11F before the second and third shots. Each shot must then sit 5 further than
// the one before: 400, 405, 410.
TEST_F(Shutter, FocusBracketPicturesRecordTheirFocusPositions) {
    sim::setFocusPosition(400);
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            ASSERT_EQ(writeProperty(handle, 0x11F, 5, CrDataType_Int32), 0);
        }
        ASSERT_EQ(SendCommand(handle, 0, 1), 0);
        ASSERT_EQ(SendCommand(handle, 0, 0), 0);
    }
    const auto pics = sim::savedPictures();
    ASSERT_EQ(pics.size(), 3u);
    EXPECT_EQ(pics[0].focusPosition, 400);
    EXPECT_EQ(pics[1].focusPosition, 405);
    EXPECT_EQ(pics[2].focusPosition, 410);
}

TEST_F(Shutter, BulbLastsFromPressToReleaseByTheTimeSource) {
    double t = 1000;
    // The exposure is measured on this controlled clock. Advancing t between press and release
    // sets the bulb time exactly: 0.02 s, then 0.2 s.
    sim::setTimeSource([&t] { return t; });
    ASSERT_EQ(writeProperty(handle, 0x103, 0, CrDataType_Int32), 0);
    ASSERT_EQ(writeProperty(handle, 0x100, 2200, CrDataType_Int16), 0);
    std::vector<double> means;
    for (double seconds : {0.02, 0.2}) {
        ASSERT_EQ(SendCommand(handle, 0, 1), 0);
        // A bulb picture is not saved at the press, only at the release.
        EXPECT_TRUE(sim::savedPictures().size() == means.size()) << "nothing at the press";
        t += seconds;
        ASSERT_EQ(SendCommand(handle, 0, 0), 0);
        const auto pics = sim::savedPictures();
        ASSERT_EQ(pics.size(), means.size() + 1);
        EXPECT_NEAR(pics.back().exposureSeconds, seconds, 1e-9);
        EXPECT_EQ(pics.back().shutterSpeed, 0u);
        const auto bytes = readFile(pics.back().path);
        Gray g;
        ASSERT_TRUE(decode(bytes.data(), bytes.size(), g));
        means.push_back(g.mean());
    }
    // Ten times the exposure must raise the mean by more than 10 gray levels.
    EXPECT_GT(means[1], means[0] + 10);
}

TEST_F(Shutter, WithoutSaveFolderNothingIsWritten) {
    // A second camera is connected with no SetSaveInfo. Its picture is still recorded, but with an
    // empty path and no file.
    sim::setCameras({sim::CameraSpec{}, sim::CameraSpec{}});
    CameraObjectInfoList* list = nullptr;
    ASSERT_EQ(EnumCameraObjects(&list, 3), 0);
    CrDeviceHandle h2 = 0;
    ASSERT_EQ(Connect(list->GetCameraObjectInfo(1), &other, &h2, 0), 0);
    list->Release();
    ASSERT_EQ(SendCommand(h2, 0, 1), 0);
    ASSERT_EQ(SendCommand(h2, 0, 0), 0);
    EXPECT_TRUE(sim::savedFiles().empty());
    ASSERT_EQ(sim::savedPictures().size(), 1u);
    EXPECT_TRUE(sim::savedPictures()[0].path.empty());
}

} // namespace
