// Console front end of the device object: shooting, focus and storage
// settings, live view to a file, focus frames, media format, movie button,
// custom white balance, zoom and presets.
#include "device/CameraDevice.h"
#include "device/ConsoleText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>

namespace cli {

namespace {

// Every routine in this file that writes the value 2 to property 0x11A reports the result with
// these two messages.
constexpr const char* priorityKeyFailed = "Priority Key setting FAILED\n";
constexpr const char* priorityKeySucceeded = "Priority Key setting SUCCESS\n";

// Reads four bytes at the given address as a little-endian 32-bit signed value. The caller must
// make sure four bytes are there.
std::int32_t readInt32(const std::uint8_t* bytes) {
    // The first byte is the least significant: the bytes 01 02 00 00 give 0x0201, which is 513.
    const std::uint32_t value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    // Casting the unsigned result to a signed type keeps the top bit as the sign, so FF FF FF FF
    // gives -1.
    return static_cast<std::int32_t>(value);
}

} // namespace

// --- shooting ---------------------------------------------------------------------

void CameraDevice::pressHalfway() {
    print("Is the focus mode set to AF? (y/n): ");
    // Only a yes goes on to touch the shutter. Any other answer leaves the camera as it was.
    if (!askYes()) {
        print("Set the focus mode to AF\n");
        return;
    }
    print("S1 shooting...\n");
    print("Shutter Halfpress down\n");
    // Writing 2 presses the shutter halfway, and writing 1 below lets it go. The one-second wait
    // in between holds the half press.
    writeValue(DevicePropertyCode::shutterHalfPress, 2, SCRSDK::CrDataType_UInt16);
    consoleWait(1.0);
    print("Shutter Halfpress up\n");
    writeValue(DevicePropertyCode::shutterHalfPress, 1, SCRSDK::CrDataType_UInt16);
}

void CameraDevice::focusAndShoot() {
    print("Is the focus mode set to AF? (y/n): ");
    if (!askYes()) {
        print("Set the focus mode to AF\n");
        return;
    }
    print("S1 shooting...\n");
    print("Shutter Halfpress down\n");
    // The half press is held for 0.5 s before the full press, and it is kept through the shot.
    writeValue(DevicePropertyCode::shutterHalfPress, 2, SCRSDK::CrDataType_UInt16);
    consoleWait(0.5);
    const SCRSDK::CrDeviceHandle device = deviceHandle.load(); // one press, one release
    print("Shutter down\n");
    SCRSDK::SendCommand(device, 0, 1);
    // The full press lasts 35 ms. After the release, the half press stays held for one more
    // second.
    consoleWait(0.035);
    print("Shutter up\n");
    SCRSDK::SendCommand(device, 0, 0);
    consoleWait(1.0);
    print("Shutter Halfpress up\n");
    writeValue(DevicePropertyCode::shutterHalfPress, 1, SCRSDK::CrDataType_UInt16);
}

void CameraDevice::captureContinuous() {
    print("Capture image...\n");
    print("Continuous Shooting\n");
    // Each setting has to succeed before the next one is tried. A failed write has already printed
    // its message, so the routine just returns.
    if (!writeReporting(0x11A, 2, SCRSDK::CrDataType_Int32, priorityKeyFailed,
                        priorityKeySucceeded)) {
        return;
    }
    if (!writeReporting(0x10E, 0x10001, SCRSDK::CrDataType_Int32,
                        "Still Capture Mode setting FAILED\n",
                        "Still Capture Mode setting SUCCESS\n")) {
        return;
    }
    // The one-second pause comes after both writes and before the shutter goes down.
    consoleWait(1.0);
    const SCRSDK::CrDeviceHandle device = deviceHandle.load(); // one press, one release
    print("Shutter down\n");
    SCRSDK::SendCommand(device, 0, 1);
    // The shutter is held down for 0.5 s. Any continuous burst the camera shoots happens during
    // this hold.
    consoleWait(0.5);
    print("Shutter up\n");
    SCRSDK::SendCommand(device, 0, 0);
}

// --- focus and storage settings ---------------------------------------------------

void CameraDevice::enableNearFarMode() {
    print("Manual Focus\n");
    // The Near Far Mode write is only tried when this write succeeds.
    if (!writeReporting(0x11A, 2, SCRSDK::CrDataType_Int32, priorityKeyFailed,
                        priorityKeySucceeded)) {
        return;
    }
    writeReporting(0x11F, 1, SCRSDK::CrDataType_Int32, "Near Far Mode setting FAILED\n",
                   "Near Far Mode setting SUCCESS\n");
}

void CameraDevice::storeOnCard() {
    print("Store on Card\n");
    const SCRSDK::CrError result =
        writeValue(DevicePropertyCode::memoryCardSetting, 2, SCRSDK::CrDataType_Int32);
    if (result != 0) {
        // The error code is appended straight after the word FAILED, with no separator.
        print("Memory Card setting FAILED" + std::to_string(result) + "\n");
    } else {
        print("Memory Card setting SUCCESS\n");
    }
}

// --- live view to a file ------------------------------------------------------------

void CameraDevice::saveLiveViewImage() {
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    print("GetLiveView...\n");

    SCRSDK::CrLiveViewProperty* properties = nullptr;
    std::int32_t count = 0;
    // The property list is only used to check that live view answers. On success it is released at
    // once, without being read.
    if (SCRSDK::GetLiveViewProperties(device, &properties, &count) != 0) {
        print("GetLiveView FAILED\n");
        return;
    }
    if (properties != nullptr) {
        SCRSDK::ReleaseLiveViewProperties(device, properties);
    }

    SCRSDK::CrImageInfo info;
    if (SCRSDK::GetLiveViewImageInfo(device, &info) != 0) {
        print("GetLiveView FAILED\n");
        return;
    }
    // The camera reports the buffer size it needs. A size of zero means there is no frame to
    // fetch.
    const std::uint32_t bufferSize = info.GetBufferSize();
    if (bufferSize == 0) {
        print("GetLiveView FAILED \n");
        return;
    }

    // The allocation uses nothrow, so a failed allocation gives a null pointer and a warning
    // instead of an exception.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bufferSize]);
    if (!buffer) {
        print("Warning. GetLiveView Memory insufficient\n");
        return;
    }
    auto block = std::make_unique<SCRSDK::CrImageDataBlock>();
    block->SetSize(bufferSize);
    block->SetData(buffer.get());
    // The SDK writes into the block's buffer. That buffer belongs to the unique_ptr above, which
    // frees it when the function returns.
    const SCRSDK::CrError result = SCRSDK::GetLiveViewImage(device, block.get());
    if (result != 0) {
        // Only two failure codes get their own warning. Any other error returns without printing
        // anything.
        if (result == SCRSDK::CrError_Memory_Insufficient) {
            print("Warning. GetLiveView Memory insufficient\n");
        } else if (static_cast<std::uint32_t>(result) ==
                   SCRSDK::CrNotify_LiveView_FrameNotUpdated) {
            print("Warning. GetLiveView Frame NotUpdate\n");
        }
        return;
    }
    if (block->GetImageSize() != 0) {
        // The frame was fetched, whether or not the file could be written.
        saveInWorkingDirectory("/LiveView000000.JPG", *block, bufferSize);
        print("GetLiveView SUCCESS\n");
    }
}

// Writes an image block to a file in the current working directory, replacing any file already
// there. Success is not reported back to the caller.
void CameraDevice::saveInWorkingDirectory(const char* fileName,
                                          const SCRSDK::CrImageDataBlock& block,
                                          std::uint32_t bufferSize) {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    // Without a readable working directory there is no place to save.
    if (error) {
        return;
    }
    // The file name must begin with a path separator, because it is joined to the directory string
    // as it is.
    const std::string path = directory.string() + fileName;
    // The path is printed even if the file cannot be opened later.
    print(path + "\n");
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file && block.GetImageData() != nullptr) {
        // At most bufferSize bytes are written, even if the block reports a larger image size.
        const std::uint32_t size = std::min(block.GetImageSize(), bufferSize);
        file.write(reinterpret_cast<const char*>(block.GetImageData()), size);
    }
}

