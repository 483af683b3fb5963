/*
 * Turns camera property codes into console text, and makes names and typed numbers fit for a
 * console line. Most formatters look the code up in a constant table of code/text rows, and a code
 * with no row gives an empty string. Two-state properties map only 0 and 1, with different
 * wordings. consoleName escapes control characters, consoleNumber reads a leading signed decimal,
 * and consoleHex prints bare hex. The functions share nothing but the constant tables, which are
 * only read.
 */
#include "device/ConsoleText.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <utility>

namespace cli {

namespace {

using Row = std::pair<std::uint32_t, const char*>;

// Scans the rows in order and returns the text of the first row whose key matches. Callers pass 8-
// and 16-bit codes, which widen to the 32-bit key.
template <std::size_t N> std::string lookUp(const std::array<Row, N>& table, std::uint32_t value) {
    for (const auto& [key, text] : table) {
        if (key == value) {
            return text;
        }
    }
    // No row matches: an empty string, which callers return unchanged.
    return {};
}

const std::array<Row, 2> positionKeyTexts{{{1, "Camera Position"}, {2, "PC Remote Setting"}}};

const std::array<Row, 7> focusModeTexts{
    {{1, "MF"}, {2, "AF_S"}, {3, "AF_C"}, {4, "AF_A"}, {5, "AF_D"}, {6, "DMF"}, {7, "PF"}}};

// The codes jump from 8 to 17, so 9 to 16 format as empty rather than as any area.
const std::array<Row, 17> focusAreaTexts{{{0, "Unknown"},
                                          {1, "Wide"},
                                          {2, "Zone"},
                                          {3, "Center"},
                                          {4, "Flexible Spot S"},
                                          {5, "Flexible Spot M"},
                                          {6, "Flexible Spot L"},
                                          {7, "Expand Flexible Spot"},
                                          {8, "Flexible Spot"},
                                          {17, "Tracking Wide"},
                                          {18, "Tracking Zone"},
                                          {19, "Tracking Center"},
                                          {20, "Tracking Flexible Spot S"},
                                          {21, "Tracking Flexible Spot M"},
                                          {22, "Tracking Flexible Spot L"},
                                          {23, "Tracking Expand Flexible Spot"},
                                          {24, "Tracking Flexible Spot"}}};

const std::array<Row, 17> whiteBalanceTexts{{{0x0, "AWB"},
                                             {0x1, "Underwater_Auto"},
                                             {0x11, "Daylight"},
                                             {0x12, "Shadow"},
                                             {0x13, "Cloudy"},
                                             {0x14, "Tungsten"},
                                             {0x20, "Fluorescent"},
                                             {0x21, "Fluorescent_WarmWhite"},
                                             {0x22, "Fluorescent_CoolWhite"},
                                             {0x23, "Fluorescent_DayWhite"},
                                             {0x24, "Fluorescent_Daylight"},
                                             {0x30, "Flush"},
                                             {0x100, "ColorTemp"},
                                             {0x101, "Custom_1"},
                                             {0x102, "Custom_2"},
                                             {0x103, "Custom_3"},
                                             {0x104, "Custom"}}};

const std::array<Row, 4> customWbExecutionStateTexts{
    {{0, "Invalid"}, {1, "Standby"}, {2, "Capturing"}, {3, "OperatingCamera"}}};

const std::array<Row, 4> zoomTypeTexts{
    {{1, "OpticalZoom"}, {2, "SmartZoom"}, {3, "ClearImageZoom"}, {4, "DigitalZoom"}}};

const std::array<Row, 3> zoomSpeedTypeTexts{{{0, "Invalid"}, {1, "Variable"}, {2, "Fixed"}}};

// The only table looked up with the full 32-bit value, since its codes run past 0xFFFF's lower
// range into 0x8000 and up.
const std::array<Row, 52> exposureProgramModeTexts{{
    {1, "M_Manual"},
    {2, "P_Auto"},
    {3, "A_AperturePriority"},
    {4, "S_ShutterSpeedPriority"},
    {5, "ProgramCreative"},
    {6, "ProgramAction"},
    {7, "Portrait"},
    {0x8000, "Auto"},
    {0x8001, "Auto_Plus"},
    {0x8002, "P_A"},
    {0x8003, "P_S"},
    {0x8004, "Sports_Action"},
    {0x8005, "Sunset"},
    {0x8006, "Night"},
    {0x8007, "Landscape"},
    {0x8008, "Macro"},
    {0x8009, "HandheldTwilight"},
    {0x800A, "NightPortrait"},
    {0x800B, "AntiMotionBlur"},
    {0x800C, "Pet"},
    {0x800D, "Gourmet"},
    {0x800E, "Fireworks"},
    {0x800F, "HighSensitivity"},
    {0x8020, "MemoryRecall"},
    {0x8031, "ContinuousPriority_AE_8pics"},
    {0x8032, "ContinuousPriority_AE_10pics"},
    {0x8033, "ContinuousPriority_AE_12pics"},
    {0x8040, "3D_SweepPanorama"},
    {0x8041, "SweepPanorama"},
    {0x8050, "Movie_P"},
    {0x8051, "Movie_A"},
    {0x8052, "Movie_S"},
    {0x8053, "Movie_M"},
    {0x8054, "Movie_Auto"},
    {0x8059, "Movie_SQMotion_P"},
    {0x805A, "Movie_SQMotion_A"},
    {0x805B, "Movie_SQMotion_S"},
    {0x805C, "Movie_SQMotion_M"},
    {0x805D, "Movie_SQMotion_AUTO"},
    {0x8060, "FlashOff"},
    {0x8070, "PictureEffect"},
    {0x8080, "HiFrameRate_P"},
    {0x8081, "HiFrameRate_A"},
    {0x8082, "HiFrameRate_S"},
    {0x8083, "HiFrameRate_M"},
    {0x8084, "SQMotion_P"},
    {0x8085, "SQMotion_A"},
    {0x8086, "SQMotion_S"},
    {0x8087, "SQMotion_M"},
    {0x8088, "MOVIE"},
    {0x8089, "STILL"},
    {0x808A, "Movie_F_Mode"},
}};

// Only 0 and 1 have words: 0 gives "Disable", 1 gives "Enable", and anything else gives an empty
// string.
std::string disableOrEnable(std::uint32_t value) {
    return value == 0 ? "Disable" : value == 1 ? "Enable" : "";
}

// Same as disableOrEnable except that 1 reads "Enabled". Callers pick one wording per property.
std::string disableOrEnabled(std::uint32_t value) {
    return value == 0 ? "Disable" : value == 1 ? "Enabled" : "";
}

} // namespace

std::string consoleHex(std::uint64_t value) {
    char text[32];
    // Lowercase with no prefix or padding, so 255 gives "ff" and 0 gives "0". The 32-byte buffer
    // holds all 16 digits of the largest value.
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Works byte by byte on UTF-8 text. Control characters become visible escapes in lowercase hex,
// and every other byte, including other multibyte sequences, is copied unchanged.
std::string consoleName(const std::string& name) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Past the end, next is 0, so a lone 0xC2 as the last byte is copied as it stands.
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080..U+009F, the C1 controls.
            text += "\\u00";
            text += digits[next >> 4];
            text += digits[next & 0xF];
            // Skips the second byte, which the escape has already written.
            ++i;
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // Other C0 controls and DEL get a two-digit escape. For example, 0x1B gives "\x1b" and
            // 0x7F gives "\x7f".
            text += "\\x";
            text += digits[c >> 4];
            text += digits[c & 0xF];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// Reads digits only up to the first non-digit, so "  +42x" gives 42 and "-12abc" gives -12. A line
// with no digits after the optional sign gives 0.
std::int64_t consoleNumber(const std::string& line) {
    std::size_t at = 0;
    // Only spaces and tabs are skipped, not other whitespace.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
        ++at;
    }
    bool negative = false;
    if (at < line.size() && (line[at] == '-' || line[at] == '+')) {
        negative = line[at] == '-';
        ++at;
    }
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) != 0; ++at) {
        const int digit = line[at] - '0';
        // This test is true exactly when value*10+digit would exceed the int64 maximum. The value
        // then stays at the maximum, and the remaining digits are ignored.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    // An overflowing negative number ends at minus the maximum, one above the int64 minimum.
    return negative ? -value : value;
}

