// What a captured picture carries (its EXIF block) and what its file is
// called (the camera's file numbering).
#include "picture.h"

#include "internal.h"
#include "scene.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <string_view>
#include <type_traits>

namespace SCRSDK::detail {

namespace fs = std::filesystem;

// --- file numbering -----------------------------------------------------------

namespace {

constexpr std::string_view kExtension = ".JPG";
// Names are the prefix, five digits and ".JPG", for example DSC00042.JPG.
constexpr std::size_t kDigits = 5;

char asciiLower(char c) {
    // ASCII-only lowering, independent of the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// The number of a file name of the camera's pattern (prefix, five digits,
// ".JPG"; letters in either case, as a case-insensitive disk sees them).
std::optional<std::uint32_t> numberOf(std::string_view fileName, std::string_view prefix) {
    // The length is checked first so the substr calls below stay in bounds; with prefix "DSC" only
    // 12-character names pass. "dsc00007.jpg" yields 7.
    if (fileName.size() != prefix.size() + kDigits + kExtension.size() ||
        !equalIgnoringCase(fileName.substr(0, prefix.size()), prefix) ||
        !equalIgnoringCase(fileName.substr(prefix.size() + kDigits), kExtension)) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char c : fileName.substr(prefix.size(), kDigits)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number;
}

// Marks the numbers the folder's names of the pattern take; answers the
// highest (0 for none). An unreadable folder reads as empty (the writer
// still replaces nothing).
std::uint32_t readFolder(std::vector<bool>& taken, const std::string& folder,
                         const std::string& prefix) {
    // Sized so a number can index it directly; the marks from any earlier folder are cleared.
    taken.assign(kLastPictureNumber + 1, false);
    std::uint32_t highest = 0;
    std::error_code ec;
    // The error_code overloads never throw; a failure ends the scan, keeping the numbers already
    // marked.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (const auto number = numberOf(it->path().filename().string(), prefix)) {
            taken[*number] = true;
            highest = std::max(highest, *number);
        }
    }
    return highest;
}

// 1..99999; anything else starts over at 1.
std::uint32_t inRange(std::uint32_t number) {
    return number >= 1 && number <= kLastPictureNumber ? number : 1;
}

std::uint32_t following(std::uint32_t number) {
    // Wraps around: the last number is followed by 1.
    return number >= kLastPictureNumber ? 1 : number + 1;
}

std::string nameOf(const std::string& prefix, std::uint32_t number) {
    const std::string digits = std::to_string(number);
    // Zero-pads to five digits (42 gives "00042"); min keeps a longer number from underflowing the
    // pad, so it is written unpadded.
    return prefix + std::string(kDigits - std::min(kDigits, digits.size()), '0') + digits +
           std::string(kExtension);
}

bool entryExists(const std::string& folder, const std::string& name) {
    std::error_code ec;
    // symlink_status counts a dangling link as an existing entry; a status error reads as absent.
    return fs::exists(fs::symlink_status(fs::path(folder) / name, ec));
}

std::string picturePrefix(const std::string& prefix) {
    // An empty prefix falls back to "DSC".
    return prefix.empty() ? std::string("DSC") : prefix;
}

} // namespace

void saveFolderGiven(PictureNumbering& n, std::int32_t number) {
    // A negative number means no explicit start; either way the folder is rescanned on the next
    // name.
    n.reread = true;
    n.requested = number >= 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(number))
                              : std::nullopt;
}