// --- focus frame --------------------------------------------------------------------

void CameraDevice::printFocusFrames() {
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    const std::uint32_t code = static_cast<std::uint32_t>(DevicePropertyCode::afAreaPosition);
    SCRSDK::CrLiveViewProperty* properties = nullptr;
    std::int32_t count = 0;
    // Only the one property, the AF area position, is requested. Its value holds the focus frame
    // records.
    if (SCRSDK::GetSelectLiveViewProperties(device, 1, &code, &properties, &count) != 0) {
        print("Failed to get AF Area Position [LiveViewProperties]\n");
        return;
    }
    // Frames are printed only when exactly that one property comes back with frame info type 1.
    // Otherwise nothing is printed, but the list is still released.
    if (properties != nullptr && count == 1 && properties[0].GetFrameInfoType() == 1) {
        const std::uint8_t* value = properties[0].GetValue();
        // A null value is treated as size zero, so the "nothing" line covers both cases.
        const std::uint32_t size = value != nullptr ? properties[0].GetValueSize() : 0;
        if (size == 0) {
            print("  FocusFrameInfo nothing\n");
        } else {
            constexpr std::uint32_t recordSize = 29;
            std::string text;
            // Only whole 29-byte records are printed. A size of 58 gives two records, and so does
            // a size of 60, because its last two bytes are ignored.
            for (std::uint64_t n = 1; n * recordSize <= size; ++n) {
                const std::uint8_t* record = value + (n - 1) * recordSize;
                char line[256];
                // In each record, byte 4 is the priority. The 32-bit values are read at offset 21
                // (w), 25 (h), 9 and 17 (Deno), and 5 and 13 (Nume).
                std::snprintf(line, sizeof line,
                              "  FocusFrameInfo no[%d] pri[%d] w[%d] h[%d] Deno[%d-%d] "
                              "Nume[%d-%d]\n",
                              static_cast<int>(n), static_cast<int>(record[4]),
                              readInt32(record + 21), readInt32(record + 25), readInt32(record + 9),
                              readInt32(record + 17), readInt32(record + 5),
                              readInt32(record + 13));
                text += line;
            }
            print(text);
        }
    }
    if (properties != nullptr) {
        SCRSDK::ReleaseLiveViewProperties(device, properties);
    }
}

