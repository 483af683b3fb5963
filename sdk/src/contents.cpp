// Memory-card contents of the simulated camera and their transfer.
#include "engine.h"
#include "internal.h"
#include "scene.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace SCRSDK::detail {

namespace {

// The picture every preset card file holds (the chart, sharp), its reduced
// version and the thumbnail; made once.
struct CardImages {
    // Encoded pictures filled once by cardImages and never changed after that; every preset file
    // on every card shares them.
    std::vector<std::uint8_t> original, reduced, thumbnail;
};

// Built once under call_once and kept on the heap, never freed, so the returned reference stays
// valid wherever it is used. Each picture comes from one FrameParams that is reused, so the three
// differ only in the fields set here.
const CardImages& cardImages() {
    static std::once_flag once;
    static CardImages* images = nullptr;
    std::call_once(once, [] {
        auto* im = new CardImages();
        FrameParams fp;
        // The original keeps FrameParams' default size; only its quality is set.
        fp.quality = 85;
        renderFrame(fp, im->original);
        // The reduced and thumbnail pictures reuse the original's other parameters, so they show
        // the same scene at a smaller size and lower quality.
        fp.width = 512;
        fp.height = 340;
        fp.quality = 80;
        renderFrame(fp, im->reduced);
        fp.width = 160;
        fp.height = 106;
        fp.quality = 75;
        renderFrame(fp, im->thumbnail);
        images = im;
    });
    return *images;
}

// The text put into a preset file's picture, e.g. "file=DSC09001.JPG" for that content.
std::string commentFor(const CardContent& c) {
    return "file=" + c.name;
}

// Bytes of a content; empty when a captured file can no longer be read.
std::vector<std::uint8_t> contentBytes(const CardContent& c, bool reduced) {
    // The reduced version is always the shared reduced picture, even for a captured content with
    // bytes or a file, so this branch never comes back empty.
    if (reduced) {
        return withComment(cardImages().reduced, commentFor(c));
    }
    // A captured picture kept in memory takes precedence over sourcePath when both are set.
    if (c.bytes) {
        return *c.bytes;
    }
    // A captured picture on disk is read whole at each call; a file that cannot be opened gives
    // empty bytes, which PullContentsFile answers as Contents_Failed.
    if (!c.sourcePath.empty()) {
        std::ifstream in(c.sourcePath, std::ios::binary);
        if (!in) {
            return {};
        }
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>());
    }
    // A preset content with neither bytes nor path.
    return withComment(cardImages().original, commentFor(c));
}

// Matches the full-size result of contentBytes without building it; an unreadable captured file
// counts as 0 bytes.
std::uint64_t contentSize(const CardContent& c) {
    if (c.bytes) {
        return c.bytes->size();
    }
    if (!c.sourcePath.empty()) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(c.sourcePath, ec);
        return ec ? 0 : size;
    }
    // Original size plus 4 plus the comment text: for "DSC09001.JPG" the text "file=DSC09001.JPG"
    // has 17 characters, so 21 bytes over the original.
    return cardImages().original.size() + 4 + commentFor(c).size();
}

} // namespace

// Five preset files in two folders, none with bytes or sourcePath, so all are served from
// cardImages.
void defaultCard(CameraState& c) {
    setCard(c, {{"2024-06-01", {"DSC09001.JPG", "DSC09002.JPG", "DSC09003.ARW"}},
                {"2024-06-02", {"DSC09004.JPG", "DSC09005.JPG"}}});
}

// Replaces the whole card but keeps the handle counters running, so an old handle never names a
// new content. On a fresh state defaultCard gives folders 1–2 and contents 1–5; a second setCard
// starts at folder 3 and content 6.
void setCard(CameraState& c, const std::vector<sim::CardFolderSpec>& folders) {
    c.folders.clear();
    c.contents.clear();
    for (const auto& f : folders) {
        CardFolder folder;
        folder.handle = c.nextFolderHandle++;
        folder.name = f.name;
        for (const auto& file : f.files) {
            CardContent content;
            content.handle = c.nextContentHandle++;
            content.folder = folder.handle;
            content.name = file;
            // Keeps the spec's file order, which GetContentsHandleList hands out.
            folder.contents.push_back(content.handle);
            c.contents[content.handle] = std::move(content);
        }
        c.folders.push_back(std::move(folder));
    }
}

