/*
 * Turns raw camera property values into display text using integer arithmetic and fixed tables,
 * with no state and no locale-dependent formatting. F-numbers are fixed-point hundredths, and ISO
 * and shutter-speed values are split into bit fields. Drive modes are looked up in a table of
 * ranges, each a first code followed by a run of consecutive names. Drive-mode and live-view codes
 * outside their tables give an empty text.
 */
#include "device/PropertyText.h"

#include <array>
#include <string_view>

namespace cli {

std::string formatFNumber(std::uint16_t value) {
    // The sentinel values are checked before any arithmetic: 0 and 0xFFFE read as dashes, 0xFFFF
    // as no text.
    if (value == 0 || value == 0xFFFE) {
        return "--";
    }
    if (value == 0xFFFF) {
        return {};
    }
    // Rounded to tenths in integers (half up), so 355 reads as 3.6 exactly,
    // and written without the C library, whose decimal point follows the
    // process's locale: "F5.6", never "F5,6". A whole number has no point.
    const unsigned tenths = (static_cast<unsigned>(value) + 5) / 10;
    // Example: 560 gives tenths 56, so "F5" then ".6"; 1100 gives 110, so "F11" with no point.
    std::string text = "F" + std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += "." + std::to_string(tenths % 10);
    }
    return text;
}

std::string formatIso(std::uint32_t value) {
    std::string text;
    // Bits 24-27 pick the noise-reduction prefix, for 1 and 2 only; other values there, and bits
    // 28-31, add nothing.
    switch ((value >> 24) & 0xF) {
    case 1:
        text = "Multi Frame NR ";
        break;
    case 2:
        text = "Multi Frame NR High ";
        break;
    default:
        break;
    }
    const std::uint32_t iso = value & 0xFFFFFF;
    // All 24 low bits set means auto; otherwise they are the number, so 0x01000064 reads "Multi
    // Frame NR ISO 100".
    if (iso == 0xFFFFFF) {
        text += "ISO AUTO";
    } else {
        text += "ISO " + std::to_string(iso);
    }
    return text;
}

std::string formatShutterSpeed(std::uint32_t value) {
    if (value == 0) {
        return "Bulb";
    }
    const std::uint32_t numerator = value >> 16;
    const std::uint32_t denominator = value & 0xFFFF;
    // A numerator of 1 is a fraction of a second: 0x000100FA reads "1/250".
    if (numerator == 1) {
        return "1/" + std::to_string(denominator);
    }
    if (denominator == 0) {
        // No meaningful time: shown as no text rather than dividing by zero.
        return {};
    }
    // Longer times show the whole quotient, then the remainder after a point: 0x0019000A is 25/10,
    // giving "2.5\"".
    std::string text = std::to_string(numerator / denominator);
    if (const std::uint32_t rest = numerator % denominator; rest != 0) {
        text += "." + std::to_string(rest);
    }
    return text + "\"";
}

