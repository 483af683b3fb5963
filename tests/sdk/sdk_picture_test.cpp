// What the simulated camera's pictures carry (EXIF read back with the same
// library a photographer's tools use) and what their files are called.
#include "sdk_fixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <libexif/exif-data.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

using namespace SCRSDK;
using namespace sdktest;
namespace fs = std::filesystem;

namespace {

// Packs a shutter speed as numerator << 16 | denominator. shutter(1, 125) is 65661 and
// shutter(300, 10) is 30 s.
constexpr std::uint64_t shutter(std::uint32_t numerator, std::uint32_t denominator) {
    return std::uint64_t{numerator} << 16 | denominator;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

// Gives a file's bytes as text, for comparing against what the test wrote.
std::string readText(const std::string& path) {
    const auto bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The EXIF block of a JPEG file, read as it is (nothing filled in).
class Exif {
public:
    explicit Exif(const std::vector<std::uint8_t>& jpeg) : data_(exif_data_new()) {
        // The option is cleared before loading so libexif does not add or correct tags; a missing
        // tag stays missing.
        exif_data_unset_option(data_, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
        exif_data_load_data(data_, jpeg.data(), static_cast<unsigned int>(jpeg.size()));
    }
    ~Exif() { exif_data_unref(data_); }
    // The object holds one reference to data_; a copy would release it twice.
    Exif(const Exif&) = delete;
    Exif& operator=(const Exif&) = delete;

    std::optional<double> rational(ExifIfd ifd, ExifTag tag) const {
        return fraction(ifd, tag, EXIF_FORMAT_RATIONAL, exif_get_rational);
    }
    std::optional<double> signedRational(ExifIfd ifd, ExifTag tag) const {
        return fraction(ifd, tag, EXIF_FORMAT_SRATIONAL, exif_get_srational);
    }
    std::optional<int> shortValue(ExifIfd ifd, ExifTag tag) const {
        const ExifEntry* e = entry(ifd, tag, EXIF_FORMAT_SHORT);
        return e == nullptr ? std::nullopt : std::optional<int>(exif_get_short(e->data, order()));
    }
    // An ASCII text, or the bytes of an UNDEFINED value.
    std::optional<std::string> text(ExifIfd ifd, ExifTag tag) const {
        const ExifEntry* e = exif_content_get_entry(data_->ifd[ifd], tag);
        if (e == nullptr ||
            (e->format != EXIF_FORMAT_ASCII && e->format != EXIF_FORMAT_UNDEFINED)) {
            return std::nullopt;
        }
        // ASCII values are cut at the first null. UNDEFINED values keep every byte, so a
        // UserComment keeps its 8-byte "ASCII\0\0\0" header.
        std::string out(reinterpret_cast<const char*>(e->data), e->size);
        if (e->format == EXIF_FORMAT_ASCII) {
            out = out.substr(0, out.find('\0'));
        }
        return out;
    }

private:
    // Reads one rational with the file's byte order and divides. A zero denominator gives nothing
    // rather than infinity; a stored 1/125 gives 0.008.
    template <typename Fraction>
    std::optional<double> fraction(ExifIfd ifd, ExifTag tag, ExifFormat format,
                                   Fraction (*get)(const unsigned char*, ExifByteOrder)) const {
        const ExifEntry* e = entry(ifd, tag, format);
        if (e == nullptr) {
            return std::nullopt;
        }
        const Fraction f = get(e->data, order());
        return f.denominator == 0 ? std::nullopt
                                  : std::optional<double>(double(f.numerator) / f.denominator);
    }
    // An entry with another format, or more than one component, counts as absent. A wrongly typed
    // tag then fails the comparison instead of being converted.
    const ExifEntry* entry(ExifIfd ifd, ExifTag tag, ExifFormat format) const {
        const ExifEntry* e = exif_content_get_entry(data_->ifd[ifd], tag);
        return e != nullptr && e->format == format && e->components == 1 ? e : nullptr;
    }
    ExifByteOrder order() const { return exif_data_get_byte_order(data_); }

    ExifData* data_;
};

// Seconds since the epoch of an EXIF date ("YYYY:MM:DD HH:MM:SS", local
// time); nothing when the text has another form.
std::optional<std::time_t> exifDate(const std::string& text) {
    // The regex rejects forms such as single-digit months before sscanf runs; being static, it is
    // built once.
    static const std::regex form(R"(\d{4}:\d{2}:\d{2} \d{2}:\d{2}:\d{2})");
    std::tm tm{};
    if (!std::regex_match(text, form) ||
        std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0. An isdst of -1 lets mktime decide daylight
    // saving for the local date.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A camera of a model of its own, an instant camera on a time source of
// the test's own, a save folder.
class Pictures : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        connectCamera();
    }

    // Installs a single camera of model "KV-7X" before connecting. Its time source reads the
    // fixture's time member, so tests move the camera's clock by changing time.
    void connectCamera() {
        sim::CameraSpec spec;
        spec.model = "KV-7X";
        sim::setCameras({spec});
        sim::setTimeSource([this] { return time; });
        handle = connect(rec);
        ASSERT_EQ(SetSaveInfo(handle, dir.path().toStdString().c_str(), "", -1), 0);
    }

    // One press and release; fails the test at once if either command is refused.
    void shoot() {
        ASSERT_EQ(SendCommand(handle, 0, 1), 0);
        ASSERT_EQ(SendCommand(handle, 0, 0), 0);
    }

    // The wall clock brackets the shots of `body`: each picture's date lies
    // within it.
    template <typename Body> void checkDatesOf(Body body) {
        // The EXIF dates follow the real wall clock, not the simulated time that starts at 1000.
        // Each new picture's DateTimeOriginal must fall between the two readings, and
        // DateTimeDigitized and DateTime must equal it.
        const std::time_t before = wallClock();
        const std::size_t first = sim::savedPictures().size();
        body();
        const std::time_t after = wallClock();
        const auto pictures = sim::savedPictures();
        ASSERT_GT(pictures.size(), first);
        for (std::size_t i = first; i < pictures.size(); ++i) {
            const Exif exif(readFile(pictures[i].path));
            const auto original = exif.text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
            ASSERT_TRUE(original.has_value());
            const auto date = exifDate(*original);
            ASSERT_TRUE(date.has_value()) << *original;
            EXPECT_LE(before, *date) << *original;
            EXPECT_LE(*date, after) << *original;
            EXPECT_EQ(exif.text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_DIGITIZED), original);
            EXPECT_EQ(exif.text(EXIF_IFD_0, EXIF_TAG_DATE_TIME), original);
        }
    }

    // In whole seconds, as EXIF dates have it.
    static std::time_t wallClock() {
        // Floored to whole seconds so a picture stamped in the same second as before is not
        // counted as earlier.
        return std::chrono::system_clock::to_time_t(
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    }

    double time = 1000;
    QTemporaryDir dir;
    CrDeviceHandle handle = 0;
};

// --- EXIF -----------------------------------------------------------------------

TEST_F(Pictures, EachPictureCarriesItsExposureModelDateAndFocus) {
    // The f-number is given in hundredths (560 is f/5.6). 0xFFFFFF is automatic ISO, for which the
    // picture must record the value it chose: 400, 25600 and 100 in the last three rows.
    struct Case {
        const char* what;
        std::uint64_t shutterSpeed;
        std::uint16_t fNumber;
        std::uint32_t iso;
        std::int32_t focus;
        double exposureTime;
        double fNumberValue;
        int isoUsed;
    } cases[] = {
        {"1/125 s, f/5.6, ISO 100", shutter(1, 125), 560, 100, 412, 1.0 / 125, 5.6, 100},
        {"30 s, f/22, ISO 25600", shutter(300, 10), 2200, 25600, 0, 30, 22, 25600},
        {"1/8000 s, f/2.8, ISO 6400", shutter(1, 8000), 280, 6400, 1000, 1.0 / 8000, 2.8, 6400},
        {"1.3 s, f/11, ISO 3200", shutter(13, 10), 1100, 3200, 500, 1.3, 11, 3200},
        {"automatic ISO: the one it chose", shutter(1, 500), 560, 0xFFFFFF, 7, 1.0 / 500, 5.6, 400},
        {"automatic ISO at its highest", shutter(1, 8000), 2200, 0xFFFFFF, 7, 1.0 / 8000, 22,
         25600},
        {"automatic ISO at its lowest", shutter(300, 10), 280, 0xFFFFFF, 7, 30, 2.8, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::setPropertyValue(0x103, c.shutterSpeed);
        sim::setPropertyValue(0x100, c.fNumber);
        sim::setPropertyValue(0x104, c.iso);
        sim::setFocusPosition(c.focus);
        checkDatesOf([&] { shoot(); });
        const auto pictures = sim::savedPictures();
        ASSERT_FALSE(pictures.empty());
        const auto bytes = readFile(pictures.back().path);
        ASSERT_GT(bytes.size(), 12u);
        // A segment of its own right after the start of the image.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "\xFF\xD8\xFF\xE1");
        EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 12), std::string("Exif\0\0", 6));
        const Exif exif(bytes);
        // Compared with ==, so the stored fraction must divide to the same double as the expected
        // value: 13/10 for 1.3 s.
        EXPECT_EQ(exif.rational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), c.exposureTime);
        EXPECT_EQ(exif.rational(EXIF_IFD_EXIF, EXIF_TAG_FNUMBER), c.fNumberValue);
        EXPECT_EQ(exif.shortValue(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS), c.isoUsed);
        EXPECT_EQ(exif.signedRational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE), 0.0);
        EXPECT_EQ(exif.text(EXIF_IFD_0, EXIF_TAG_MODEL), "KV-7X");
        EXPECT_FALSE(exif.text(EXIF_IFD_0, EXIF_TAG_MAKE).value_or("").empty());
        EXPECT_EQ(exif.text(EXIF_IFD_EXIF, EXIF_TAG_USER_COMMENT),
                  std::string("ASCII\0\0\0", 8) + "focus=" + std::to_string(c.focus));
        EXPECT_NEAR(pictures.back().exposureSeconds, c.exposureTime, 1e-12);
    }
}

// Shutter 0 selects bulb, with f/8 and ISO 200. The recorded time must equal how far time was
// advanced between press and release: 0.02 becomes 1/50.
TEST_F(Pictures, ABulbPictureCarriesTheTimeTheShutterWasHeld) {
    sim::setPropertyValue(0x103, 0);
    sim::setPropertyValue(0x100, 800);
    sim::setPropertyValue(0x104, 200);
    struct Case {
        double held;
        double exposureTime;
    } cases[] = {{0.02, 1.0 / 50}, {2.5, 2.5}, {12.25, 12.25}, {3600, 3600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        checkDatesOf([&] {
            ASSERT_EQ(SendCommand(handle, 0, 1), 0);
            time += c.held;
            ASSERT_EQ(SendCommand(handle, 0, 0), 0);
        });
        const Exif exif(readFile(sim::savedPictures().back().path));
        EXPECT_EQ(exif.rational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), c.exposureTime);
        EXPECT_EQ(exif.rational(EXIF_IFD_EXIF, EXIF_TAG_FNUMBER), 8.0);
        EXPECT_EQ(exif.shortValue(EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS), 200);
    }
}

TEST_F(Pictures, EachPictureOfABracketBurstCarriesItsOwnExposure) {
    sim::setPropertyValue(0x10E, 0x40309); // 9 pictures, 0.7 EV apart
    sim::setPropertyValue(0x103, shutter(1, 60));
    checkDatesOf([&] { shoot(); });
    const auto pictures = sim::savedPictures();
    ASSERT_EQ(pictures.size(), 9u);
    // The burst goes outward from the base exposure, alternating under and over, and each file's
    // bias matches the simulator's record.
    const double expected[] = {0, -0.7, 0.7, -1.4, 1.4, -2.1, 2.1, -2.8, 2.8};
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const Exif exif(readFile(pictures[i].path));
        const auto bias = exif.signedRational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE);
        ASSERT_TRUE(bias.has_value());
        EXPECT_NEAR(*bias, expected[i], 1e-9);
        EXPECT_NEAR(*bias, pictures[i].exposureOffsetEv, 1e-9);
        EXPECT_EQ(exif.rational(EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), 1.0 / 60);
    }
}

