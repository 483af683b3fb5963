// Property value texts and SDK error texts.
#include "device/PropertyText.h"
#include "device/SdkErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

namespace {

template <typename T> struct TextCase {
    T value;
    const char* text;
};

// Because gtest finds PrintTo by argument-dependent lookup in this namespace, a failing case shows
// its value in hex and its expected text. Widening to uint64 lets the uint16, uint32 and int32
// suites share one printer; a negative int32 is sign-extended, so -0x7DF9 prints as
// 0xffffffffffff8207.
template <typename T> void PrintTo(const TextCase<T>& c, std::ostream* os) {
    *os << "0x" << std::hex << static_cast<std::uint64_t>(c.value) << " -> \"" << c.text << '"';
}

// --- F-numbers --------------------------------------------------------------

class FNumberText : public ::testing::TestWithParam<TextCase<std::uint16_t>> {};

TEST_P(FNumberText, Formats) {
    EXPECT_EQ(cli::formatFNumber(GetParam().value), GetParam().text);
}

// The value is the F-number in hundredths, rounded to one decimal with a trailing ".0" dropped:
// 560 gives F5.6 and 1100 gives F11. The rounding is half-up: 355 gives F3.6, 354 gives F3.5, 1099
// (10.99) gives F11, 5 gives F0.1 and 1 gives F0. 0 and 0xFFFE give "--", while 0xFFFF gives no
// text at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, FNumberText,
    ::testing::Values(TextCase<std::uint16_t>{560, "F5.6"}, TextCase<std::uint16_t>{1100, "F11"},
                      TextCase<std::uint16_t>{350, "F3.5"}, TextCase<std::uint16_t>{355, "F3.6"},
                      TextCase<std::uint16_t>{354, "F3.5"}, TextCase<std::uint16_t>{140, "F1.4"},
                      TextCase<std::uint16_t>{100, "F1"}, TextCase<std::uint16_t>{1, "F0"},
                      TextCase<std::uint16_t>{5, "F0.1"}, TextCase<std::uint16_t>{1099, "F11"},
                      TextCase<std::uint16_t>{2240, "F22.4"},
                      TextCase<std::uint16_t>{65500, "F655"},
                      TextCase<std::uint16_t>{65533, "F655.3"}, TextCase<std::uint16_t>{0, "--"},
                      TextCase<std::uint16_t>{0xFFFE, "--"}, TextCase<std::uint16_t>{0xFFFF, ""}));

// --- ISO --------------------------------------------------------------------

class IsoText : public ::testing::TestWithParam<TextCase<std::uint32_t>> {};

TEST_P(IsoText, Formats) {
    EXPECT_EQ(cli::formatIso(GetParam().value), GetParam().text);
}

// The low 24 bits are the number, and 0xFFFFFF among them reads AUTO while 0xFFFFFE is still a
// plain 16777214. Bits 24-27 choose the prefix: 1 adds "Multi Frame NR", 2 adds "Multi Frame NR
// High", and 3 adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsoText,
    ::testing::Values(TextCase<std::uint32_t>{100, "ISO 100"}, TextCase<std::uint32_t>{0, "ISO 0"},
                      TextCase<std::uint32_t>{0x01000000 | 3200, "Multi Frame NR ISO 3200"},
                      TextCase<std::uint32_t>{0x02FFFFFF, "Multi Frame NR High ISO AUTO"},
                      TextCase<std::uint32_t>{0x00FFFFFF, "ISO AUTO"},
                      TextCase<std::uint32_t>{0x03000000 | 400, "ISO 400"},
                      // Bits 28-31 play no part in the prefix.
                      TextCase<std::uint32_t>{0x11000000 | 800, "Multi Frame NR ISO 800"},
                      TextCase<std::uint32_t>{0x00FFFFFE, "ISO 16777214"}));

// --- shutter speeds ------------------------------------------------------------

constexpr std::uint32_t speed(std::uint32_t numerator, std::uint32_t denominator) {
    // The numerator goes in the high 16 bits and the denominator in the low 16, so speed(1, 250)
    // is 0x100FA. The whole value 0 (numerator and denominator both zero) is the Bulb case below.
    return numerator << 16 | denominator;
}

class ShutterSpeedText : public ::testing::TestWithParam<TextCase<std::uint32_t>> {};

TEST_P(ShutterSpeedText, Formats) {
    EXPECT_EQ(cli::formatShutterSpeed(GetParam().value), GetParam().text);
}

// A numerator of 1 always gives a fraction "1/d", even for 1/1 and 1/0. Any other numerator gives
// seconds with a trailing quote, one decimal shown only when needed: 25/10 is 2.5" and 300/10 is
// 30". A zero denominator under such a numerator gives no text, as in 5/0.
INSTANTIATE_TEST_SUITE_P(Cases, ShutterSpeedText,
                         ::testing::Values(TextCase<std::uint32_t>{speed(1, 250), "1/250"},
                                           TextCase<std::uint32_t>{speed(25, 10), "2.5\""},
                                           TextCase<std::uint32_t>{speed(300, 10), "30\""},
                                           TextCase<std::uint32_t>{speed(4, 10), "0.4\""},
                                           TextCase<std::uint32_t>{speed(1, 1), "1/1"},
                                           TextCase<std::uint32_t>{speed(2, 1), "2\""},
                                           TextCase<std::uint32_t>{speed(0, 5), "0\""},
                                           TextCase<std::uint32_t>{0, "Bulb"},
                                           // No meaningful time: no text.
                                           TextCase<std::uint32_t>{speed(5, 0), ""},
                                           TextCase<std::uint32_t>{speed(1, 0), "1/0"}));