void CameraDevice::placeFlexibleSpot() {
    loadProperties();
    print("Set FocusArea to Flexible_Spot_S\n");
    // The frames are printed and a position is offered only when the focus area write succeeds.
    if (!writeReporting(0x113, 4, SCRSDK::CrDataType_Int16, "FocusArea FAILED\n",
                        "FocusArea SUCCESS\n")) {
        return;
    }
    // The half-second wait comes before the frames are read back from live view.
    consoleWait(0.5);
    printFocusFrames();
    // Asks the user for a new position and writes it to the property code passed in. Both focus
    // placement and custom white balance capture use it.
    choosePosition(static_cast<std::uint32_t>(DevicePropertyCode::afAreaPosition));
}

void CameraDevice::choosePosition(std::uint32_t code) {
    loadProperties();
    print("\nChange position ? (y/n):");
    if (!askYes()) {
        print("Skip.\n");
        return;
    }
    print("Set the value of X (decimal)\n"
          "Regarding details of usage, please check API doc.\n"
          "\n"
          "input X> ");
    const std::optional<std::int64_t> x = askNumber();
    // X must be in 0..639. Anything outside that, or input that cannot be read, cancels before Y
    // is asked.
    if (!x || *x < 0 || *x >= 640) {
        print("Input cancelled.\n");
        return;
    }
    print("input X = " + std::to_string(*x) + "\n");
    consoleWait(1.0);

    print("Set the value of Y (decimal)\n"
          "\n"
          "input Y> ");
    const std::optional<std::int64_t> y = askNumber();
    // Y must be in 0..479.
    if (!y || *y < 0 || *y >= 480) {
        print("Input cancelled.\n");
        return;
    }
    print("input Y = " + std::to_string(*y) + "\n");
    consoleWait(1.0);

    // X goes in the high 16 bits and Y in the low 16 bits. For example, X=320 and Y=240 give
    // 0x014000F0.
    const std::uint32_t position =
        static_cast<std::uint32_t>(*x) << 16 | static_cast<std::uint32_t>(*y);
    print("\ninput X_Y = 0x" + consoleHex(position) + "\n");
    writeValue(static_cast<DevicePropertyCode>(code), position, SCRSDK::CrDataType_UInt32);
}

