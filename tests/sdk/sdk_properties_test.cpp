// Device properties of the simulated camera: lists, widths, writes,
// notifications and the special properties (focus, magnifier, format, ...).
#include "sdk_fixture.h"

#include <map>

using namespace SCRSDK;
using namespace sdktest;

namespace {

// Snapshot of one property, copied out of the SDK's array so that it stays valid after
// ReleaseDeviceProperties; bytes is the raw value list, which unpack splits into numbers.
struct Read {
    std::uint64_t current = 0;
    bool writable = false;
    CrDataType type = CrDataType_UInt32;
    std::vector<std::uint8_t> bytes;
};

// Each test starts with a connected camera whose callbacks go to rec; every helper below reads
// through the handle set in SetUp.
class Properties : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        // SdkTest::SetUp has to run first, because connect relies on the base fixture's setup.
        handle = connect(rec);
    }

    // Reads every property in one call and keys the copies by code, so a code that appeared twice
    // would keep only its last entry; if the call fails, count stays 0 and the map comes back
    // empty.
    std::map<std::uint32_t, Read> readAll() {
        CrDeviceProperty* props = nullptr;
        std::int32_t count = 0;
        std::map<std::uint32_t, Read> out;
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // that return void.
        EXPECT_EQ(GetDeviceProperties(handle, &props, &count), 0);
        for (std::int32_t i = 0; i < count; ++i) {
            // The value bytes point into the SDK-owned array, so they are copied here, before the
            // release below.
            Read r{props[i].GetCurrentValue(), props[i].IsSetEnableCurrentValue(),
                   props[i].GetValueType(),
                   std::vector<std::uint8_t>(props[i].GetValues(),
                                             props[i].GetValues() + props[i].GetValueSize())};
            out[props[i].GetCode()] = r;
        }
        EXPECT_EQ(ReleaseDeviceProperties(handle, props), 0);
        return out;
    }

    // Asks for a single code; an unknown code leaves count at 0, and the default Read comes back
    // (current 0, not writable, UInt32, no bytes).
    Read readOne(std::uint32_t code) {
        CrDeviceProperty* props = nullptr;
        std::int32_t count = 0;
        EXPECT_EQ(GetSelectDeviceProperties(handle, 1, &code, &props, &count), 0);
        Read r;
        if (count == 1) {
            r = Read{props[0].GetCurrentValue(), props[0].IsSetEnableCurrentValue(),
                     props[0].GetValueType(),
                     std::vector<std::uint8_t>(props[0].GetValues(),
                                               props[0].GetValues() + props[0].GetValueSize())};
        }
        // The array is released only if one was handed out.
        if (props != nullptr) {
            ReleaseDeviceProperties(handle, props);
        }
        return r;
    }

    // Splits bytes into width/8-byte values, least significant byte first, and drops a trailing
    // remainder shorter than one value; e.g. bytes {0x30, 0x02} at width 16 give one value 0x0230
    // = 560; callers pass 8, 16, 32 or 64.
    static std::vector<std::uint64_t> unpack(const std::vector<std::uint8_t>& bytes, int width) {
        const std::size_t n = static_cast<std::size_t>(width / 8);
        std::vector<std::uint64_t> out;
        for (std::size_t i = 0; i + n <= bytes.size(); i += n) {
            std::uint64_t v = 0;
            for (std::size_t b = 0; b < n; ++b) {
                v |= std::uint64_t{bytes[i + b]} << (8 * b);
            }
            out.push_back(v);
        }
        return out;
    }

    CrDeviceHandle handle = 0;
};

// Expected width in bits of one property code's values.
struct WidthCase {
    std::uint32_t code;
    int width;
};