// --- drive modes ----------------------------------------------------------------

class StillCaptureModeText : public ::testing::TestWithParam<TextCase<std::uint32_t>> {};

TEST_P(StillCaptureModeText, Formats) {
    EXPECT_EQ(cli::formatStillCaptureMode(GetParam().value), GetParam().text);
}

// The first and last name of every range, and the values just outside.
INSTANTIATE_TEST_SUITE_P(
    Cases, StillCaptureModeText,
    ::testing::Values(
        TextCase<std::uint32_t>{0x00001, "CrDrive_Single"}, TextCase<std::uint32_t>{0x00000, ""},
        TextCase<std::uint32_t>{0x00002, ""},
        TextCase<std::uint32_t>{0x10001, "CrDrive_Continuous_Hi"},
        TextCase<std::uint32_t>{0x10006, "CrDrive_Continuous_SpeedPriority"},
        TextCase<std::uint32_t>{0x10009, "CrDrive_Continuous_Lo_Live"},
        TextCase<std::uint32_t>{0x1000A, ""},
        TextCase<std::uint32_t>{0x11001, "CrDrive_SingleBurstShooting_lo"},
        TextCase<std::uint32_t>{0x11003, "CrDrive_SingleBurstShooting_hi"},
        TextCase<std::uint32_t>{0x11004, ""}, TextCase<std::uint32_t>{0x20001, "CrDrive_Timelapse"},
        TextCase<std::uint32_t>{0x20002, ""}, TextCase<std::uint32_t>{0x30001, "CrDrive_Timer_2s"},
        TextCase<std::uint32_t>{0x30003, "CrDrive_Timer_10s"}, TextCase<std::uint32_t>{0x40300, ""},
        TextCase<std::uint32_t>{0x40301, "CrDrive_Continuous_Bracket_03Ev_3pics"},
        TextCase<std::uint32_t>{0x40309, "CrDrive_Continuous_Bracket_07Ev_9pics"},
        TextCase<std::uint32_t>{0x4030D, "CrDrive_Continuous_Bracket_20Ev_3pics"},
        TextCase<std::uint32_t>{0x40310, "CrDrive_Continuous_Bracket_30Ev_5pics"},
        TextCase<std::uint32_t>{0x40311, ""},
        TextCase<std::uint32_t>{0x50001, "CrDrive_Single_Bracket_03Ev_3pics"},
        TextCase<std::uint32_t>{0x5000C, "CrDrive_Single_Bracket_10Ev_9pics"},
        TextCase<std::uint32_t>{0x50010, "CrDrive_Single_Bracket_30Ev_5pics"},
        TextCase<std::uint32_t>{0x50011, ""},
        TextCase<std::uint32_t>{0x60001, "CrDrive_WB_Bracket_Lo"},
        TextCase<std::uint32_t>{0x60002, "CrDrive_WB_Bracket_Hi"},
        TextCase<std::uint32_t>{0x70001, "CrDrive_DRO_Bracket_Lo"},
        TextCase<std::uint32_t>{0x70002, "CrDrive_DRO_Bracket_Hi"},
        TextCase<std::uint32_t>{0x80001, "CrDrive_Continuous_Timer_3pics"},
        TextCase<std::uint32_t>{0x80006, "CrDrive_Continuous_Timer_5s_5pics"},
        TextCase<std::uint32_t>{0x80007, ""},
        TextCase<std::uint32_t>{0x10000001, "CrDrive_LPF_Bracket"},
        TextCase<std::uint32_t>{0x10000003, "CrDrive_MirrorUp"},
        TextCase<std::uint32_t>{0x10000005, "CrDrive_SelfPortrait_2"},
        TextCase<std::uint32_t>{0x10000006, ""}, TextCase<std::uint32_t>{0xFFFFFFFF, ""}));

TEST(StillCaptureModeNames, SixtyFourDistinctNames) {
    // Each row holds a range's first code and the number of consecutive codes that have names. The
    // counts sum to 1+9+3+1+3+16+16+2+2+6+5 = 64.
    const std::uint32_t ranges[][2] = {{0x00001, 1}, {0x10001, 9},  {0x11001, 3},   {0x20001, 1},
                                       {0x30001, 3}, {0x40301, 16}, {0x50001, 16},  {0x60001, 2},
                                       {0x70001, 2}, {0x80001, 6},  {0x10000001, 5}};
    // Collecting into a set makes any two codes that share a name shrink the count below 64.
    std::set<std::string> names;
    for (const auto& r : ranges) {
        for (std::uint32_t i = 0; i < r[1]; ++i) {
            const std::string name = cli::formatStillCaptureMode(r[0] + i);
            // rfind from position 0 matches only at the start, so this checks for a prefix and not
            // a substring.
            EXPECT_EQ(name.rfind("CrDrive_", 0), 0u) << std::hex << r[0] + i;
            names.insert(name);
        }
    }
    EXPECT_EQ(names.size(), 64u);
}