// --- memory card --------------------------------------------------------------------

void CameraDevice::formatMedia() {
    // The choices below come from a snapshot of the cached properties, not from a fresh read of
    // the camera.
    const PropertyCache cache = cacheSnapshot();
    const auto& full1 = cache.mediaSlot1FullFormatEnableStatus;
    const auto& full2 = cache.mediaSlot2FullFormatEnableStatus;
    const auto& quick1 = cache.mediaSlot1QuickFormatEnableStatus;
    const auto& quick2 = cache.mediaSlot2QuickFormatEnableStatus;
    // When full format is shown as unavailable on both slots, the routine stops before asking
    // anything, whatever quick format shows.
    if (full1.current == 0 && full2.current == 0) {
        print("\nSlot1 and Slot2 is can not format\n");
        return;
    }
    // The full or quick menu appears only when a slot has writable quick format status and a slot
    // shows quick format as available. Otherwise full format is used without asking.
    const bool quickOffered =
        (quick1.writable || quick2.writable) && (quick1.current == 1 || quick2.current == 1);

    print("\nWould you like to format the media? (y/n):\n");
    if (!askYes()) {
        print("Skip format.\n");
        return;
    }

    std::uint32_t command = 4;
    if (quickOffered) {
        print("Choose a format type number : \n"
              "[-1] Cancel input\n"
              "[1] Full Format\n"
              "[2] Quick Format\n"
              "\n"
              "input> ");
        const std::optional<std::int64_t> type = askNumber();
        if (!type || (*type != 1 && *type != 2)) {
            print("Input cancelled.\n");
            return;
        }
        // Menu choice 1 (full) sends command 4, and choice 2 (quick) sends command 5.
        command = *type == 2 ? 5 : 4;
    }

    print("\nChoose a number Which media do you want to format ? \n"
          "[-1] Cancel input\n"
          "[1] SLOT1\n"
          "[2] SLOT2\n"
          "\n"
          "input> ");
    const std::optional<std::int64_t> slot = askNumber();
    if (!slot || (*slot != 1 && *slot != 2)) {
        print("Input cancelled.\n");
        return;
    }

    std::uint8_t status = 0;
    // The chosen slot must show status 1 for the chosen format type. For example, quick format on
    // slot 2 checks the quick status of slot 2.
    if (command == 4) {
        status = *slot == 1 ? full1.current : full2.current;
    } else {
        status = *slot == 1 ? quick1.current : quick2.current;
    }
    if (status != 1) {
        print("\nThe Selected slot cannot be formatted.\n");
        return;
    }

    print("\nAll data will be deleted.Is it OK ? (y/n) \n");
    if (!askYes()) {
        print("Skip format.\n");
        return;
    }

    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    // A refused format (the card may have gone since the cache was read)
    // would never report progress: there is nothing to wait for.
    if (SCRSDK::SendCommand(device, command, *slot == 1 ? 0 : 1) != 0) {
        print("\nFormat FAILED\n");
        return;
    }
    print("\nFormatting .....\n");

    const std::uint32_t code =
        static_cast<std::uint32_t>(DevicePropertyCode::mediaFormatProgressRate);
    bool started = false;
    for (;;) {
        // The progress rate is polled every 0.25 s. The loop ends only when a read fails or the
        // format finishes.
        consoleWait(0.25);
        SCRSDK::CrDeviceProperty* properties = nullptr;
        std::int32_t count = 0;
        if (SCRSDK::GetSelectDeviceProperties(device, 1, &code, &properties, &count) != 0) {
            print("Failed to get Media FormatProgressRate.\n");
            return;
        }
        bool finished = false;
        if (properties != nullptr && count == 1 && properties[0].GetCode() == code) {
            const std::uint64_t rate = properties[0].GetCurrentValue();
            // The format counts as done only when the rate falls back to zero after it has been
            // nonzero. For example, readings 0, 0, 30, 70, 0 print the first four values and then
            // "completed".
            if (started && rate == 0) {
                print("\nFormat completed \n");
                finished = true;
            } else {
                print("\rFormatProgressRate:" + std::to_string(rate));
                started = started || rate != 0;
            }
        }
        if (properties != nullptr) {
            // Each poll's property list is released before the next poll, including on the last
            // pass.
            SCRSDK::ReleaseDeviceProperties(device, properties);
        }
        if (finished) {
            return;
        }
    }
}