// --- file names -----------------------------------------------------------------

std::vector<std::string> savedNames(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto files = sim::savedFiles();
    for (std::size_t i = from; i < files.size(); ++i) {
        out.push_back(fs::path(files[i]).filename().string());
    }
    return out;
}

// Counts every entry in the folder, directories included.
std::size_t entriesIn(const QTemporaryDir& dir) {
    const fs::directory_iterator it(dir.path().toStdString());
    return static_cast<std::size_t>(std::distance(fs::begin(it), fs::end(it)));
}

// Each case resets the library and the simulator so the camera's counter starts fresh. It fills a
// new folder, sets prefix and number, and shoots once per expected name. Only regular files named
// prefix, five digits and .JPG count, letters in any case. The next number is one past the
// highest. After 99999 numbering starts again at 00001, skipping taken names.
TEST_F(Pictures, FileNumbersGoOnFromThePicturesInTheFolder) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        const char* prefix;
        std::int32_t number;
        std::vector<std::string> expected;
    } cases[] = {
        {"an empty folder", {}, {}, "", -1, {"DSC00001.JPG", "DSC00002.JPG"}},
        {"after the highest, gaps left alone",
         {"DSC00001.JPG", "DSC00002.JPG", "DSC00010.JPG"},
         {},
         "",
         -1,
         {"DSC00011.JPG", "DSC00012.JPG"}},
        {"names that only look alike",
         {"DSC0042.JPG", "DSC000042.JPG", "DSC00042_1.JPG", "DSC00042.JPG.part", "DSC+0042.JPG",
          " DSC00042.JPG", "IMG00042.JPG", "DSC00042.TIF", "DSCF00042.JPG", "DSC00042JPG"},
         {},
         "",
         -1,
         {"DSC00001.JPG"}},
        {"the pattern in other letters' case",
         {"dsc00041.jpg", "DSC00040.Jpg"},
         {},
         "",
         -1,
         {"DSC00042.JPG"}},
        {"an entry that is not a file", {}, {"DSC00007.JPG"}, "", -1, {"DSC00008.JPG"}},
        {"the host's own prefix",
         {"DSC00050.JPG", "KV_00003.JPG"},
         {},
         "KV_",
         -1,
         {"KV_00004.JPG"}},
        {"a first number asked for: taken names are skipped",
         {"IMG00007.JPG", "IMG00008.JPG", "IMG00010.JPG"},
         {},
         "IMG",
         7,
         {"IMG00009.JPG", "IMG00011.JPG"}},
        {"99999 is the last number",
         {"DSC99998.JPG"},
         {},
         "",
         -1,
         {"DSC99999.JPG", "DSC00001.JPG"}},
        {"after 99999 over again at 00001, taken names skipped",
         {"DSC99999.JPG", "DSC00001.JPG", "DSC00003.JPG"},
         {},
         "",
         -1,
         {"DSC00002.JPG", "DSC00004.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A camera whose own counter has not moved.
        Release();
        sim::reset();
        sim::setTimings(sim::Timings::instant());
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        for (const auto& name : c.files) {
            // Each file holds its own name, so the check at the end can tell whether anything was
            // overwritten.
            std::ofstream(folder.filePath(QString::fromStdString(name)).toStdString()) << name;
        }
        for (const auto& name : c.folders) {
            fs::create_directory(folder.filePath(QString::fromStdString(name)).toStdString());
        }
        handle = connect(rec);
        ASSERT_EQ(SetSaveInfo(handle, folder.path().toStdString().c_str(), c.prefix, c.number), 0);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            shoot();
        }
        EXPECT_EQ(savedNames(), c.expected);
        // Nothing is removed, and each shot adds exactly one entry.
        EXPECT_EQ(entriesIn(folder), c.files.size() + c.folders.size() + c.expected.size());
        for (const auto& name : c.files) {
            EXPECT_EQ(readText(folder.filePath(QString::fromStdString(name)).toStdString()), name)
                << "never replaced";
        }
    }
}

