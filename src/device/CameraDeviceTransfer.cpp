// Console front end of the device object: listing the memory card's contents
// by date folder and downloading one content at a time.
#include "device/CameraDevice.h"
#include "device/ConsoleText.h"
#include "device/SdkErrors.h"

#include <cstdio>
#include <new>

namespace cli {

namespace {

// The file name of a content record, empty when the record has none.
std::string fileNameOf(const SCRSDK::CrMtpContentsInfo& info) {
    return info.fileName != nullptr ? std::string(info.fileName) : std::string();
}

// Returns true only when the name ends in ".JPG", ".ARW" or ".HIF" with exactly that case. So
// "a.jpg" and names shorter than four characters give false.
bool offersReducedSize(const std::string& fileName) {
    if (fileName.size() < 4) {
        return false;
    }
    const std::string ending = fileName.substr(fileName.size() - 4);
    return ending == ".JPG" || ending == ".ARW" || ending == ".HIF";
}

} // namespace

// Prints an SDK error together with the content handle, the camera model and its id. Nothing is
// printed when the error has no text.
void CameraDevice::reportContentError(SCRSDK::CrError result, SCRSDK::CrContentHandle handle) {
    const std::string text = sdkErrorText(result);
    if (text.empty()) {
        return;
    }
    const std::string model =
        cameraInfo != nullptr && cameraInfo->GetModel() != nullptr ? cameraInfo->GetModel() : "";
    print("\n" + text + ", handle=" + consoleHex(handle) + "\n" + model + " (" + idText() + ")\n");
}

void CameraDevice::pullContentsFullSize(SCRSDK::CrContentHandle handle) {
    // This and the reduced pull differ only in their last argument to PullContentsFile: 0 here and
    // 1 there.
    const SCRSDK::CrError result = SCRSDK::PullContentsFile(deviceHandle.load(), handle, 0);
    if (result != 0) {
        reportContentError(result, handle);
    }
}

void CameraDevice::pullContentsReduced(SCRSDK::CrContentHandle handle) {
    const SCRSDK::CrError result = SCRSDK::PullContentsFile(deviceHandle.load(), handle, 1);
    if (result != 0) {
        reportContentError(result, handle);
    }
}

void CameraDevice::saveContentsThumbnail(SCRSDK::CrContentHandle handle) {
    // The thumbnail buffer has a fixed size of 0x28000 (163840) bytes. Writing to the file is
    // capped at this size.
    constexpr std::uint32_t bufferSize = 0x28000;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bufferSize]);
    if (!buffer) {
        reportContentError(SCRSDK::CrError_Memory_Insufficient, handle);
        return;
    }
    auto block = std::make_unique<SCRSDK::CrImageDataBlock>();
    block->SetSize(bufferSize);
    block->SetData(buffer.get());
    const SCRSDK::CrError result =
        SCRSDK::GetContentsThumbnailImage(deviceHandle.load(), handle, block.get());
    if (result != 0) {
        reportContentError(result, handle);
        return;
    }
    if (block->GetImageSize() != 0) {
        // Each thumbnail goes to the same file, so it replaces the one saved before it.
        saveInWorkingDirectory("/Thumbnail.JPG", *block, bufferSize);
    }
}