// --- movie button -------------------------------------------------------------------

void CameraDevice::operateMovieButton() {
    loadProperties();
    print("\nOperate the movie recording button ? (y/n):");
    if (!askYes()) {
        print("Skip .\n");
        return;
    }
    print("Choose a number :\n"
          "[-1] Cancel input\n"
          "[1] Up\n"
          "[2] Down\n"
          "[-1] Cancel input\n"
          "Choose a number :\n"
          "\n"
          "input> ");
    const std::optional<std::int64_t> n = askNumber();
    // Choice 1 sends argument 0 and choice 2 sends argument 1. Any other number, or no number,
    // sends nothing.
    if (n && *n == 1) {
        SCRSDK::SendCommand(deviceHandle.load(), 1, 0);
    } else if (n && *n == 2) {
        SCRSDK::SendCommand(deviceHandle.load(), 1, 1);
    } else {
        print("Input cancelled.\n");
    }
}

// --- custom white balance -----------------------------------------------------------

void CameraDevice::pulseProperty(std::uint32_t code) {
    writeValue(static_cast<DevicePropertyCode>(code), 1, SCRSDK::CrDataType_Int16);
    consoleWait(0.5);
    writeValue(static_cast<DevicePropertyCode>(code), 0, SCRSDK::CrDataType_Int16);
    consoleWait(0.5);
}

void CameraDevice::captureCustomWhiteBalance() {
    print("\nSet camera to PC remote");
    if (!writeReporting(0x11A, 2, SCRSDK::CrDataType_Int32, priorityKeyFailed,
                        priorityKeySucceeded)) {
        return;
    }
    consoleWait(0.5);
    printPositionKey();

    print("\nSet the Exposure Program mode to P mode");
    // Each step depends on the one before it. A failed write stops the whole sequence, and its
    // message has already been printed.
    if (!writeReporting(0x105, 2, SCRSDK::CrDataType_Int16, "Exposure Program mode FAILED\n",
                        "Exposure Program mode SUCCESS\n")) {
        return;
    }
    consoleWait(0.5);
    printExposureProgramMode();

    print("\nSet the White Balance to Custom1\n");
    if (!writeReporting(0x108, 0x101, SCRSDK::CrDataType_Int16, "White Balance FAILED\n",
                        "White Balance SUCCESS\n")) {
        return;
    }
    consoleWait(2.0);
    printWhiteBalance();

    print("\nSet custom WB capture standby \n");
    bool standby = false;
    // Up to five tries of pulse, wait and state check, at about two seconds each. The loop stops
    // at the first try that reports standby.
    for (int attempt = 0; attempt < 5 && !standby; ++attempt) {
        pulseProperty(static_cast<std::uint32_t>(DevicePropertyCode::customWbStandbyOperation));
        consoleWait(1.0);
        print("\n");
        standby = printCustomWbState();
    }
    if (!standby) {
        print("\nCustomWB Capture Standby FAILED\n");
        return;
    }

    print("\nSet custom WB capture ");
    choosePosition(static_cast<std::uint32_t>(DevicePropertyCode::customWbCapturePosition));
    // The five-second wait comes after the capture position is written and before the user is
    // asked to go on.
    consoleWait(5.0);

    print("\nSet custom WB capture standby cancel. Please enter something. \n");
    std::string ignored;
    // Any line of input, even an empty one, moves on to the standby cancel. What was typed is
    // thrown away.
    readLine(ignored);

    pulseProperty(static_cast<std::uint32_t>(DevicePropertyCode::customWbStandbyCancelOperation));
    printCustomWbState();
    print("\nFinish custom WB capture\n");
}

// --- zoom ---------------------------------------------------------------------------

