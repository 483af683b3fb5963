// Display texts of raw camera property values: F-numbers, ISO values,
// shutter speeds, drive-mode names and the live-view status.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// F-number in hundredths: "F5.6", "F11"; 0 and 0xFFFE "--", 0xFFFF "".
std::string formatFNumber(std::uint16_t value);
// "ISO 100", "ISO AUTO", with the multi-frame noise-reduction prefixes.
std::string formatIso(std::uint32_t value);
// Numerator in bits 16-31, denominator in bits 0-15: "1/250", "2.5\"", "Bulb".
std::string formatShutterSpeed(std::uint32_t value);
// Drive-mode name ("CrDrive_Single", ...); "" for an unknown mode.
std::string formatStillCaptureMode(std::uint32_t value);
// 1 "Disable", 2 "Enabled", anything else "".
std::string formatLiveViewStatus(std::uint16_t value);

} // namespace cli
