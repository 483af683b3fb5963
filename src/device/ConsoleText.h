// Display texts of the property values that only the console front end
// shows. A value without a text gives an empty text unless noted.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Lower-case hexadecimal digits without leading zeros (no "0x").
std::string consoleHex(std::uint64_t value);
// A folder or file name from the camera as the console prints it: control
// characters (C0, DEL and the C1 controls in UTF-8) are written as a
// backslash and letters (\n, \r, \t, \x1b, \u009b, ...), so that a name can
// neither start a line of its own nor send the terminal a control sequence;
// everything else is kept as it is.
std::string consoleName(const std::string& name);
// The decimal integer at the start of an answer line after blanks; 0 when
// the line does not begin with one. Too many digits saturate at the 64-bit
// limits, which lie outside every menu and range of the console.
std::int64_t consoleNumber(const std::string& line);

// 1 "Camera Position", 2 "PC Remote Setting".
std::string formatPositionKey(std::uint16_t value);
// 1 "MF" ... 7 "PF".
std::string formatFocusMode(std::uint16_t value);
// 0 "Unknown" ... 24 "Tracking Flexible Spot".
std::string formatFocusArea(std::uint16_t value);
// 0 "Low", 1 "High".
std::string formatLiveViewQuality(std::uint16_t value);
// 0 "Disable", 1 "Enabled".
std::string formatMediaFormatStatus(std::uint8_t value);
// 0 "AWB" ... 0x104 "Custom".
std::string formatWhiteBalance(std::uint16_t value);
// 0 "Disable", 1 "Enable".
std::string formatCustomWbStandby(std::uint16_t value);
std::string formatCustomWbStandbyCancel(std::uint16_t value);
// 0 "Disable", 1 "Enabled".
std::string formatCustomWbCaptureOperation(std::uint16_t value);
// 0 "Invalid", 1 "Standby", 2 "Capturing", 3 "OperatingCamera".
std::string formatCustomWbExecutionState(std::uint16_t value);
// 0 "Disable", 1 "Enable".
std::string formatZoomOperationStatus(std::uint8_t value);
// 1 "OpticalZoom", 2 "SmartZoom", 3 "ClearImageZoom", 4 "DigitalZoom".
std::string formatZoomSettingType(std::uint8_t value);
std::string formatZoomTypeStatus(std::uint8_t value);
// Signed speed: 0 "Stop", 1..8 "Tele", -8..-1 "Wide", anything else "-".
std::string formatZoomOperation(std::int8_t value);
// 0 "Invalid", 1 "Variable", 2 "Fixed".
std::string formatZoomSpeedType(std::uint8_t value);
// 0 "Disabled", 1 "Enabled".
std::string formatNearFar(std::uint8_t value);
// 1 "M_Manual" ... 0x808A "Movie_F_Mode".
std::string formatExposureProgramMode(std::uint32_t value);

} // namespace cli