// Hands out the next free number at or after n.next and advances n.next past it. It marks the
// number in n.taken, so later calls skip it even before the file is written.
PictureName nextPictureName(PictureNumbering& n, const std::string& folder,
                            const std::string& prefix) {
    PictureName out;
    out.prefix = picturePrefix(prefix);
    const auto handOut = [&](std::uint32_t number) {
        out.number = number;
        out.name = nameOf(out.prefix, number);
        n.next = following(number);
        return out;
    };
    if (folder.empty()) {
        // Without a folder nothing is checked on disk; numbers simply count on from n.next.
        return handOut(inRange(n.next));
    }
    // The folder is rescanned when asked for, or when the folder or the resolved prefix differs
    // from the last scan.
    if (n.reread || folder != n.folder || out.prefix != n.prefix) {
        const std::uint32_t highest = readFolder(n.taken, folder, out.prefix);
        // A requested number wins even if it is lower than the highest found; otherwise the next
        // is past the highest, so with next 5 and highest 41 it becomes 42. A requested 0 becomes
        // 1 through inRange below.
        n.next = n.requested ? *n.requested : std::max(inRange(n.next), highest + 1);
        n.requested.reset();
        n.reread = false;
        n.folder = folder;
        n.prefix = out.prefix;
    }
    std::uint32_t number = inRange(n.next);
    // Tries each number at most once, wrapping from the last back to 1. A number is marked taken
    // before the disk check, so one found on disk is not tried again until the next rescan.
    for (std::uint32_t tried = 0; tried < kLastPictureNumber; ++tried, number = following(number)) {
        if (n.taken[number]) {
            continue;
        }
        n.taken[number] = true;
        if (!entryExists(folder, nameOf(out.prefix, number))) { // not put there since
            return handOut(number);
        }
    }
    // Every name is taken: the writer looks for one that has become free.
    return handOut(inRange(n.next));
}

std::string writePictureFile(const std::string& folder, const PictureName& name,
                             const std::uint8_t* data, std::size_t size, int* error) {
    // The error output is reset first, so 0 is reported on any path where createNewFile is not
    // reached.
    if (error != nullptr) {
        *error = 0;
    }
    if (folder.empty()) {
        return {};
    }
    // The path is rebuilt from the prefix and number, not from name.name. Starting there, a taken
    // name moves on to the following number, a failure stops at once, and an empty string means
    // nothing was written.
    std::uint32_t number = inRange(name.number);
    for (std::uint32_t tried = 0; tried < kLastPictureNumber; ++tried, number = following(number)) {
        const std::string path = (fs::path(folder) / nameOf(name.prefix, number)).string();
        switch (createNewFile(path, data, size, error)) {
        case NewFile::Written:
            return path;
        case NewFile::Failed:
            return {};
        case NewFile::Taken:
            break;
        }
    }
    return {};
}

// --- EXIF -----------------------------------------------------------------------

namespace {

constexpr const char* kMake = "Kelvadrome";
// ASCII values are cut at the first NUL and at 127 characters; npos from find yields the 127
// limit.
constexpr std::size_t kLongestText = 127;
// The same byte order serves the block and each number setter, so stored numbers match the header.
constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;

// Builds the EXIF block of one picture.
class ExifBlock {
public:
    // If exif_data_new fails, data_ stays null, every add fails, and save returns empty.
    ExifBlock() : data_(exif_data_new()) {
        if (data_) {
            exif_data_set_byte_order(data_.get(), kOrder);
            exif_data_set_data_type(data_.get(), EXIF_DATA_TYPE_COMPRESSED);
        }
    }

    void text(ExifIfd ifd, ExifTag tag, std::string value) {
        value = value.substr(0, std::min(value.find('\0'), kLongestText));
        // One extra byte holds the terminator, which stays zero because the entry's room is
        // zeroed.
        if (ExifEntry* e = add(ifd, tag, EXIF_FORMAT_ASCII, value.size() + 1)) {
            std::copy(value.begin(), value.end(), e->data);
        }
    }
    void bytes(ExifIfd ifd, ExifTag tag, std::string_view value) {
        // Raw bytes with no terminator added.
        if (ExifEntry* e = add(ifd, tag, EXIF_FORMAT_UNDEFINED, value.size())) {
            std::copy(value.begin(), value.end(), e->data);
        }
    }
    // One number of the format, stored by libexif's setter for that format.
    template <typename T>
    void number(ExifIfd ifd, ExifTag tag, ExifFormat format,
                void (*set)(unsigned char*, ExifByteOrder, T), std::type_identity_t<T> value) {
        if (ExifEntry* e = add(ifd, tag, format, 1)) {
            set(e->data, kOrder, value);
        }
    }