namespace {

// A run of consecutive mode codes from first on, with names[i] naming code first + i.
struct ModeRange {
    std::uint32_t first;
    const std::string_view* names;
    std::size_t count;
};

// Each table lists its names in code order from its range's first code, so moving an entry changes
// the code it names.
constexpr std::string_view kSingle[] = {"CrDrive_Single"};
constexpr std::string_view kContinuous[] = {
    "CrDrive_Continuous_Hi",  "CrDrive_Continuous_Hi_Plus",  "CrDrive_Continuous_Hi_Live",
    "CrDrive_Continuous_Lo",  "CrDrive_Continuous",          "CrDrive_Continuous_SpeedPriority",
    "CrDrive_Continuous_Mid", "CrDrive_Continuous_Mid_Live", "CrDrive_Continuous_Lo_Live",
};
constexpr std::string_view kSingleBurst[] = {
    "CrDrive_SingleBurstShooting_lo",
    "CrDrive_SingleBurstShooting_mid",
    "CrDrive_SingleBurstShooting_hi",
};
constexpr std::string_view kTimelapse[] = {"CrDrive_Timelapse"};
constexpr std::string_view kTimer[] = {"CrDrive_Timer_2s", "CrDrive_Timer_5s", "CrDrive_Timer_10s"};
constexpr std::string_view kContinuousBracket[] = {
    "CrDrive_Continuous_Bracket_03Ev_3pics", "CrDrive_Continuous_Bracket_03Ev_5pics",
    "CrDrive_Continuous_Bracket_03Ev_9pics", "CrDrive_Continuous_Bracket_05Ev_3pics",
    "CrDrive_Continuous_Bracket_05Ev_5pics", "CrDrive_Continuous_Bracket_05Ev_9pics",
    "CrDrive_Continuous_Bracket_07Ev_3pics", "CrDrive_Continuous_Bracket_07Ev_5pics",
    "CrDrive_Continuous_Bracket_07Ev_9pics", "CrDrive_Continuous_Bracket_10Ev_3pics",
    "CrDrive_Continuous_Bracket_10Ev_5pics", "CrDrive_Continuous_Bracket_10Ev_9pics",
    "CrDrive_Continuous_Bracket_20Ev_3pics", "CrDrive_Continuous_Bracket_20Ev_5pics",
    "CrDrive_Continuous_Bracket_30Ev_3pics", "CrDrive_Continuous_Bracket_30Ev_5pics",
};
constexpr std::string_view kSingleBracket[] = {
    "CrDrive_Single_Bracket_03Ev_3pics", "CrDrive_Single_Bracket_03Ev_5pics",
    "CrDrive_Single_Bracket_03Ev_9pics", "CrDrive_Single_Bracket_05Ev_3pics",
    "CrDrive_Single_Bracket_05Ev_5pics", "CrDrive_Single_Bracket_05Ev_9pics",
    "CrDrive_Single_Bracket_07Ev_3pics", "CrDrive_Single_Bracket_07Ev_5pics",
    "CrDrive_Single_Bracket_07Ev_9pics", "CrDrive_Single_Bracket_10Ev_3pics",
    "CrDrive_Single_Bracket_10Ev_5pics", "CrDrive_Single_Bracket_10Ev_9pics",
    "CrDrive_Single_Bracket_20Ev_3pics", "CrDrive_Single_Bracket_20Ev_5pics",
    "CrDrive_Single_Bracket_30Ev_3pics", "CrDrive_Single_Bracket_30Ev_5pics",
};
constexpr std::string_view kWbBracket[] = {"CrDrive_WB_Bracket_Lo", "CrDrive_WB_Bracket_Hi"};
constexpr std::string_view kDroBracket[] = {"CrDrive_DRO_Bracket_Lo", "CrDrive_DRO_Bracket_Hi"};
constexpr std::string_view kContinuousTimer[] = {
    "CrDrive_Continuous_Timer_3pics",    "CrDrive_Continuous_Timer_5pics",
    "CrDrive_Continuous_Timer_2s_3pics", "CrDrive_Continuous_Timer_2s_5pics",
    "CrDrive_Continuous_Timer_5s_3pics", "CrDrive_Continuous_Timer_5s_5pics",
};
constexpr std::string_view kOther[] = {
    "CrDrive_LPF_Bracket",    "CrDrive_RemoteCommander", "CrDrive_MirrorUp",
    "CrDrive_SelfPortrait_1", "CrDrive_SelfPortrait_2",
};

// Takes count from the array's own length, so a range always covers exactly its table.
template <std::size_t N>
constexpr ModeRange range(std::uint32_t first, const std::string_view (&names)[N]) {
    return {first, names, N};
}

// The codes are sparse: continuous modes run 0x10001 to 0x10009 and timers 0x30001 to 0x30003, and
// codes between ranges have no name.
constexpr std::array kModeRanges = {
    range(0x00001, kSingle),        range(0x10001, kContinuous),
    range(0x11001, kSingleBurst),   range(0x20001, kTimelapse),
    range(0x30001, kTimer),         range(0x40301, kContinuousBracket),
    range(0x50001, kSingleBracket), range(0x60001, kWbBracket),
    range(0x70001, kDroBracket),    range(0x80001, kContinuousTimer),
    range(0x10000001, kOther),
};

} // namespace

std::string formatStillCaptureMode(std::uint32_t value) {
    for (const ModeRange& r : kModeRanges) {
        // The subtraction runs only once value >= first, so it cannot wrap; 0x30002 gives index 1,
        // "CrDrive_Timer_5s", while 0x30004 lies past the timers and goes on to the later ranges.
        if (value >= r.first && value - r.first < r.count) {
            return std::string(r.names[value - r.first]);
        }
    }
    return {};
}

std::string formatLiveViewStatus(std::uint16_t value) {
    switch (value) {
    case 1:
        return "Disable";
    case 2:
        return "Enabled";
    default:
        return {};
    }
}

} // namespace cli