// Appends a content to a folder found by name; the new handle comes from the same counter as
// setCard's.
CrContentHandle addToCard(CameraState& c, const std::string& folderName, const std::string& name,
                          const std::string& sourcePath,
                          std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    CardFolder* folder = nullptr;
    // No break: when two folders share a name, the last one matches.
    for (auto& f : c.folders) {
        if (f.name == folderName) {
            folder = &f;
        }
    }
    if (folder == nullptr) {
        // A new folder goes at the end of the list; the pointer is taken after push_back, so
        // reallocation cannot leave it dangling.
        c.folders.push_back(CardFolder{c.nextFolderHandle++, folderName, {}});
        folder = &c.folders.back();
    }
    CardContent content;
    content.handle = c.nextContentHandle++;
    content.folder = folder->handle;
    content.name = name;
    content.sourcePath = sourcePath;
    // A null bytes pointer leaves contentBytes and contentSize using sourcePath.
    content.bytes = std::move(bytes);
    folder->contents.push_back(content.handle);
    // Read before the move, which empties `content`.
    const CrContentHandle handle = content.handle;
    c.contents[handle] = std::move(content);
    return handle;
}

} // namespace SCRSDK::detail

namespace SCRSDK {

using namespace detail;

namespace {
// The card as it is now: every picture the cameras wrote by now is on it.
void cardUpToDate(State& s, std::unique_lock<std::mutex>& lock) {
    // The wait can give up the lock while pictures are stored, so callers look up the device only
    // after this returns.
    advanceAll(s);
    waitForStoredPictures(s, lock);
}
} // namespace

// The array and each name are allocated here and owned by the caller until ReleaseDateFolderList.
// The allocation is recorded with its kind and count.
CrError GetDateFolderList(CrDeviceHandle deviceHandle, CrMtpFolderInfo** folders,
                          std::uint32_t* count) {
    Call call("GetDateFolderList", deviceHandle);
    State& s = state();
    std::unique_lock lock(s.mutex);
    cardUpToDate(s, lock);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e = usableDevice(s, "GetDateFolderList", deviceHandle, d)) {
        return call.finish(*e);
    }
    CameraState& camera = d->engine->camera;
    // Checked after the device, so an unusable device's error wins over bad pointers.
    if (folders == nullptr || count == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    const auto& list = camera.folders;
    // An empty card answers a null array that is not recorded, so releasing it answers
    // Memory_InvalidPointer.
    if (list.empty()) {
        *folders = nullptr;
        *count = 0;
        return call.finish(CrError_None);
    }
    auto* array = new CrMtpFolderInfo[list.size()];
    for (std::size_t i = 0; i < list.size(); ++i) {
        array[i].handle = list[i].handle;
        // Counts the terminating NUL: "2024-06-01" gives 11.
        array[i].folderNameSize = static_cast<std::uint32_t>(list[i].name.size() + 1);
        array[i].folderName = new char[list[i].name.size() + 1];
        std::memcpy(array[i].folderName, list[i].name.c_str(), list[i].name.size() + 1);
    }
    s.allocations[array] = AllocKind::FolderList;
    // The array carries no length, so the count is kept for freeing each name.
    s.folderListCounts[array] = list.size();
    *folders = array;
    *count = static_cast<std::uint32_t>(list.size());
    return call.finish(CrError_None);
}

// Takes no device lookup: only the recorded pointer and its kind matter, so a handle list passed
// here is refused.
CrError ReleaseDateFolderList(CrDeviceHandle deviceHandle, CrMtpFolderInfo* folders) {
    Call call("ReleaseDateFolderList", deviceHandle);
    State& s = state();
    std::unique_lock lock(s.mutex);
    auto it = s.allocations.find(folders);
    if (folders == nullptr || it == s.allocations.end() || it->second != AllocKind::FolderList) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    const std::size_t n = s.folderListCounts[folders];
    s.folderListCounts.erase(folders);
    s.allocations.erase(it);
    // Once erased from the records no other call can free the pointer, so the deletes run without
    // the lock.
    lock.unlock();
    for (std::size_t i = 0; i < n; ++i) {
        delete[] folders[i].folderName;
    }
    delete[] folders;
    return call.finish(CrError_None);
}

// Folders are searched by handle; an unknown folder answers Contents_InvalidHandle, while an empty
// one answers success with a null array and 0.
CrError GetContentsHandleList(CrDeviceHandle deviceHandle, CrFolderHandle folder,
                              CrContentHandle** handles, std::uint32_t* count) {
    Call call("GetContentsHandleList", deviceHandle);
    call.args("folder=" + hex(folder));
    State& s = state();
    std::unique_lock lock(s.mutex);
    cardUpToDate(s, lock);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e =
            usableDevice(s, "GetContentsHandleList", deviceHandle, d)) {
        return call.finish(*e);
    }
    CameraState& camera = d->engine->camera;
    if (handles == nullptr || count == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    for (const auto& f : camera.folders) {
        if (f.handle != folder) {
            continue;
        }
        if (f.contents.empty()) {
            *handles = nullptr;
            *count = 0;
            return call.finish(CrError_None);
        }
        auto* array = new CrContentHandle[f.contents.size()];
        // A snapshot: contents added to the folder later do not change the caller's array.
        std::copy(f.contents.begin(), f.contents.end(), array);
        s.allocations[array] = AllocKind::HandleList;
        *handles = array;
        *count = static_cast<std::uint32_t>(f.contents.size());
        return call.finish(CrError_None);
    }
    return call.finish(CrError_Contents_InvalidHandle);
}

// Refuses anything not recorded as a handle list, including a second release of the same pointer.
CrError ReleaseContentsHandleList(CrDeviceHandle deviceHandle, CrContentHandle* handles) {
    Call call("ReleaseContentsHandleList", deviceHandle);
    State& s = state();
    std::unique_lock lock(s.mutex);
    auto it = s.allocations.find(handles);
    if (handles == nullptr || it == s.allocations.end() || it->second != AllocKind::HandleList) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    s.allocations.erase(it);
    lock.unlock();
    delete[] handles;
    return call.finish(CrError_None);
}

// Width and height are the scene size for every content. The size comes from contentSize, so an
// unreadable captured file reports 0 while the call still succeeds.
CrError GetContentsDetailInfo(CrDeviceHandle deviceHandle, CrContentHandle content,
                              CrMtpContentsInfo* info) {
    Call call("GetContentsDetailInfo", deviceHandle);
    call.args("content=" + hex(content));
    State& s = state();
    std::unique_lock lock(s.mutex);
    cardUpToDate(s, lock);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e =
            usableDevice(s, "GetContentsDetailInfo", deviceHandle, d)) {
        return call.finish(*e);
    }
    CameraState& camera = d->engine->camera;
    if (info == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    auto it = camera.contents.find(content);
    if (it == camera.contents.end()) {
        return call.finish(CrError_Contents_InvalidHandle);
    }
    const CardContent& c = it->second;
    info->handle = c.handle;
    info->parentFolderHandle = c.folder;
    info->contentSize = contentSize(c);
    info->width = kSceneWidth;
    info->height = kSceneHeight;
    info->SetFileName(c.name.c_str());
    return call.finish(CrError_None);
}

// Every content gets the same thumbnail; block's own buffer receives it and nothing is allocated.
CrError GetContentsThumbnailImage(CrDeviceHandle deviceHandle, CrContentHandle content,
                                  CrImageDataBlock* block) {
    Call call("GetContentsThumbnailImage", deviceHandle);
    call.args("content=" + hex(content) +
              (block != nullptr ? " size=" + std::to_string(block->GetSize()) : ""));
    State& s = state();
    std::unique_lock lock(s.mutex);
    cardUpToDate(s, lock);
    std::shared_ptr<Device> d;
    if (const std::optional<CrError> e =
            usableDevice(s, "GetContentsThumbnailImage", deviceHandle, d)) {
        return call.finish(*e);
    }
    CameraState& camera = d->engine->camera;
    if (block == nullptr || block->GetData() == nullptr) {
        return call.finish(CrError_Memory_InvalidPointer);
    }
    // Cleared before the checks below, so every failure after this point leaves an image size of
    // 0.
    block->SetImageSize(0);
    if (camera.contents.find(content) == camera.contents.end()) {
        return call.finish(CrError_Contents_InvalidHandle);
    }
    const auto& thumb = cardImages().thumbnail;
    if (thumb.empty()) {
        return call.finish(CrError_Contents_Failed);
    }
    // A buffer smaller than the thumbnail gets nothing copied and Memory_Insufficient.
    if (thumb.size() > block->GetSize()) {
        return call.finish(CrError_Memory_Insufficient);
    }
    std::memcpy(block->GetData(), thumb.data(), thumb.size());
    block->SetImageSize(static_cast<std::uint32_t>(thumb.size()));
    return call.finish(CrError_None);
}

// `size` 0 pulls the full file, 1 the reduced version; larger values answer
// Generic_InvalidParameter. Checks run under the lock, while reading and writing run without it.
CrError PullContentsFile(CrDeviceHandle deviceHandle, CrContentHandle content, std::uint32_t size,
                         const char* path, const char* fileName) {
    Call call("PullContentsFile", deviceHandle);
    call.args("content=" + hex(content) + " size=" + std::to_string(size) +
              " path=" + quoteText(path) + " file=" + quoteText(fileName));
    std::shared_ptr<Device> device;
    CardContent record;
    std::string folder, name;
    {
        State& s = state();
        std::unique_lock lock(s.mutex);
        cardUpToDate(s, lock);
        CrError early = CrError_None;
        if (const std::optional<CrError> e =
                usableDevice(s, "PullContentsFile", deviceHandle, device)) {
            early = *e;
        } else if (size > 1) {
            early = CrError_Generic_InvalidParameter;
        } else if (auto it = device->engine->camera.contents.find(content);
                   it == device->engine->camera.contents.end()) {
            early = CrError_Contents_InvalidHandle;
        } else {
            // Copied so it stays usable after the lock is released and the card changes; the
            // shared bytes stay alive with it.
            record = it->second;
            // A null path falls back to the device's save folder.
            folder = path != nullptr ? std::string(path) : device->saveFolder;
            // Only a plain file name inside the target folder is written.
            name = safeFileName(fileName != nullptr ? std::string(fileName) : record.name);
            std::error_code ec;
            if (name.empty()) {
                early = CrError_Contents_Rejected;
            } else if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
                early = CrError_Contents_Failed;
            }
        }
        if (early != CrError_None) {
            return call.finish(early);
        }
    }
    const std::vector<std::uint8_t> bytes = contentBytes(record, size == 1);
    // Empty bytes skip the write and answer Contents_Failed; a name clash makes writeNewFile add a
    // suffix, and `written` is the real path.
    const std::string written =
        bytes.empty() ? std::string() : writeNewFile(folder, name, bytes.data(), bytes.size());
    State& s = state();
    // Relocked so that finish records the call before the notifications it causes.
    std::lock_guard lock(s.mutex);
    if (written.empty()) {
        return call.finish(CrError_Contents_Failed);
    }
    // A device whose disconnection was delivered gets no notifications, yet the call still
    // succeeds. Start and Complete are posted back to back with the path actually written.
    if (!device->gone.load()) {
        notifyDevice(*device, [content, written](IDeviceCallback* cb) {
            cb->onContentsTransfer(CrNotify_ContentsTransfer_Start, content, written.c_str());
        });
        notifyDevice(*device, [content, written](IDeviceCallback* cb) {
            cb->onContentsTransfer(CrNotify_ContentsTransfer_Complete, content, written.c_str());
        });
    }
    return call.finish(CrError_None);
}

} // namespace SCRSDK
