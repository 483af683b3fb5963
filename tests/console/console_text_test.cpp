// Value texts of the console and the reading of numbers from answer lines.
#include "device/ConsoleText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// One row: a table name for the failure message, the formatter wrapped so every formatter fits one
// std::function type, the raw value, and the expected text.
struct TextCase {
    const char* table;
    std::function<std::string(std::uint32_t)> format;
    std::uint32_t value;
    const char* text;
};

// Values a table does not hold come back as an empty string, including values inside gaps. Focus
// area has none from 9 to 16, and exposure program has none at 8 or 0x8010, although values on
// both sides are named. Focus area 0 is a named entry, so it yields Unknown rather than empty.
TEST(ConsoleText, TablesGiveTheirTexts) {
    using namespace cli;
    // Each lambda calls its formatter with a plain uint32_t, so the row table can hold all of them
    // under one function type.
    const auto positionKey = [](std::uint32_t v) { return formatPositionKey(v); };
    const auto focusMode = [](std::uint32_t v) { return formatFocusMode(v); };
    const auto focusArea = [](std::uint32_t v) { return formatFocusArea(v); };
    const auto quality = [](std::uint32_t v) { return formatLiveViewQuality(v); };
    const auto media = [](std::uint32_t v) { return formatMediaFormatStatus(v); };
    const auto whiteBalance = [](std::uint32_t v) { return formatWhiteBalance(v); };
    const auto standby = [](std::uint32_t v) { return formatCustomWbStandby(v); };
    const auto standbyCancel = [](std::uint32_t v) { return formatCustomWbStandbyCancel(v); };
    const auto captureOperation = [](std::uint32_t v) { return formatCustomWbCaptureOperation(v); };
    const auto execution = [](std::uint32_t v) { return formatCustomWbExecutionState(v); };
    const auto zoomStatus = [](std::uint32_t v) { return formatZoomOperationStatus(v); };
    const auto zoomSetting = [](std::uint32_t v) { return formatZoomSettingType(v); };
    const auto zoomType = [](std::uint32_t v) { return formatZoomTypeStatus(v); };
    const auto zoomSpeedType = [](std::uint32_t v) { return formatZoomSpeedType(v); };
    const auto nearFar = [](std::uint32_t v) { return formatNearFar(v); };
    const auto program = [](std::uint32_t v) { return formatExposureProgramMode(v); };

    const std::vector<TextCase> cases = {
        {"position key", positionKey, 1, "Camera Position"},
        {"position key", positionKey, 2, "PC Remote Setting"},
        {"position key", positionKey, 0, ""},
        {"focus mode", focusMode, 1, "MF"},
        {"focus mode", focusMode, 7, "PF"},
        {"focus mode", focusMode, 8, ""},
        {"focus area", focusArea, 0, "Unknown"},
        {"focus area", focusArea, 8, "Flexible Spot"},
        {"focus area", focusArea, 9, ""},
        {"focus area", focusArea, 16, ""},
        {"focus area", focusArea, 17, "Tracking Wide"},
        {"focus area", focusArea, 24, "Tracking Flexible Spot"},
        {"focus area", focusArea, 25, ""},
        {"live view quality", quality, 0, "Low"},
        {"live view quality", quality, 1, "High"},
        {"live view quality", quality, 2, ""},
        {"media format status", media, 0, "Disable"},
        {"media format status", media, 1, "Enabled"},
        {"white balance", whiteBalance, 0x0, "AWB"},
        {"white balance", whiteBalance, 0x14, "Tungsten"},
        {"white balance", whiteBalance, 0x30, "Flush"},
        {"white balance", whiteBalance, 0x101, "Custom_1"},
        {"white balance", whiteBalance, 0x104, "Custom"},
        {"white balance", whiteBalance, 0x15, ""},
        {"custom WB standby", standby, 1, "Enable"},
        {"custom WB standby cancel", standbyCancel, 0, "Disable"},
        {"custom WB capture operation", captureOperation, 1, "Enabled"},
        {"custom WB execution state", execution, 3, "OperatingCamera"},
        {"custom WB execution state", execution, 4, ""},
        {"zoom operation status", zoomStatus, 1, "Enable"},
        {"zoom setting type", zoomSetting, 3, "ClearImageZoom"},
        {"zoom type status", zoomType, 4, "DigitalZoom"},
        {"zoom type status", zoomType, 0, ""},
        {"zoom speed type", zoomSpeedType, 2, "Fixed"},
        {"near far", nearFar, 0, "Disabled"},
        {"near far", nearFar, 1, "Enabled"},
        {"exposure program", program, 1, "M_Manual"},
        {"exposure program", program, 7, "Portrait"},
        {"exposure program", program, 8, ""},
        {"exposure program", program, 0x800F, "HighSensitivity"},
        {"exposure program", program, 0x8010, ""},
        {"exposure program", program, 0x8020, "MemoryRecall"},
        {"exposure program", program, 0x8033, "ContinuousPriority_AE_12pics"},
        {"exposure program", program, 0x8040, "3D_SweepPanorama"},
        {"exposure program", program, 0x805D, "Movie_SQMotion_AUTO"},
        {"exposure program", program, 0x8060, "FlashOff"},
        {"exposure program", program, 0x8070, "PictureEffect"},
        {"exposure program", program, 0x8089, "STILL"},
        {"exposure program", program, 0x808A, "Movie_F_Mode"},
        {"exposure program", program, 0x808B, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.format(c.value), c.text) << c.table << " " << c.value;
    }
}