// Only 1 and 2 have texts; 0, 3 and the all-ones 0xFFFF give empty text.
TEST(LiveViewStatusText, Formats) {
    EXPECT_EQ(cli::formatLiveViewStatus(0), "");
    EXPECT_EQ(cli::formatLiveViewStatus(1), "Disable");
    EXPECT_EQ(cli::formatLiveViewStatus(2), "Enabled");
    EXPECT_EQ(cli::formatLiveViewStatus(3), "");
    EXPECT_EQ(cli::formatLiveViewStatus(0xFFFF), "");
}

// --- SDK error texts ---------------------------------------------------------------

class SdkErrorText : public ::testing::TestWithParam<TextCase<std::int32_t>> {};

TEST_P(SdkErrorText, Formats) {
    EXPECT_EQ(cli::sdkErrorText(GetParam().value), GetParam().text);
}

// A text needs both the category found by the code's 0xFF00 bits, padded to seven characters, and
// a message entry for the whole code; lacking either, the text is empty. So 0x8202 has a known
// category but no text. 0x18207 and -0x7DF9 share their low 16 bits with 0x8207 but also get no
// text, because their higher bits are set.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdkErrorText,
    ::testing::Values(
        TextCase<std::int32_t>{0x8207, "[CAT:Connect] [DETAILS:A connection disconnected]"},
        TextCase<std::int32_t>{0x8303, "[CAT:Memory ] [DETAILS:Allocate memory insufficient]"},
        TextCase<std::int32_t>{0x8800, "[CAT:Device ] [DETAILS:Unknown device error]"},
        TextCase<std::int32_t>{0x8000, "[CAT:Generic] [DETAILS:Uncategorized errors]"},
        TextCase<std::int32_t>{0x8101, "[CAT:File   ] [DETAILS:Illegal operation (e.g., "
                                       "loading without opening)]"},
        TextCase<std::int32_t>{0x8402, "[CAT:Api    ] [DETAILS:Invalid API call]"},
        TextCase<std::int32_t>{0x8601, "[CAT:Polling] [DETAILS:Invalid polling interval "
                                       "setting value]"},
        TextCase<std::int32_t>{0x8704, "[CAT:Adaptor] [DETAILS:Sending command failed]"},
        TextCase<std::int32_t>{0x8C07, "[CAT:Content] [DETAILS:Rejected request]"},
        // Known category, no message.
        TextCase<std::int32_t>{0x8202, ""}, TextCase<std::int32_t>{0x8C01, ""},
        TextCase<std::int32_t>{0x8801, ""},
        // Notices are not errors.
        TextCase<std::int32_t>{0x20025, ""}, TextCase<std::int32_t>{0x20017, ""},
        // Bits 16-31 set: no message entry.
        TextCase<std::int32_t>{0x18207, ""}, TextCase<std::int32_t>{-0x7DF9, ""},
        TextCase<std::int32_t>{0, ""}));

// The category table has 9 entries and the message table 80, and every category key also has its
// own message entry, such as 0x8000 "Uncategorized errors". The seven-character width is what
// keeps the "[CAT:...]" columns aligned.
TEST(SdkErrorTables, SizesAndCategoryCoverage) {
    EXPECT_EQ(cli::sdkErrorCategories.size(), 9u);
    EXPECT_EQ(cli::sdkErrorMessages.size(), 80u);
    for (const auto& [code, message] : cli::sdkErrorMessages) {
        EXPECT_FALSE(message.empty()) << std::hex << code;
        // Every message's code falls in a category, so no text reads "[CAT:-]".
        EXPECT_EQ(cli::sdkErrorCategories.count(code & 0xFF00), 1u) << std::hex << code;
    }
    for (const auto& [key, text] : cli::sdkErrorCategories) {
        EXPECT_EQ(text.size(), 7u) << std::hex << key;
        EXPECT_EQ(cli::sdkErrorMessages.count(key), 1u) << std::hex << key;
    }
}

TEST(LibraryAnnouncements, LoadAndUnload) {
    std::ostringstream out;
    // The returned block must hold at least 104 bytes, as the write to index 103 shows.
    std::uint8_t* block = cli::announceLibraryLoaded(out);
    ASSERT_NE(block, nullptr);
    block[103] = 1; // the whole block is usable
    EXPECT_EQ(out.str(), "Successfully loaded CrCore.dll\n\n");
    // The pointer is taken by reference and set to null on unload. The text is appended to the
    // same stream after the load message, not written in place of it.
    cli::announceLibraryUnloaded(block, out);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(out.str(), "Successfully loaded CrCore.dll\n\nUnloaded CrCore library\n");
}

} // namespace
