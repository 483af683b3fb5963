// Texts of the camera SDK's error codes for the device layer's trace lines.
#pragma once

#include <QString>

#include <cstdint>
#include <iostream>
#include <map>
#include <ostream>
#include <string>

namespace cli {

// Category of a code by its bits 8-15 (code & 0xFF00); texts padded to 7.
extern const std::map<std::int32_t, std::string> sdkErrorCategories;
// Message of each known code (full 32-bit code).
extern const std::map<std::int32_t, std::string> sdkErrorMessages;

// "[CAT:<category>] [DETAILS:<message>]", or "" for a code without a message.
std::string sdkErrorText(std::int32_t code);
// The code's message for the user ("Host storage is full"), or
// "error 0x<code>" for a code without one.
QString sdkErrorMessage(std::uint32_t code);

// Library load and unload announcements: the first answers a new block of
// 104 bytes; the second frees the block and sets the pointer to null.
std::uint8_t* announceLibraryLoaded(std::ostream& out = std::cout);
void announceLibraryUnloaded(std::uint8_t*& block, std::ostream& out = std::cout);

} // namespace cli
