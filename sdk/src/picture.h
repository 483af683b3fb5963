// What a captured picture carries and what its file is called: the EXIF
// block the camera writes into every picture, and its file numbering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SCRSDK::detail {

struct PictureJob;

// Pictures are named prefix + five digits + ".JPG" ("DSC" without a prefix).
constexpr std::uint32_t kLastPictureNumber = 99999;

// The file numbering of one camera. A new save folder is read at the first
// shot after it was given: the numbers go on from the highest one of the
// camera's own pattern found there (or from the camera's counter when that
// is higher), skip every name that is taken, and start over at 00001 after
// 99999. A name taken in the short time between naming and writing a
// picture is found when it is written (writePictureFile).
struct PictureNumbering {
    std::uint32_t next = 1;                 // the camera's counter
    bool reread = true;                     // read the folder at the next shot
    std::optional<std::uint32_t> requested; // first number asked for by the host
    std::string folder;                     // the folder and prefix last read
    std::string prefix;
    std::vector<bool> taken; // by number: a name in that folder, or one handed out
};

// The host gave a save folder (number: the first file number, -1 the
// camera's own).
void saveFolderGiven(PictureNumbering& n, std::int32_t number);

struct PictureName {
    std::string prefix; // as in the name
    std::uint32_t number = 0;
    std::string name;
};
// The name of the next picture, which goes into `folder` (empty: none).
PictureName nextPictureName(PictureNumbering& n, const std::string& folder,
                            const std::string& prefix);

// Creates the picture's file without replacing anything: when its name was
// taken meanwhile, the next free number is used. Answers the path written,
// or empty on failure (also when every number is taken); `error` (when
// given) then receives the system's error number (0 when there is none).
std::string writePictureFile(const std::string& folder, const PictureName& name,
                             const std::uint8_t* data, std::size_t size, int* error = nullptr);

// The JPEG (of width x height pixels) with the picture's EXIF block, an APP1
// segment right after the start marker; empty when it cannot be made.
std::vector<std::uint8_t> withExif(const std::vector<std::uint8_t>& jpeg, const PictureJob& job,
                                   int width, int height);

} // namespace SCRSDK::detail