void CameraDevice::operateZoom() {
    loadProperties();
    print("\nOperate the zoom ? (y/n):");
    if (!askYes()) {
        print("Skip .\n");
        return;
    }
    for (;;) {
        // The speed range is read again from the cache on every pass. A range with fewer than two
        // entries falls back to the fixed menu.
        const std::vector<std::uint8_t> range =
            cachedEntry(&PropertyCache::zoomSpeedRange).possible;
        std::int64_t speed = 0;
        bool cancelled = false;
        if (range.size() < 2) {
            print("\nChoose a number :\n"
                  "[-1] Cancel input\n"
                  "[0] Stop\n"
                  "[1] Wide\n"
                  "[2] Tele\n"
                  "[-1] Cancel input\n"
                  "Choose a number :\n"
                  "input> ");
            const std::optional<std::int64_t> n = askNumber();
            if (!n || *n < 0 || *n > 2) {
                print("Input cancelled.\n");
                return;
            }
            // Menu choice 0 gives speed 0, 1 (Wide) gives -1, and 2 (Tele) gives 1.
            speed = *n == 0 ? 0 : *n == 1 ? -1 : 1;
        } else {
            print("\nSet the value of zoom speed (Out-of-range value to Cancel) :\n"
                  "input> ");
            std::string line;
            const std::optional<std::int64_t> s = askNumber(&line);
            // The two range bytes are read as signed minimum and maximum. For example, the bytes
            // F8 and 08 allow speeds -8 to 8.
            const std::int64_t minimum = static_cast<std::int8_t>(range[0]);
            const std::int64_t maximum = static_cast<std::int8_t>(range[1]);
            // A result of 0 counts only when the typed line is exactly "0". Any other line that
            // reads as zero cancels.
            if (!s || (*s == 0 && line != "0") || *s < minimum || *s > maximum) {
                print("Input cancelled.\n");
                cancelled = true;
            } else {
                speed = *s;
            }
        }
        // On cancel, the speed is still 0 and is written before returning. So leaving the loop
        // always writes zero last.
        writeValue(DevicePropertyCode::zoomOperation, static_cast<std::uint64_t>(speed),
                   SCRSDK::CrDataType_Int16);
        if (cancelled) {
            return;
        }
        // Each accepted speed is followed by the zoom state, and then the next prompt.
        printZoomState();
    }
}

// --- presets ------------------------------------------------------------------------

void CameraDevice::choosePresetOperation() {
    loadProperties();
    const auto save = cachedEntry(&PropertyCache::zoomAndFocusPresetSave);
    const auto load = cachedEntry(&PropertyCache::zoomAndFocusPresetLoad);
    // The menu is offered if either saving or loading is writable. The chosen operation is checked
    // again after input.
    if (!save.writable && !load.writable) {
        print("Preset Focus is not supported.\n");
        return;
    }
    std::string text = "\nSave Zoom and Focus Position Enable Preset number: \n";
    for (const std::uint8_t number : save.possible) {
        text += " " + std::to_string(number) + "\n";
    }
    text += "\nLoad Zoom and Focus Position Enable Preset number: \n";
    for (const std::uint8_t number : load.possible) {
        text += " " + std::to_string(number) + "\n";
    }
    text += "\nSet the value of operation :\n"
            "[-1] Cancel input\n"
            "[1] Save Zoom and Focus Position\n"
            "[2] Load Zoom and Focus Position\n"
            "[-1] Cancel input\n"
            "Choose a number :\n"
            "\n"
            "input> ";
    print(text);

    const std::optional<std::int64_t> operation = askNumber();
    // The choice is accepted only if that operation is writable. Any other number, or no input, is
    // refused with the same message.
    const bool saving = operation && *operation == 1 && save.writable;
    const bool loading = operation && *operation == 2 && load.writable;
    if (!saving && !loading) {
        print("The Selected operation is not supported.\n");
        return;
    }
    const auto& chosen = saving ? save : load;

    print("Set the value of Preset number :\n"
          "\n"
          "input> ");
    const std::optional<std::int64_t> number = askNumber();
    // The preset number must be one of the chosen operation's possible values. Numbers such as
    // 300, which no byte value can equal, are always refused.
    if (!number || std::find(chosen.possible.begin(), chosen.possible.end(), *number) ==
                       chosen.possible.end()) {
        print("Input cancelled.\n");
        return;
    }
    writeValue(saving ? DevicePropertyCode::zoomAndFocusPresetSave
                      : DevicePropertyCode::zoomAndFocusPresetLoad,
               static_cast<std::uint64_t>(*number), SCRSDK::CrDataType_UInt8);
}

} // namespace cli