// The folder is scanned at the first shot after SetSaveInfo, not at the call itself, so DSC00020
// added in between makes the next picture 21. Later files are not rescanned, only skipped when
// taken. A lower folder keeps the camera's own count (25). A higher one lifts it (101). Giving a
// folder again rescans it (501).
TEST_F(Pictures, TheFolderIsReadAtTheFirstShotAfterItWasGivenAndNumbersOnlyRise) {
    const auto put = [](const QTemporaryDir& folder, const char* name) {
        std::ofstream(folder.filePath(name).toStdString()) << "mine";
    };
    // A picture that arrived after the folder was given counts.
    put(dir, "DSC00020.JPG");
    shoot();
    // Names that appear after the folder was read are never replaced.
    put(dir, "DSC00022.JPG");
    shoot();
    shoot();
    EXPECT_EQ(savedNames(),
              (std::vector<std::string>{"DSC00021.JPG", "DSC00023.JPG", "DSC00024.JPG"}));
    EXPECT_EQ(readText(dir.filePath("DSC00022.JPG").toStdString()), "mine");

    // Another folder with lower numbers: the camera counts on from its own.
    QTemporaryDir lower;
    put(lower, "DSC00005.JPG");
    ASSERT_EQ(SetSaveInfo(handle, lower.path().toStdString().c_str(), "", -1), 0);
    shoot();
    // One with higher numbers: on from those.
    QTemporaryDir higher;
    put(higher, "DSC00100.JPG");
    ASSERT_EQ(SetSaveInfo(handle, higher.path().toStdString().c_str(), "", -1), 0);
    shoot();
    // The same folder given again is read again.
    put(higher, "DSC00500.JPG");
    ASSERT_EQ(SetSaveInfo(handle, higher.path().toStdString().c_str(), "", -1), 0);
    shoot();
    EXPECT_EQ(savedNames(3),
              (std::vector<std::string>{"DSC00025.JPG", "DSC00101.JPG", "DSC00501.JPG"}));
}