// The argument is read as a signed step: 1 to 8 give Tele, -1 to -8 give Wide, 0 gives Stop, and
// any size past 8 in either direction gives "-".
TEST(ConsoleText, ZoomOperationIsSigned) {
    EXPECT_EQ(cli::formatZoomOperation(0), "Stop");
    EXPECT_EQ(cli::formatZoomOperation(1), "Tele");
    EXPECT_EQ(cli::formatZoomOperation(8), "Tele");
    EXPECT_EQ(cli::formatZoomOperation(-1), "Wide");
    EXPECT_EQ(cli::formatZoomOperation(-3), "Wide");
    EXPECT_EQ(cli::formatZoomOperation(-8), "Wide");
    EXPECT_EQ(cli::formatZoomOperation(9), "-");
    EXPECT_EQ(cli::formatZoomOperation(20), "-");
    EXPECT_EQ(cli::formatZoomOperation(-9), "-");
    // The raw byte 0xFD cast to int8_t is -3, the same value the printer test feeds as a property.
    EXPECT_EQ(cli::formatZoomOperation(static_cast<std::int8_t>(0xFD)), "Wide");
}

// consoleNumber skips leading blanks, takes one optional sign that must touch a digit, and reads
// digits up to the first other character; with no digits it gives 0. A number too large sticks at
// the int64_t maximum, and one too small sticks at its negation rather than at the minimum.
TEST(ConsoleText, NumbersComeFromTheStartOfTheLine) {
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"0", 0},
        {"7", 7},
        {"-1", -1},
        {"+5", 5},
        {"   12", 12},
        {"\t3", 3},
        {"12abc", 12},
        {"2 3", 2},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 4", 0},
        {"x12", 0},
        {"4294967297", 4294967297LL},
        {"9223372036854775807", top},
        {"9223372036854775808", top},
        {"99999999999999999999999999", top},
        {"-99999999999999999999999999", -top},
    };
    for (const auto& [line, number] : cases) {
        EXPECT_EQ(cli::consoleNumber(line), number) << '"' << line << '"';
    }
}

// The output is lowercase hex with no padding and no prefix, over the full 64-bit range.
TEST(ConsoleText, HexHasNoLeadingZeros) {
    EXPECT_EQ(cli::consoleHex(0), "0");
    EXPECT_EQ(cli::consoleHex(0x27F01DF), "27f01df");
    EXPECT_EQ(cli::consoleHex(0xFFFFFFFFFFFFFFFFULL), "ffffffffffffffff");
}

} // namespace

TEST(ConsoleText, NamesHaveTheirControlCharactersEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DSC00001.JPG", "DSC00001.JPG"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b"
         "2J",
         "c1\\u009b2J"}, // U+009B, the one-byte CSI
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
        {"Caf\xc3\xa9 \xe2\x82\xac", "Caf\xc3\xa9 \xe2\x82\xac"}, // continuation bytes stay
        {"back\\slash", "back\\slash"},
        {"\xc2", "\xc2"}, // a lone lead byte at the end
        {"", ""},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(cli::consoleName(name), text);
    }
}