    // The block as the payload of an APP1 segment ("Exif\0\0" and the TIFF
    // structure); empty when something could not be made.
    std::vector<std::uint8_t> save() {
        // A single failed add anywhere makes the whole block empty, so withExif gives up rather
        // than write a partial block.
        if (!data_ || !complete_) {
            return {};
        }
        unsigned char* raw = nullptr;
        unsigned int size = 0;
        exif_data_save_data(data_.get(), &raw, &size);
        // The buffer from exif_data_save_data is freed when this scope ends, on both return paths.
        const std::unique_ptr<unsigned char, decltype(&std::free)> owned(raw, &std::free);
        if (raw == nullptr) {
            return {};
        }
        return std::vector<std::uint8_t>(raw, raw + size);
    }

private:
    struct Unref {
        void operator()(ExifData* d) const { exif_data_unref(d); }
    };

    // A new entry with zeroed room for its value; null (and the block
    // incomplete) when it cannot be made.
    ExifEntry* add(ExifIfd ifd, ExifTag tag, ExifFormat format, std::size_t components) {
        // Each entry gets its own memory manager; the references taken here are dropped before
        // returning.
        ExifMem* mem = data_ ? exif_mem_new_default() : nullptr;
        ExifEntry* e = mem ? exif_entry_new_mem(mem) : nullptr;
        // Room is the format's size times the count, for example 8 bytes for one RATIONAL.
        const std::size_t size = exif_format_get_size(format) * components;
        void* room = e ? exif_mem_alloc(mem, static_cast<ExifLong>(size)) : nullptr;
        bool added = false;
        if (room != nullptr) {
            e->data = static_cast<unsigned char*>(room);
            e->size = static_cast<unsigned int>(size);
            e->tag = tag;
            e->format = format;
            e->components = components;
            exif_content_add_entry(data_->ifd[ifd], e);
            // A set parent shows the content accepted the entry.
            added = e->parent != nullptr;
        }
        if (e != nullptr) {
            // After this unref the content holds the only reference, so the returned pointer stays
            // valid while the block lives.
            exif_entry_unref(e); // the content keeps its own reference
        }
        if (mem != nullptr) {
            exif_mem_unref(mem);
        }
        // Once false, it stays false for the life of the block.
        complete_ = complete_ && added;
        return added ? e : nullptr;
    }

    std::unique_ptr<ExifData, Unref> data_;
    bool complete_ = true;
};

ExifRational reduced(std::uint64_t numerator, std::uint64_t denominator) {
    // gcd with a zero numerator is the denominator, so 0/100 becomes 0/1; 280/100 becomes 14/5.
    const std::uint64_t d = std::gcd(numerator, denominator);
    if (d > 1) {
        numerator /= d;
        denominator /= d;
    }
    return {static_cast<ExifLong>(numerator), static_cast<ExifLong>(denominator)};
}

// A time in seconds as a fraction: in millionths of a second where the
// numbers fit, else thousandths, else whole seconds.
ExifRational secondsAsRational(double seconds) {
    constexpr double kMax = std::numeric_limits<ExifLong>::max();
    seconds = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    // For 1/250 s: 4000 millionths, reduced to 1/250. For 5000 s, 5e9 millionths exceed the
    // ExifLong maximum, so thousandths give 5000000/1000, reduced to 5000/1. Negative or
    // non-finite times become 0/1.
    for (const std::uint64_t denominator : {1000000u, 1000u, 1u}) {
        const double numerator = std::round(seconds * static_cast<double>(denominator));
        if (numerator <= kMax) {
            return reduced(static_cast<std::uint64_t>(numerator), denominator);
        }
    }
    return {std::numeric_limits<ExifLong>::max(), 1};
}

// The exposure time: the shutter speed's own fraction when the picture was
// exposed for it, else the time measured (Bulb).
ExifRational exposureTime(std::uint32_t shutter, double seconds) {
    // The shutter value packs the numerator in its high 16 bits and the denominator in its low 16:
    // 0x000100FA is 1/250. It is used only when it matches the measured seconds exactly.
    const std::uint32_t numerator = shutter >> 16, denominator = shutter & 0xFFFF;
    if (shutter != 0 && denominator != 0 && shutterSeconds(shutter) == seconds) {
        return reduced(numerator, denominator);
    }
    return secondsAsRational(seconds);
}

ExifSRational evAsRational(double ev) {
    // Rounded to hundredths and clamped: -0.7 gives -70, whose magnitude reduces to 7/10, so the
    // result is -7/10. Non-finite input gives 0.
    const double hundredths = std::isfinite(ev) ? std::clamp(std::round(ev * 100), -1e6, 1e6) : 0;
    const auto magnitude = reduced(static_cast<std::uint64_t>(std::abs(hundredths)), 100);
    const auto numerator = static_cast<ExifSLong>(magnitude.numerator);
    return {hundredths < 0 ? -numerator : numerator, static_cast<ExifSLong>(magnitude.denominator)};
}

void appendDigits(std::string& out, int value, int width) {
    char buf[16];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    // Pads with zeros to the width: 7 with width 2 gives "07".
    out.append(static_cast<std::size_t>(std::max(0, width - static_cast<int>(end - buf))), '0');
    out.append(buf, end);
}

// "YYYY:MM:DD HH:MM:SS" in local time; blanks where the date is unknown.
std::string exifDate(std::int64_t secondsSinceEpoch) {
    const auto t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
    // A failed conversion or a year outside 0 to 9999 gives the blank form, which keeps the
    // 19-character layout.
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) {
        return "    :  :     :  :  ";
    }
    std::string out;
    appendDigits(out, tm.tm_year + 1900, 4);
    out += ':';
    appendDigits(out, tm.tm_mon + 1, 2);
    out += ':';
    appendDigits(out, tm.tm_mday, 2);
    out += ' ';
    appendDigits(out, tm.tm_hour, 2);
    out += ':';
    appendDigits(out, tm.tm_min, 2);
    out += ':';
    appendDigits(out, tm.tm_sec, 2);
    return out;
}

} // namespace