TEST_F(Pictures, ANameTakenWhileThePictureIsBeingWrittenGivesItTheNextNumber) {
    // With a one-second write delay the name is picked at the shot, but the file appears only
    // after time advances by the delay.
    sim::Timings timings = sim::Timings::instant();
    timings.pictureWriteSeconds = 1;
    sim::setTimings(timings);
    shoot(); // named DSC00001 now, written a second later
    std::ofstream(dir.filePath("DSC00001.JPG").toStdString()) << "mine";
    // Advancing time lets the pending write happen, and waitForNotifications lets its callbacks
    // arrive.
    time += 1;
    sim::waitForNotifications();
    shoot();
    time += 1;
    sim::waitForNotifications();
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"DSC00002.JPG", "DSC00003.JPG"}));
    EXPECT_EQ(readText(dir.filePath("DSC00001.JPG").toStdString()), "mine");
    const auto card = sim::cardContents();
    ASSERT_FALSE(card.empty());
    ASSERT_GE(card.back().files.size(), 2u);
    // The card's second-to-last entry, and the download notices, carry the final name DSC00002,
    // not the one first picked.
    EXPECT_EQ(card.back().files[card.back().files.size() - 2], "DSC00002.JPG");
    sim::waitForNotifications();
    std::vector<std::string> downloads;
    for (const Event& e : rec.events()) {
        if (e.kind == "download") {
            downloads.push_back(fs::path(e.text).filename().string());
        }
    }
    EXPECT_EQ(downloads, (std::vector<std::string>{"DSC00002.JPG", "DSC00003.JPG"}));
}