std::string formatPositionKey(std::uint16_t value) {
    return lookUp(positionKeyTexts, value);
}

std::string formatFocusMode(std::uint16_t value) {
    return lookUp(focusModeTexts, value);
}

std::string formatFocusArea(std::uint16_t value) {
    return lookUp(focusAreaTexts, value);
}

// Live-view quality has its own words: 0 gives "Low", 1 gives "High", and any other value gives an
// empty string.
std::string formatLiveViewQuality(std::uint16_t value) {
    return value == 0 ? "Low" : value == 1 ? "High" : "";
}

std::string formatMediaFormatStatus(std::uint8_t value) {
    return disableOrEnabled(value);
}

std::string formatWhiteBalance(std::uint16_t value) {
    return lookUp(whiteBalanceTexts, value);
}

std::string formatCustomWbStandby(std::uint16_t value) {
    return disableOrEnable(value);
}

std::string formatCustomWbStandbyCancel(std::uint16_t value) {
    return disableOrEnable(value);
}

std::string formatCustomWbCaptureOperation(std::uint16_t value) {
    return disableOrEnabled(value);
}

std::string formatCustomWbExecutionState(std::uint16_t value) {
    return lookUp(customWbExecutionStateTexts, value);
}

std::string formatZoomOperationStatus(std::uint8_t value) {
    return disableOrEnable(value);
}

// The setting type and the status share one table, so the same code gives the same zoom name.
std::string formatZoomSettingType(std::uint8_t value) {
    return lookUp(zoomTypeTexts, value);
}

std::string formatZoomTypeStatus(std::uint8_t value) {
    return lookUp(zoomTypeTexts, value);
}

// The sign gives the direction, and magnitudes 1 to 8 are accepted. For example, 3 gives "Tele"
// and -8 gives "Wide".
std::string formatZoomOperation(std::int8_t value) {
    if (value == 0) {
        return "Stop";
    }
    if (value >= 1 && value <= 8) {
        return "Tele";
    }
    if (value >= -8 && value <= -1) {
        return "Wide";
    }
    // Out of range, such as 9 or -9, this gives "-" and not the empty string that the table
    // formatters give.
    return "-";
}

std::string formatZoomSpeedType(std::uint8_t value) {
    return lookUp(zoomSpeedTypeTexts, value);
}

// Worded unlike both helpers: 0 gives "Disabled", 1 gives "Enabled", and any other value gives an
// empty string.
std::string formatNearFar(std::uint8_t value) {
    return value == 0 ? "Disabled" : value == 1 ? "Enabled" : "";
}

std::string formatExposureProgramMode(std::uint32_t value) {
    return lookUp(exposureProgramModeTexts, value);
}

} // namespace cli