void CameraDevice::transferContents() {
    const SCRSDK::CrDeviceHandle device = deviceHandle.load();
    // 1. Only when the camera offers its contents list.
    const std::uint32_t statusCode =
        static_cast<std::uint32_t>(DevicePropertyCode::contentsListEnableStatus);
    SCRSDK::CrDeviceProperty* properties = nullptr;
    std::int32_t propertyCount = 0;
    const SCRSDK::CrError statusResult =
        SCRSDK::GetSelectDeviceProperties(device, 1, &statusCode, &properties, &propertyCount);
    // Contents are listed only when the single requested status property comes back with current
    // value 1.
    const bool enabled = statusResult == 0 && properties != nullptr && propertyCount == 1 &&
                         properties[0].GetCode() == statusCode &&
                         properties[0].GetCurrentValue() == 1;
    if (properties != nullptr) {
        SCRSDK::ReleaseDeviceProperties(device, properties);
    }
    if (!enabled) {
        print("GetContentsListEnableStatus is Disable. Do it after it becomes Enable.\n");
        return;
    }

    // 2. A new listing replaces the last one.
    folderList.clear();
    contentsList.clear();

    // 3.-4. The date folders.
    SCRSDK::CrMtpFolderInfo* folders = nullptr;
    std::uint32_t folderCount = 0;
    if (SCRSDK::GetDateFolderList(device, &folders, &folderCount) != 0) {
        print("Failed SDK::GetContentsList()\n");
        return;
    }
    if (folderCount == 0 || folders == nullptr) {
        if (folders != nullptr) {
            SCRSDK::ReleaseDateFolderList(device, folders);
        }
        print("No images in memory card.\n");
        return;
    }
    print("NumOfFolder [" + std::to_string(folderCount) + "]\n");
    // The folder records are copied into entries before the SDK's folder list is released.
    for (std::uint32_t i = 0; i < folderCount; ++i) {
        folderList.push_back(std::make_unique<FolderEntry>(folders[i]));
    }
    SCRSDK::ReleaseDateFolderList(device, folders);

    // 5. The content records of each folder.
    for (std::size_t k = 1; k <= folderList.size(); ++k) {
        FolderEntry& entry = *folderList[k - 1];
        SCRSDK::CrContentHandle* handles = nullptr;
        std::uint32_t handleCount = 0;
        // If a folder's handle list cannot be read, the listing stops silently. Folders and
        // contents already gathered stay in the lists.
        if (SCRSDK::GetContentsHandleList(device, entry.folder->handle, &handles, &handleCount) !=
            0) {
            return;
        }
        bool failed = false;
        if (handles != nullptr && handleCount > 0) {
            print("(" + std::to_string(k) + "/" + std::to_string(folderList.size()) +
                  ") NumOfContents [" + std::to_string(handleCount) + "]\n");
            // The content count is set only for folders that return handles. Empty folders keep
            // their default count.
            entry.contentCount = static_cast<std::int32_t>(handleCount);
            for (std::uint32_t i = 1; i <= handleCount; ++i) {
                auto info = std::make_unique<SCRSDK::CrMtpContentsInfo>();
                // A failed detail read stops the listing after the handle list is released. The
                // records read before it are kept.
                if (SCRSDK::GetContentsDetailInfo(device, handles[i - 1], info.get()) != 0) {
                    failed = true;
                    break;
                }
                contentsList.push_back(std::move(info));
                // Every hundredth record prints a progress line. For example, 250 contents print
                // lines at 100 and 200.
                if (i % 100 == 0) {
                    print("  ... " + std::to_string(i) + "/" + std::to_string(handleCount) + "\n");
                }
            }
        }
        if (handles != nullptr) {
            SCRSDK::ReleaseContentsHandleList(device, handles);
        }
        if (failed) {
            return;
        }
    }

    // 6. The listing, numbered over all folders. (glibc prints "%#3d" as
    // "%3d": the alternative form changes nothing for decimal numbers.)
    std::string listing;
    char line[128];
    for (std::size_t m = 1; m <= folderList.size(); ++m) {
        const FolderEntry& entry = *folderList[m - 1];
        std::snprintf(line, sizeof line, "===== %3d : ", static_cast<int>(m));
        listing += line;
        listing += consoleName(entry.name());
        std::snprintf(line, sizeof line, " (0x%08X) , contents[%d] ===== \n",
                      static_cast<unsigned>(entry.folder->handle),
                      static_cast<int>(entry.contentCount));
        listing += line;
        // Contents are numbered by their place in the combined list, and that is the number the
        // user types later. Each one is printed under the folder whose handle matches its parent
        // handle.
        for (std::size_t p = 1; p <= contentsList.size(); ++p) {
            const SCRSDK::CrMtpContentsInfo& info = *contentsList[p - 1];
            if (info.parentFolderHandle != entry.folder->handle) {
                continue;
            }
            std::snprintf(line, sizeof line, "  %3d : (0x%08X), ", static_cast<int>(p),
                          static_cast<unsigned>(info.handle));
            listing += line;
            listing += consoleName(fileNameOf(info));
            listing += "\n";
        }
    }
    print(listing);

    // 7. Downloads, one content at a time, while the camera stays connected.
    while (isConnected()) {
        print("\nSelect the number of the contents you want to download :\n"
              "(Returns to the previous menu for invalid numbers)\n"
              "\n"
              "\n"
              "input> ");
        const std::optional<std::int64_t> c = askNumber();
        // The number picks contentsList[c - 1]. Anything outside 1..size ends the routine, and
        // "cancelled" is printed only while the camera is still connected.
        if (!c || *c < 1 || *c > static_cast<std::int64_t>(contentsList.size())) {
            if (isConnected()) {
                print("Input cancelled.\n");
            }
            return;
        }
        const SCRSDK::CrMtpContentsInfo& info = *contentsList[static_cast<std::size_t>(*c - 1)];
        const SCRSDK::CrContentHandle handle = info.handle;
        const bool reducedOffered = offersReducedSize(fileNameOf(info));
        // The same content can be downloaded again in other sizes until a choice that is not 1, 2
        // or 3 goes back to content selection.
        while (isConnected()) {
            std::snprintf(line, sizeof line, "Selected (0x%04X) ... \n",
                          static_cast<unsigned>(handle));
            std::string menu = line;
            menu += "Select the number of the content size you want to download :\n"
                    "[-1] Cancel input\n"
                    "[1] Original\n"
                    "[2] Thumbnail\n";
            if (reducedOffered) {
                menu += "[3] 2M\n";
            }
            menu += "input> ";
            print(menu);
            const std::optional<std::int64_t> size = askNumber();
            // A disconnect during input ends the routine before the choice is acted on.
            if (!isConnected()) {
                return;
            }
            if (!size) {
                // The input has ended: nothing more can be chosen.
                print("Input cancelled.\n");
                return;
            }
            if (*size == 1) {
                pullContentsFullSize(handle);
            } else if (*size == 2) {
                saveContentsThumbnail(handle);
            } else if (*size == 3) {
                pullContentsReduced(handle);
            } else {
                print("Input cancelled.\n");
                break;
            }
            // There is a two-second pause after each download request before the size menu is
            // shown again.
            consoleWait(2.0);
        }
    }
}

} // namespace cli