std::vector<std::uint8_t> withExif(const std::vector<std::uint8_t>& jpeg, const PictureJob& job,
                                   int width, int height) {
    // Only data starting with the JPEG start-of-image bytes is accepted; anything else, or any
    // EXIF failure below, gives an empty result.
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return {};
    }
    ExifBlock block;
    const std::string date = exifDate(job.takenAt);
    block.text(EXIF_IFD_0, EXIF_TAG_MAKE, kMake);
    if (!job.model.empty()) {
        block.text(EXIF_IFD_0, EXIF_TAG_MODEL, job.model);
    }
    block.text(EXIF_IFD_0, EXIF_TAG_DATE_TIME, date);
    block.number(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, EXIF_FORMAT_RATIONAL, exif_set_rational,
                 exposureTime(job.shutter, job.seconds));
    // The value is read as hundredths, so 280 gives 14/5 (f/2.8); 0 and values of 0xFFFE and above
    // leave the tag out.
    if (job.fNumber != 0 && job.fNumber < 0xFFFE) {
        block.number(EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, EXIF_FORMAT_RATIONAL, exif_set_rational,
                     reduced(job.fNumber, 100));
    }
    const std::uint32_t iso = isoUsed(job.fNumber, job.seconds, job.iso);
    // Clamped to 65535 so it fits the SHORT format.
    block.number(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, EXIF_FORMAT_SHORT, exif_set_short,
                 static_cast<ExifShort>(std::min<std::uint32_t>(iso, 0xFFFF)));
    block.bytes(EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION, "0230");
    block.text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, date);
    block.text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED, date);
    block.number(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE, EXIF_FORMAT_SRATIONAL,
                 exif_set_srational, evAsRational(job.ev));
    using namespace std::string_view_literals;
    block.bytes(EXIF_IFD_EXIF, EXIF_TAG_USER_COMMENT,
                std::string("ASCII\0\0\0"sv) + "focus=" + std::to_string(job.focus));
    block.number(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG, exif_set_long,
                 static_cast<ExifLong>(width));
    block.number(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_LONG, exif_set_long,
                 static_cast<ExifLong>(height));
    const std::vector<std::uint8_t> payload = block.save();
    // The segment length counts its own two bytes and must fit in 16 bits.
    const std::size_t length = payload.size() + 2;
    if (payload.empty() || length > 0xFFFF) {
        return {};
    }
    // The start of the picture, then its APP1 segment's marker and length.
    std::vector<std::uint8_t> out{0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length & 0xFF)};
    out.reserve(jpeg.size() + length + 2);
    out.insert(out.end(), payload.begin(), payload.end());
    // Skips the original start-of-image bytes, already written at the front.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace SCRSDK::detail