// Each listed code must be reported, with a value list made of whole values of its width and a
// current value that fits in that width.
TEST_F(Properties, EveryCodeIsReportedWithItsWidth) {
    const auto all = readAll();
    const WidthCase cases[] = {
        {0x1, 16},   {0x100, 16}, {0x103, 32}, {0x104, 32}, {0x105, 32}, {0x108, 16}, {0x109, 16},
        {0x10E, 32}, {0x113, 16}, {0x119, 16}, {0x11A, 16}, {0x11D, 64}, {0x11F, 8},  {0x121, 32},
        {0x125, 8},  {0x126, 8},  {0x134, 8},  {0x135, 8},  {0x508, 16}, {0x509, 16}, {0x50A, 16},
        {0x50B, 32}, {0x50C, 8},  {0x706, 16}, {0x70B, 8},  {0x70E, 8},  {0x712, 8},  {0x719, 16},
        {0x71C, 16}, {0x71E, 8},  {0x71F, 32}, {0x720, 8},  {0x721, 8},  {0x722, 8},  {0x724, 8},
        {0x725, 32}, {0x726, 16}, {0x727, 8},  {0x728, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto it = all.find(c.code);
        ASSERT_NE(it, all.end());
        // For a 32-bit code, for example, the list must be a multiple of 4 bytes long.
        EXPECT_EQ(it->second.bytes.size() % static_cast<std::size_t>(c.width / 8), 0u);
        // The 64-bit case is skipped, since shifting a 64-bit one by 64 is undefined.
        if (c.width < 64) {
            EXPECT_LT(it->second.current, std::uint64_t{1} << c.width);
        }
    }
    // Since every listed code was found and map keys are unique, equal sizes mean nothing beyond
    // the list is reported.
    EXPECT_EQ(all.size(), std::size(cases));
}

TEST_F(Properties, RealisticValueLists) {
    const auto all = readAll();
    const auto fnums = unpack(all.at(0x100).bytes, 16);
    EXPECT_EQ(fnums.front(), 280u);
    EXPECT_EQ(fnums.back(), 2200u);
    EXPECT_EQ(all.at(0x100).current, 560u);

    const auto isos = unpack(all.at(0x104).bytes, 32);
    // The first ISO entry is the value that the write cases call "iso auto", followed by 100.
    EXPECT_EQ(isos.front(), 0xFFFFFFu);
    EXPECT_EQ(isos[1], 100u);
    EXPECT_EQ(isos.back(), 25600u);

    // Shutter speeds pack the numerator in the upper 16 bits and the denominator in the lower 16
    // bits (the timing tests call 1<<16|125 "1/125 s"), so (300<<16)|10 is 30 s and 0 stands for
    // Bulb.
    const auto speeds = unpack(all.at(0x103).bytes, 32);
    EXPECT_EQ(speeds.front(), 0u) << "Bulb";
    EXPECT_EQ(speeds[1], (300u << 16) | 10u);
    EXPECT_EQ(speeds.back(), (1u << 16) | 8000u);

    const auto drives = unpack(all.at(0x10E).bytes, 32);
    EXPECT_EQ(drives.front(), 1u);
    // All 16 drive values from 0x40301 to 0x40310 must be in the list, in any order.
    for (std::uint64_t m = 0x40301; m <= 0x40310; ++m) {
        EXPECT_NE(std::find(drives.begin(), drives.end(), m), drives.end()) << m;
    }

    // Magnifier values are 64-bit, with the ratio in the upper 32 bits, as
    // FocusMagnifierRatioAndPosition builds them.
    const auto ratios = unpack(all.at(0x11D).bytes, 64);
    ASSERT_EQ(ratios.size(), 4u);
    EXPECT_EQ(ratios[1] >> 32, 10u);
    EXPECT_EQ(ratios[3] >> 32, 80u);

    EXPECT_EQ(all.at(0x706).current, 2u);
    EXPECT_TRUE(all.at(0x706).writable);
    EXPECT_NE(all.at(0x725).current, 1u) << "remote control mode";
    EXPECT_EQ(all.at(0x11A).current, 1u);
    EXPECT_EQ(all.at(0x726).current, 1u);
    // Two signed 8-bit bounds: the bytes 0xF8 and 0x08 read back as -8 and 8 only after the cast
    // to int8.
    const auto range = unpack(all.at(0x724).bytes, 8);
    ASSERT_EQ(range.size(), 2u);
    EXPECT_EQ(static_cast<std::int8_t>(range[0]), -8);
    EXPECT_EQ(static_cast<std::int8_t>(range[1]), 8);
}

TEST_F(Properties, SelectAnswersOnlyExistingCodesInOrder) {
    // 0x9999 does not exist; the answer skips it and keeps the order of the request, 0x104 before
    // 0x100.
    const std::uint32_t codes[] = {0x104, 0x9999, 0x100};
    CrDeviceProperty* props = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(GetSelectDeviceProperties(handle, 3, codes, &props, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(props[0].GetCode(), 0x104u);
    EXPECT_EQ(props[1].GetCode(), 0x100u);
    EXPECT_EQ(ReleaseDeviceProperties(handle, props), 0);
    // The array has already been returned, so a second release of the same pointer must be
    // rejected with an error.
    EXPECT_EQ(ReleaseDeviceProperties(handle, props), CrError_Memory_InvalidPointer)
        << "a second release is refused, not a double free";
}

struct WriteCase {
    const char* what;
    std::uint32_t code;
    std::uint64_t value;
    CrError expected;
};

TEST_F(Properties, WriteValidationAndNotification) {
    // Made read-only so that the "not writable" case tests the writable flag and not the value.
    sim::setPropertyWritable(0x508, false);
    // The af position packs x<<16|y: x = 639 is accepted and 640 refused, so 639 is the largest x;
    // live view status accepts 1 but refuses 0.
    const WriteCase cases[] = {
        {"aperture in list", 0x100, 800, CrError_None},
        {"aperture not in list", 0x100, 810, CrError_Generic_InvalidParameter},
        {"iso auto", 0x104, 0xFFFFFF, CrError_None},
        {"unknown code", 0x1234, 1, CrError_Adaptor_InvalidProperty},
        {"not writable", 0x508, 0, CrError_Api_InvalidCalled},
        {"read-only status", 0x725, 1, CrError_Api_InvalidCalled},
        {"bracket drive mode", 0x10E, 0x40305, CrError_None},
        {"live view status", 0x706, 1, CrError_None},
        {"live view status 0", 0x706, 0, CrError_Generic_InvalidParameter},
        {"position key", 0x11A, 2, CrError_None},
        {"af position", 0x121, (639u << 16) | 479u, CrError_None},
        {"af position x too large", 0x121, (640u << 16) | 10u, CrError_Generic_InvalidParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared on each case, so the counts below reflect only this write.
        rec.clear();
        EXPECT_EQ(writeProperty(handle, c.code, c.value, CrDataType_UInt32), c.expected);
        // Lets the camera deliver whatever this write caused before the record is inspected.
        sim::waitForNotifications();
        // A successful write stores the value exactly and sends exactly one notification naming
        // the code; a refused write sends none.
        if (c.expected == CrError_None) {
            EXPECT_EQ(sim::propertyValue(c.code), c.value);
            ASSERT_EQ(rec.count("properties"), 1);
            const auto codes = rec.events().front().codes;
            EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end());
        } else {
            EXPECT_EQ(rec.count("properties"), 0);
        }
    }
    // Notifications can be switched off.
    sim::setPropertyNotifications(false);
    rec.clear();
    // The value is still applied while notifications are off; only the callback is suppressed.
    EXPECT_EQ(writeProperty(handle, 0x100, 1100, CrDataType_Int16), 0);
    sim::waitForNotifications();
    EXPECT_EQ(rec.count("properties"), 0);
    EXPECT_EQ(sim::propertyValue(0x100), 1100u);
}

TEST_F(Properties, InjectedWriteFailureChangesNothing) {
    // Fails only the next write to 0x11A: the first attempt answers busy and leaves the value at
    // 1; the retry succeeds and stores 2.
    sim::failPropertyWrite(0x11A, CrError_Adaptor_DeviceBusy, 1);
    EXPECT_EQ(writeProperty(handle, 0x11A, 2, CrDataType_Int32), CrError_Adaptor_DeviceBusy);
    EXPECT_EQ(sim::propertyValue(0x11A), 1u);
    EXPECT_EQ(writeProperty(handle, 0x11A, 2, CrDataType_Int32), 0);
    EXPECT_EQ(sim::propertyValue(0x11A), 2u);
}

TEST_F(Properties, ExposureModeDecidesWhatIsWritable) {
    EXPECT_TRUE(readOne(0x100).writable);
    EXPECT_TRUE(readOne(0x103).writable);
    // After the exposure mode is set to 2, aperture and shutter turn read-only, and a write to
    // them is refused as an invalid call rather than as a bad value.
    ASSERT_EQ(writeProperty(handle, 0x105, 2, CrDataType_Int16), 0); // P
    EXPECT_FALSE(readOne(0x100).writable);
    EXPECT_FALSE(readOne(0x103).writable);
    EXPECT_EQ(writeProperty(handle, 0x100, 800, CrDataType_Int16), CrError_Api_InvalidCalled);
    // The flag can be forced back on, and then the same write goes through in that mode.
    sim::setPropertyWritable(0x100, true);
    EXPECT_EQ(writeProperty(handle, 0x100, 800, CrDataType_Int16), 0);
}

TEST_F(Properties, NearFarStepsMoveTheFocusWithinItsRange) {
    // Starting at 500, the steps accumulate: 503, 502, 495, then 494 because 0xFFFFFFFF is read as
    // a 32-bit -1; the large steps clamp to the range ends.
    sim::setFocusPosition(500);
    struct Step {
        std::int64_t step;
        CrDataType type;
        std::int32_t expected;
    } steps[] = {
        {3, CrDataType_Int32, 503},
        {-1, CrDataType_Int32, 502}, // sign-extended 64-bit
        {-7, CrDataType_Int32, 495},
        {0xFFFFFFFF, CrDataType_Int32, 494}, // -1 in 32 bits
        {100000, CrDataType_Int32, sim::kFocusMax},
        {-5000, CrDataType_Int32, sim::kFocusMin},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        // Casting the signed step to uint64 keeps its two's-complement bits, so -1 is sent as all
        // ones.
        EXPECT_EQ(writeProperty(handle, 0x11F, static_cast<std::uint64_t>(s.step), s.type), 0);
        EXPECT_EQ(sim::focusPosition(), s.expected);
    }
}

TEST_F(Properties, FocusMagnifierRatioAndPosition) {
    // Packs ratio<<32 | x<<16 | y, the layout that 0x11D reads back.
    const auto value = [](std::uint64_t ratio, std::uint64_t x, std::uint64_t y) {
        return ratio << 32 | x << 16 | y;
    };
    EXPECT_EQ(writeProperty(handle, 0x11D, value(40, 100, 50), CrDataType_UInt64), 0);
    EXPECT_EQ(readOne(0x11D).current, value(40, 100, 50));
    EXPECT_EQ(writeProperty(handle, 0x11D, value(30, 100, 50), CrDataType_UInt64),
              CrError_Generic_InvalidParameter)
        << "ratio not offered";
    // A position that wrapped below zero is kept at the edge.
    EXPECT_EQ(writeProperty(handle, 0x11D, value(80, 0xFFFB, 60000), CrDataType_UInt64), 0);
    EXPECT_EQ(readOne(0x11D).current, value(80, 0, 0));
    // x = 5000 exceeds the width and is kept at 639, while y = 479 is within range and kept.
    EXPECT_EQ(writeProperty(handle, 0x11D, value(80, 5000, 479), CrDataType_UInt64), 0);
    EXPECT_EQ(readOne(0x11D).current, value(80, 639, 479));
    // Ratio 0 is accepted with the default ratio list.
    EXPECT_EQ(writeProperty(handle, 0x11D, value(0, 320, 240), CrDataType_UInt64), 0);
}

TEST_F(Properties, FormatProgressRisesToHundredThenZero) {
    // Command 4 formats the slot given by its parameter; a second format during the first answers
    // busy.
    EXPECT_EQ(SendCommand(handle, 4, 1), CrError_Generic_NotSupported) << "slot 2 is empty";
    ASSERT_EQ(SendCommand(handle, 4, 0), 0);
    EXPECT_EQ(SendCommand(handle, 4, 0), CrError_Adaptor_DeviceBusy);
    std::vector<std::uint64_t> rates;
    // The format progress advances between reads here, so ten reads see it rise from 0 to 100 and
    // come back to 0.
    for (int i = 0; i < 10; ++i) {
        rates.push_back(readOne(0x712).current);
    }
    EXPECT_EQ(rates.front(), 0u);
    EXPECT_NE(std::find(rates.begin(), rates.end(), 100u), rates.end());
    EXPECT_EQ(rates.back(), 0u);
    // Up to the first 100, the progress never goes down.
    EXPECT_TRUE(std::is_sorted(rates.begin(), std::find(rates.begin(), rates.end(), 100u)));
    EXPECT_TRUE(sim::cardContents().empty());
    // Quick format of slot 1 is offered.
    EXPECT_TRUE(readOne(0x721).writable);
    // Command 5 accepts slot 0 and refuses 7.
    EXPECT_EQ(SendCommand(handle, 5, 0), 0);
    EXPECT_EQ(SendCommand(handle, 5, 7), CrError_Generic_InvalidParameter);
}

TEST_F(Properties, ConsoleOperations) {
    // Half press focuses in AF.
    sim::setFocusPosition(300);
    // Value 2 moves the focus to the sharp position; 1 is accepted; 3 is out of range.
    EXPECT_EQ(writeProperty(handle, 0x1, 2, CrDataType_UInt16), 0);
    EXPECT_EQ(sim::focusPosition(), sim::sharpFocusPosition());
    EXPECT_EQ(writeProperty(handle, 0x1, 1, CrDataType_UInt16), 0);
    EXPECT_EQ(writeProperty(handle, 0x1, 3, CrDataType_UInt16), CrError_Generic_InvalidParameter);

    // Zoom moves by the signed speed.
    EXPECT_EQ(writeProperty(handle, 0x126, 5, CrDataType_Int16), 0);
    // Zoom starts at 0 here, so +5 gives 5 and -1 (sent as all ones) gives 4; a speed of 9 is
    // refused.
    EXPECT_EQ(sim::zoomPosition(), 5);
    EXPECT_EQ(writeProperty(handle, 0x126, static_cast<std::uint64_t>(-1), CrDataType_Int16), 0);
    EXPECT_EQ(sim::zoomPosition(), 4);
    EXPECT_EQ(writeProperty(handle, 0x126, 9, CrDataType_Int16), CrError_Generic_InvalidParameter);
    // The lower 16 bits of 0x71F report the zoom position.
    EXPECT_EQ(readOne(0x71F).current & 0xFFFF, 4u);

    // Presets restore zoom and focus.
    EXPECT_EQ(writeProperty(handle, 0x134, 2, CrDataType_UInt8), 0);
    sim::setFocusPosition(10);
    EXPECT_EQ(writeProperty(handle, 0x126, 8, CrDataType_Int16), 0);
    EXPECT_EQ(writeProperty(handle, 0x135, 2, CrDataType_UInt8), 0);
    EXPECT_EQ(sim::zoomPosition(), 4);
    EXPECT_EQ(sim::focusPosition(), sim::sharpFocusPosition());
    EXPECT_EQ(writeProperty(handle, 0x135, 7, CrDataType_UInt8), CrError_Generic_InvalidParameter);

    // Custom white balance: standby only with a custom setting, then capture.
    EXPECT_EQ(writeProperty(handle, 0x509, 1, CrDataType_Int16), CrError_Api_InvalidCalled);
    EXPECT_EQ(writeProperty(handle, 0x108, 0x101, CrDataType_Int16), 0);
    EXPECT_EQ(writeProperty(handle, 0x509, 1, CrDataType_Int16), 0);
    EXPECT_EQ(writeProperty(handle, 0x509, 0, CrDataType_Int16), 0);
    EXPECT_EQ(readOne(0x71C).current, 1u);
    EXPECT_EQ(readOne(0x719).current, 1u);
    // The packed pair is accepted while the custom setting is active; once 0x50A is written, 0x71C
    // drops to 0 and 0x50B refuses writes again.
    EXPECT_EQ(writeProperty(handle, 0x50B, (100u << 16) | 200u, CrDataType_UInt32), 0);
    EXPECT_EQ(writeProperty(handle, 0x50A, 1, CrDataType_Int16), 0);
    EXPECT_EQ(readOne(0x71C).current, 0u);
    EXPECT_EQ(writeProperty(handle, 0x50B, 0, CrDataType_UInt32), CrError_Api_InvalidCalled);

    // Movie button toggles the recording on each press.
    EXPECT_EQ(SendCommand(handle, 1, 1), 0);
    EXPECT_EQ(SendCommand(handle, 1, 0), 0);
    EXPECT_TRUE(sim::movieRecording());
    EXPECT_EQ(SendCommand(handle, 1, 1), 0);
    EXPECT_FALSE(sim::movieRecording());
    EXPECT_EQ(SendCommand(handle, 9, 0), CrError_Generic_NotSupported);
    EXPECT_EQ(writeProperty(handle, 0x119, 2, CrDataType_Int32), 0);
}

} // namespace