// --- a picture the folder does not take --------------------------------------------

// Kept on the card and reported with the reason the host gave: a folder
// that refuses this process's writes is not reported as full, nor a folder
// that is gone. The kernel's own folder refuses new files even to an
// administrator; the other reasons are the host's answers to the write.
TEST_F(Pictures, APictureTheFolderDoesNotTakeIsReportedWithItsReason) {
    const std::string folder = dir.path().toStdString();
    // A plain file named "file" lets one case give a file where a folder is expected.
    ASSERT_TRUE(std::ofstream(dir.filePath("file").toStdString()).good());
    struct Case {
        const char* what;
        std::string folder;
        int writeError; // the host's answer to the write (0: the folder's own)
        std::uint32_t error;
    } cases[] = {
        {"a folder that refuses writes", "/sys", 0, CrError_File_PermissionDenied},
        {"a folder that is not there", dir.filePath("gone/none").toStdString(), 0,
         CrError_File_DirectoryNotFound},
        {"a file where the folder was", dir.filePath("file").toStdString(), 0,
         CrError_File_DirectoryNotFound},
        {"a full disk", folder, ENOSPC, CrError_File_StorageFull},
        {"a full quota", folder, EDQUOT, CrError_File_StorageFull},
        {"no permission", folder, EACCES, CrError_File_PermissionDenied},
        {"not permitted", folder, EPERM, CrError_File_PermissionDenied},
        {"a read-only disk", folder, EROFS, CrError_File_PermissionDenied},
        {"a folder removed", folder, ENOENT, CrError_File_DirectoryNotFound},
        {"an input/output error", folder, EIO, CrError_File_CannotWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec.clear();
        const std::size_t before = sim::savedPictures().size();
        // The override redirects this shot. failPictureWrites makes the host's next picture write
        // fail with the given errno, once.
        sim::setCaptureFolderOverride(c.folder);
        if (c.writeError != 0) {
            sim::failPictureWrites(c.writeError, 1);
        }
        shoot();
        const auto pictures = sim::savedPictures();
        ASSERT_EQ(pictures.size(), before + 1);
        // The picture is still counted, but with an empty path. Exactly one error event with the
        // mapped code must arrive, with no download and no JPG left in the folder.
        EXPECT_TRUE(pictures.back().path.empty());
        sim::waitForNotifications();
        std::vector<std::uint32_t> errors;
        for (const Event& e : rec.events()) {
            if (e.kind == "error") {
                errors.push_back(e.a);
            }
        }
        EXPECT_EQ(errors, std::vector<std::uint32_t>{c.error});
        EXPECT_EQ(rec.count("download"), 0);
        EXPECT_TRUE(QDir(QString::fromStdString(c.folder)).entryList({"*.JPG"}).isEmpty());
    }
    // Stored again once the folder takes it: each injected failure was
    // for one picture.
    rec.clear();
    // Back to the real folder: this shot must be stored. That shows each injected failure applied
    // to one picture only.
    sim::setCaptureFolderOverride(folder);
    shoot();
    EXPECT_FALSE(sim::savedPictures().back().path.empty());
    sim::waitForNotifications();
    EXPECT_EQ(rec.count("download"), 1);
    EXPECT_EQ(rec.count("error"), 0);
}

} // namespace
