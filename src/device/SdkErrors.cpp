/*
 * Maps the camera SDK's numeric error codes to text for trace lines and for the user, and prints
 * the library load and unload announcements. Two constant tables feed both lookups: messages keyed
 * by the full code, and categories keyed by the code with its low byte cleared. sdkErrorText joins
 * category and message for traces, while sdkErrorMessage gives the bare message or a hex fallback.
 * announceLibraryLoaded hands out a zeroed heap block that the caller owns until it passes the
 * same pointer to announceLibraryUnloaded.
 */
#include "device/SdkErrors.h"

namespace cli {

// Keys keep only bits 8-15, the form sdkErrorText produces by masking; a block with no key here
// prints as "-".
const std::map<std::int32_t, std::string> sdkErrorCategories = {
    {0x8000, "Generic"}, {0x8100, "File   "}, {0x8200, "Connect"},
    {0x8300, "Memory "}, {0x8400, "Api    "}, {0x8600, "Polling"},
    {0x8700, "Adaptor"}, {0x8800, "Device "}, {0x8C00, "Content"},
};

// std::map keeps the keys sorted, so the out-of-order 0x8800 entry still lands between the 0x87xx
// and 0x8Cxx blocks.
const std::map<std::int32_t, std::string> sdkErrorMessages = {
    {0x8000, "Uncategorized errors"},
    {0x8001, "Not implemented"},
    {0x8002, "Processing was aborted"},
    {0x8003, "Not supported"},
    {0x8004, "Serious error not supported"},
    {0x8005, "Not valid handle"},
    {0x8006, "Invalid parameter"},
    {0x8100, "Unknown file errors"},
    {0x8101, "Illegal operation (e.g., loading without opening)"},
    {0x8102, "Illegal parameter"},
    {0x8103, "EOF"},
    {0x8104, "Operation, such as seek, is out of range"},
    {0x8105, "File not found"},
    {0x8106, "Directory not found"},
    {0x8107, "Already opened"},
    {0x8108, "No access permission"},
    {0x8109, "Host storage is full"},
    {0x810A, "Already exists"},
    {0x810B, "Too many open files"},
    {0x810C, "Read-Only file"},
    {0x810D, "Cannot open"},
    {0x810E, "Cannot close"},
    {0x810F, "Cannot delete"},
    {0x8110, "Cannot read"},
    {0x8111, "Cannot write"},
    {0x8112, "Cannot create a directory"},
    {0x8113, "Processing was aborted by user"},
    {0x8114, "API not supported for the platform was called"},
    {0x8115, "Operation is not completed"},
    {0x8116, "The file is no longer valid because the volume for the file was altered"},
    {0x8117, "The specified network resource or device is no longer available"},
    {0x8118, "Sharing violation"},
    {0x8119, "Invalid file orientation"},
    {0x811A, "Too many same-name files"},
    {0x8200, "Other errors classified as connection except below"},
    {0x8201, "A connection request failed through the USB"},
    {0x8203, "Release failed"},
    {0x8204, "Getting property failed"},
    {0x8205, "Sending command failed"},
    {0x8206, "Illegal handle plug-in"},
    {0x8207, "A connection disconnected"},
    {0x8208, "A connection operation timed out"},
    {0x8209, "Reconnection operations timed out"},
    {0x820A, "Connection rejected and failed"},
    {0x820B, "Connection failed due to processing in progress"},
    {0x820C, "Unspecified connection failure"},
    {0x820D, "Connection canceled"},
    {0x8210, "A connection failed because camera was not ready"},
    {0x8211, "This camera does not support content transfer"},
    {0x8300, "Unknown memory error"},
    {0x8301, "Cannot allocate memory"},
    {0x8302, "Invalid pointer"},
    {0x8303, "Allocate memory insufficient"},
    {0x8400, "Unknown API error"},
    {0x8401, "Incorrect parameter"},
    {0x8402, "Invalid API call"},
    {0x8600, "Unknown polling error"},
    {0x8601, "Invalid polling interval setting value"},
    {0x8700, "Unknown adapter error"},
    {0x8701, "A property that doesn't exist was used"},
    {0x8702, "Getting information failed"},
    {0x8703, "Creation failed"},
    {0x8704, "Sending command failed"},
    {0x8705, "Illegal handle plug-in"},
    {0x8706, "Device creation failed"},
    {0x8707, "Enumeration of device information failed"},
    {0x8708, "Reset failed"},
    {0x8709, "Read failed"},
    {0x870A, "Parse failed"},
    {0x870B, "Failed to set data as WIA item"},
    {0x870C, "The setting side is busy"},
    {0x870D, "Escape failed"},
    {0x8C00, "Unknown content transfer error"},
    {0x8C02, "Not valid content handle"},
    {0x8C03, "Date folder list not acquired"},
    {0x8C04, "Content handle list not acquired"},
    {0x8C05, "Content transfer failed"},
    {0x8C06, "Not transferred due to successful content transfer cancel"},
    {0x8C07, "Rejected request"},
    {0x8800, "Unknown device error"},
};

std::string sdkErrorText(std::int32_t code) {
    // The message decides whether the code is known at all. A code absent here, such as 0x8202,
    // gives an empty string even though its category block exists.
    const auto message = sdkErrorMessages.find(code);
    if (message == sdkErrorMessages.end()) {
        return {};
    }
    // Masking keeps the category block: 0x8105 & 0xFF00 is 0x8100, giving "[CAT:File   ]
    // [DETAILS:File not found]".
    const auto category = sdkErrorCategories.find(code & 0xFF00);
    const std::string& categoryText =
        category == sdkErrorCategories.end() ? std::string("-") : category->second;
    return "[CAT:" + categoryText + "] [DETAILS:" + message->second + "]";
}

QString sdkErrorMessage(std::uint32_t code) {
    // The unsigned code is reinterpreted as signed to match the table keys. Unknown codes fall
    // back to lowercase, unpadded hex, so 0x8202 gives "error 0x8202".
    const auto message = sdkErrorMessages.find(std::int32_t(code));
    return message != sdkErrorMessages.end()
               ? QString::fromStdString(message->second)
               : QStringLiteral("error 0x") + QString::number(code, 16);
}

std::uint8_t* announceLibraryLoaded(std::ostream& out) {
    // The trailing () zero-fills all 104 bytes. The caller owns the array and must release it
    // through announceLibraryUnloaded, which uses delete[].
    auto* block = new std::uint8_t[104]();
    out << "Successfully loaded CrCore.dll\n\n";
    return block;
}

void announceLibraryUnloaded(std::uint8_t*& block, std::ostream& out) {
    delete[] block;
    // Nulling through the reference empties the caller's pointer, so a second unload deletes null,
    // which does nothing.
    block = nullptr;
    out << "Unloaded CrCore library\n";
}

} // namespace cli
