// Console content transfer in scripted sessions against the simulator: the
// listing, the download menu and the files written into the working folder.
#include "ConsoleSession.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace console_test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Builds count file names from first up to first + count - 1, each as prefix, the number padded to
// five digits and ending; names("DSC", 4, 3, ".JPG") gives DSC00004.JPG, DSC00005.JPG and
// DSC00006.JPG. A name longer than 63 characters is cut off by snprintf.
std::vector<std::string> names(const std::string& prefix, int first, int count,
                               const std::string& ending) {
    std::vector<std::string> files;
    for (int i = first; i < first + count; ++i) {
        char name[64];
        // %05d pads to at least five digits, so numbers up to 99999 keep the card's usual fixed
        // width.
        std::snprintf(name, sizeof name, "%s%05d%s", prefix.c_str(), i, ending.c_str());
        files.emplace_back(name);
    }
    return files;
}

// Fixture whose transfer() runs the device's transferContents dialogue through run with the given
// answer lines and returns the text run hands back.
class ConsoleTransfer : public ConsoleSession {
protected:
    std::string transfer(const std::string& answers) {
        return run(answers, [](cli::CameraDevice& d) { d.transferContents(); });
    }
};

// Two folders with 3 and 250 records are numbered as one run from 1 to 253; the answer 254 is one
// past the last number, so nothing is downloaded.
TEST_F(ConsoleTransfer, TwoFoldersAreListedAndNumberedAcrossBoth) {
    sim::setCardContents(
        {{"20240501", names("DSC", 1, 3, ".JPG")}, {"20240502", names("DSC", 4, 250, ".ARW")}});
    connectCamera();
    const std::string text = transfer("254\n");

    // The counts come first, then progress lines every 100 records of a folder: 250 records give
    // "100/250" and "200/250", and the first folder's 3 records give none.
    EXPECT_THAT(text, StartsWith("NumOfFolder [2]\n(1/2) NumOfContents [3]\n"
                                 "(2/2) NumOfContents [250]\n  ... 100/250\n  ... 200/250\n"
                                 "===== "));
    // Exactly the two progress lines of the second folder, none for the first.
    EXPECT_EQ(occurrences(text, "  ... "), 2);
    EXPECT_THAT(text, HasSubstr("  1 : 20240501 (0x"));
    EXPECT_THAT(text, HasSubstr(") , contents[3] ===== \n"));
    EXPECT_THAT(text, HasSubstr("  2 : 20240502 (0x"));
    EXPECT_THAT(text, HasSubstr(") , contents[250] ===== \n"));
    // Record numbers do not restart per folder: 4 is the first record of the second folder,
    // DSC00004.
    EXPECT_THAT(text, HasSubstr("    1 : (0x"));
    EXPECT_THAT(text, HasSubstr("), DSC00001.JPG\n"));
    EXPECT_THAT(text, HasSubstr("    4 : (0x"));
    EXPECT_THAT(text, HasSubstr("  253 : (0x"));
    EXPECT_THAT(text, HasSubstr("), DSC00253.ARW\n"));
    EXPECT_THAT(text, Not(HasSubstr("  254 : (0x")));
    // The out-of-range answer cancels, and the dialogue ends right after the prompt.
    EXPECT_THAT(text, EndsWith("\nSelect the number of the contents you want to download :\n"
                               "(Returns to the previous menu for invalid numbers)\n\n\n"
                               "input> Input cancelled.\n"));

    // The device keeps the listing after the dialogue: folders in card order and all records in
    // one flat list, so index 252 is record 253.
    ASSERT_EQ(device->folderList.size(), 2u);
    EXPECT_EQ(device->folderList[0]->name(), "20240501");
    EXPECT_EQ(device->folderList[0]->contentCount, 3);
    EXPECT_EQ(device->folderList[1]->contentCount, 250);
    ASSERT_EQ(device->contentsList.size(), 253u);
    EXPECT_STREQ(device->contentsList[252]->fileName, "DSC00253.ARW");
    // Each record keeps the handle of the folder it was listed under.
    EXPECT_EQ(device->contentsList[0]->parentFolderHandle, device->folderList[0]->folder->handle);

    // Every list the library handed out was given back.
    EXPECT_EQ(callCount("ReleaseDeviceProperties"), 1);
    // One folder list, one handle list per folder (two) and one detail read per record (3 + 250 =
    // 253); nothing is pulled because nothing was picked.
    EXPECT_EQ(callCount("ReleaseDateFolderList"), 1);
    EXPECT_EQ(callCount("ReleaseContentsHandleList"), 2);
    EXPECT_EQ(callCount("GetContentsDetailInfo"), 253);
    EXPECT_EQ(callCount("PullContentsFile"), 0);
}

// The exact line formats, built from the device's own handles so the hexadecimal parts match
// whatever the simulator gave out.
TEST_F(ConsoleTransfer, ListingLinesFollowTheirFormatsEachRecordUnderItsFolder) {
    sim::setCardContents({{"100MSDCF", {"A.JPG", "B.JPG"}}, {"101MSDCF", {"C.JPG"}}});
    connectCamera();
    // The answer 0 is not a record number, so the dialogue ends after the listing.
    const std::string text = transfer("0\n");
    ASSERT_EQ(device->folderList.size(), 2u);
    ASSERT_EQ(device->contentsList.size(), 3u);
    const auto folder = [&](std::size_t i) { return device->folderList[i]->folder->handle; };
    const auto record = [&](std::size_t i) { return device->contentsList[i]->handle; };
    // Folder and record numbers are right-aligned in three columns, handles in eight upper-case
    // hex digits; record lines are indented two spaces and follow their folder line, and a blank
    // line comes before the prompt.
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "===== %3d : 100MSDCF (0x%08X) , contents[2] ===== \n"
                  "  %3d : (0x%08X), A.JPG\n"
                  "  %3d : (0x%08X), B.JPG\n"
                  "===== %3d : 101MSDCF (0x%08X) , contents[1] ===== \n"
                  "  %3d : (0x%08X), C.JPG\n"
                  "\nSelect the number",
                  1, folder(0), 1, record(0), 2, record(1), 2, folder(1), 3, record(2));
    EXPECT_THAT(text, HasSubstr(expected));
}

// Names from the card are printed with control characters escaped, so a name cannot clear the
// screen or forge listing lines.
TEST_F(ConsoleTransfer, ControlCharactersInNamesArePrintedEscaped) {
    // The folder name holds a newline followed by text shaped like a folder line; unescaped, it
    // would print as a second folder.
    sim::setCardContents(
        {{"2024\n===== 9 : FORGED",
          {"A\x1b[2JB.JPG", "C\tD\x7f\rE.JPG", "F\xc2\x9bG.JPG", "Caf\xc3\xa9.JPG"}}});
    connectCamera();
    // Picks record 1 and downloads its original, so the file's download notice with its escaped
    // name is printed as well.
    const std::string text = transfer("1\n1\n-1\n0\n");
    // The newline is printed as backslash and n, keeping the forged text on the real folder line.
    EXPECT_THAT(text, HasSubstr(" : 2024\\n===== 9 : FORGED (0x"));
    // The escape character is printed as \x1b.
    EXPECT_THAT(text, HasSubstr("), A\\x1b[2JB.JPG\n"));
    // Tab and carriage return use their short escapes, DEL its hex form.
    EXPECT_THAT(text, HasSubstr("), C\\tD\\x7f\\rE.JPG\n"));
    EXPECT_THAT(text, HasSubstr("), F\\u009bG.JPG\n"));
    EXPECT_THAT(text, HasSubstr("), Caf\xc3\xa9.JPG\n")); // other characters as they are
    // The downloaded file's notices too.
    EXPECT_THAT(text, HasSubstr("A\\x1b[2JB.JPG\n"));
    // Scans the whole text: no byte below 0x20 may remain except newline; the loop stops at the
    // first offender so it is reported once.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || c == '\n') << "control character " << int(byte);
        if (byte < 0x20 && c != '\n') {
            break;
        }
    }
    // The raw bytes of the UTF-8 control character appear nowhere in the text.
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    // Only the real folder line starts a line with "=====".
    EXPECT_EQ(occurrences(text, "\n===== "), 1); // one folder line

    // A picture's download notice names its file in the save folder.
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.onDownloadComplete("/saved\n/A\x1b.JPG"); }),
              "Complete download. File: /saved\\n/A\\x1b.JPG\n");
}

// The size menu offers a reduced size only for the picture; each download is followed by a
// two-second pause and the menu again.
TEST_F(ConsoleTransfer, DownloadsOriginalThumbnailAndReduced) {
    sim::setCardContents({{"20240501", {"DSC00001.ARW", "MOV00002.MP4"}}});
    connectCamera();
    // Time on the fixture's clock, against which the journal's call times are measured below.
    const double start = clock.now();
    // Answers: 1 picks the picture, then 1, 2 and 3 pull its original, thumbnail and reduced size,
    // -1 cancels; 2 picks the movie, 3 pulls its reduced size, 9 is out of range; 0 ends at the
    // listing prompt.
    const std::string text = transfer("1\n1\n2\n3\n-1\n2\n3\n9\n0\n");

    char selected[64];
    std::snprintf(selected, sizeof selected, "Selected (0x%04X) ... \n",
                  device->contentsList.at(0)->handle);
    const std::string menuWithReduced =
        std::string(selected) +
        "Select the number of the content size you want to download :\n[-1] Cancel input\n"
        "[1] Original\n[2] Thumbnail\n[3] 2M\ninput> ";
    // Four picture menus: one on choosing it, then one after each of its three downloads.
    EXPECT_EQ(occurrences(text, menuWithReduced), 4);
    // The movie offers no reduced size, yet 3 still pulls one.
    std::snprintf(selected, sizeof selected, "Selected (0x%04X) ... \n",
                  device->contentsList.at(1)->handle);
    const std::string menuWithoutReduced =
        std::string(selected) +
        "Select the number of the content size you want to download :\n[-1] Cancel input\n"
        "[1] Original\n[2] Thumbnail\ninput> ";
    // Two movie menus: on choosing it and after its one download.
    EXPECT_EQ(occurrences(text, menuWithoutReduced), 2);
    // "[3] 2M" appears only in the picture's four menus.
    EXPECT_EQ(occurrences(text, "[3] 2M\n"), 4);
    // Three cancellations: -1 at the picture's size menu, 9 at the movie's and 0 at the listing
    // prompt.
    EXPECT_EQ(occurrences(text, "Input cancelled.\n"), 3);
    // The thumbnail is written as Thumbnail.JPG in the working folder, and its path is printed.
    EXPECT_THAT(text, HasSubstr(folder_ + "/Thumbnail.JPG\n"));

    // Arguments of each pull, in the order the journal recorded them.
    std::vector<std::string> pulls;
    for (const auto& entry : sim::journal()) {
        if (entry.call == "PullContentsFile") {
            pulls.push_back(entry.args);
        }
    }
    ASSERT_EQ(pulls.size(), 3u);
    // Original and reduced of the picture, then the reduced movie.
    const auto pulled = [](const std::string& args, std::uint32_t content, int size) {
        // A pull matches when its arguments start with the content handle and the size number;
        // rfind at position 0 is a prefix test.
        char expected[64];
        std::snprintf(expected, sizeof expected, "content=0x%x size=%d ", content, size);
        return args.rfind(expected, 0) == 0;
    };
    // Size 0 is the picture's original.
    EXPECT_TRUE(pulled(pulls[0], device->contentsList.at(0)->handle, 0)) << pulls[0];
    // Two seconds after each download, the size menu comes again.
    std::vector<double> times;
    // Call times of the three pulls and the thumbnail fetch, taken from the start of the dialogue.
    for (const auto& entry : sim::journal()) {
        if (entry.call == "PullContentsFile" || entry.call == "GetContentsThumbnailImage") {
            times.push_back(entry.time - start);
        }
    }
    // Downloads come at 0, 2, 4 and 6 s: each waits out the two-second pause after the one before.
    EXPECT_EQ(times, (std::vector<double>{0, 2, 4, 6}));
    // The fourth download's pause ends at 6 + 2 = 8 s.
    EXPECT_EQ(clock.now() - start, 8);
    // Size 1 is the reduced size, for the picture and for the movie alike.
    EXPECT_TRUE(pulled(pulls[1], device->contentsList.at(0)->handle, 1)) << pulls[1];
    EXPECT_TRUE(pulled(pulls[2], device->contentsList.at(1)->handle, 1)) << pulls[2];
    EXPECT_EQ(callCount("GetContentsThumbnailImage"), 1);

    // The thumbnail file must begin with FF D8, the JPEG start-of-image marker.
    std::ifstream thumbnail(folder_ + "/Thumbnail.JPG", std::ios::binary);
    ASSERT_TRUE(thumbnail.is_open());
    const std::string bytes((std::istreambuf_iterator<char>(thumbnail)),
                            std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    // The pulled files arrived in the save folder.
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/DSC00001.ARW"));
}

// A failed pull and a failed thumbnail fetch each print an error and the size menu comes back.
TEST_F(ConsoleTransfer, DownloadErrorsAreReportedAndTheDialogueGoesOn) {
    sim::setCardContents({{"20240501", {"DSC00001.JPG"}}});
    connectCamera();
    // Each of the two calls fails only once.
    sim::failCall("PullContentsFile", SCRSDK::CrError_Contents_Failed, 1);
    sim::failCall("GetContentsThumbnailImage", SCRSDK::CrError_Memory_Insufficient, 1);
    // Answers: pick record 1, try the original, try the thumbnail, cancel with -1, leave with 0.
    const std::string text = transfer("1\n1\n2\n-1\n0\n");
    char handle[32];
    // Error lines name the record's handle in lower-case hexadecimal.
    std::snprintf(handle, sizeof handle, ", handle=%x\n", device->contentsList.at(0)->handle);
    // Two failures, each naming the handle once.
    EXPECT_EQ(occurrences(text, handle), 2);
    // Each error line is followed by a line naming the camera's model.
    EXPECT_EQ(occurrences(text, "\nKV-100 ("), 2);
    // The failed thumbnail fetch leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/Thumbnail.JPG"));
    EXPECT_THAT(text, EndsWith("input> Input cancelled.\n"));
}

// With no folders on the card the dialogue prints one line, asks nothing and keeps no listing.
TEST_F(ConsoleTransfer, EmptyCard) {
    sim::setCardContents({});
    connectCamera();
    EXPECT_EQ(transfer("1\n"), "No images in memory card.\n");
    EXPECT_TRUE(device->folderList.empty());
}

// With property 0x726 at 0, or with the property read failing, the dialogue refuses with the same
// single line before any listing.
TEST_F(ConsoleTransfer, ContentsListDisabled) {
    connectCamera();
    sim::setPropertyValue(0x726, 0);
    EXPECT_EQ(transfer("1\n"),
              "GetContentsListEnableStatus is Disable. Do it after it becomes Enable.\n");
    sim::setPropertyValue(0x726, 1);
    // A failed read counts as disabled even though the property is now 1.
    sim::failCall("GetSelectDeviceProperties", SCRSDK::CrError_Generic, 1);
    EXPECT_EQ(transfer("1\n"),
              "GetContentsListEnableStatus is Disable. Do it after it becomes Enable.\n");
}

// Each failing listing call ends the operation with what was printed so far and keeps no partial
// list.
TEST_F(ConsoleTransfer, ListingFailures) {
    sim::setCardContents(
        {{"20240501", names("DSC", 1, 3, ".JPG")}, {"20240502", names("DSC", 4, 3, ".JPG")}});
    connectCamera();
    // A failing folder list ends the operation before any count is printed.
    sim::failCall("GetDateFolderList", SCRSDK::CrError_Generic, 1);
    EXPECT_EQ(transfer("1\n"), "Failed SDK::GetContentsList()\n");

    // A failing detail read ends the operation without the listing.
    sim::failCall("GetContentsDetailInfo", SCRSDK::CrError_Contents_Failed, 1);
    // The first detail read, in the first folder, fails: the counts up to that folder are printed
    // and then nothing more.
    EXPECT_EQ(transfer("1\n"), "NumOfFolder [2]\n(1/2) NumOfContents [3]\n");
    EXPECT_TRUE(device->contentsList.empty());

    // Clears the journal so the release count below covers only the next run.
    sim::clearJournal();
    // The first handle list fails: only the folder count is printed, and the folder list is still
    // released once.
    sim::failCall("GetContentsHandleList", SCRSDK::CrError_Generic, 1);
    EXPECT_EQ(transfer("1\n"), "NumOfFolder [2]\n");
    EXPECT_EQ(callCount("ReleaseDateFolderList"), 1);

    // A new listing replaces the last one.
    transfer("0\n");
    // With the one-time failures used up, a full listing gives both folders and all 3 + 3 records.
    EXPECT_EQ(device->folderList.size(), 2u);
    EXPECT_EQ(device->contentsList.size(), 6u);
    // A second listing replaces the first: still 6 records, not 12.
    transfer("0\n");
    EXPECT_EQ(device->contentsList.size(), 6u);
}

// The end of input, or an answer that is not a usable number, ends the dialogue with "Input
// cancelled." at whichever prompt it reaches.
TEST_F(ConsoleTransfer, InputEndingAtEitherPromptEndsTheDialogue) {
    sim::setCardContents({{"20240501", {"DSC00001.JPG"}}});
    connectCamera();
    // Input ends at the listing prompt.
    EXPECT_THAT(transfer(""), EndsWith("input> Input cancelled.\n"));
    // Input ends at the size menu, after record 1 was picked.
    EXPECT_THAT(transfer("1\n"), EndsWith("[3] 2M\ninput> Input cancelled.\n"));
    // Input ends at the size menu that follows the thumbnail download.
    EXPECT_THAT(transfer("1\n2\n"), EndsWith("[3] 2M\ninput> Input cancelled.\n"));
    EXPECT_THAT(transfer("abc\n"), EndsWith("input> Input cancelled.\n"));
    // A number too long for any integer type.
    EXPECT_THAT(transfer("99999999999999999999999\n"), EndsWith("input> Input cancelled.\n"));
    // 4294967297 is 2^32 + 1, just past the 32-bit range.
    EXPECT_THAT(transfer("4294967297\n"), EndsWith("input> Input cancelled.\n"));
}

// The camera goes during the two seconds after a download: the dialogue ends
// there, without another menu.
TEST_F(ConsoleTransfer, DisconnectionAfterADownloadEndsTheDialogue) {
    sim::setCardContents({{"20240501", {"DSC00001.JPG"}}});
    connectCamera();
    // Pauses go through this hook; on the two-second pause after a download the camera drops and
    // its notices are delivered, so the device is disconnected when the pause ends.
    pauses.hook = [](double seconds) {
        if (seconds == 2.0) {
            sim::dropConnection();
            sim::waitForNotifications();
        }
    };
    // Four answers are given, but after the first download the dialogue must read no more of them.
    const std::string text = withoutNotices(transfer("1\n1\n1\n1\n"));
    // Cleared so that later pauses do not drop the camera.
    pauses.hook = nullptr;
    EXPECT_EQ(occurrences(text, "Select the number of the contents"), 1);
    EXPECT_EQ(occurrences(text, "Selected (0x"), 1);
    EXPECT_THAT(text, Not(HasSubstr("Input cancelled.")));
    // Only the first download took place.
    EXPECT_EQ(callCount("PullContentsFile"), 1);
}

// The camera goes while the user is choosing: the answer given afterwards is
// not acted on, and nothing says "cancelled".
TEST_F(ConsoleTransfer, DisconnectionWhileAnAnswerIsAwaitedEndsTheDialogue) {
    sim::setCardContents({{"20240501", {"DSC00001.JPG"}}});
    connectCamera();
    const auto drop = [] {
        sim::dropConnection();
        sim::waitForNotifications();
    };
    // One scripted session with the camera dropped before a given answer line is read.
    struct Case {
        const char* answers;
        long dropBefore; // the answer line read after the camera went
        // How many size menus the session shows.
        int sizeMenus;
    };
    // Drop before the size answer (one size menu shown), before the answer 0, and before the
    // answer 1 at the listing prompt.
    for (const Case& c : {Case{"1\n1\n", 1, 1}, Case{"0\n", 0, 0}, Case{"1\n", 0, 0}}) {
        // Each case starts from a fresh simulator and connects again, since the previous case
        // dropped the camera.
        sim::reset();
        sim::setTimings(sim::Timings::instant());
        sim::setTimeSource([this] { return clock.now(); });
        sim::setPropertyNotifications(false);
        sim::setCardContents({{"20240501", {"DSC00001.JPG"}}});
        ASSERT_TRUE(SCRSDK::Init());
        connectCamera();
        // Gives the answers in turn and calls drop before reading line dropBefore, counting from
        // 0.
        ActingInput answers(c.answers, c.dropBefore, drop);
        const std::string text = run(answers, [](cli::CameraDevice& d) { d.transferContents(); });
        EXPECT_EQ(occurrences(text, "Select the number of the contents"), 1) << c.answers;
        EXPECT_EQ(occurrences(text, "Selected (0x"), c.sizeMenus) << c.answers;
        EXPECT_THAT(text, Not(HasSubstr("Input cancelled."))) << c.answers;
        // The answer read after the drop is never acted on, so nothing is pulled.
        EXPECT_EQ(callCount("PullContentsFile"), 0) << c.answers;
    }
}

// A camera already gone when the dialogue starts: no listing prompt and no cancellation.
TEST_F(ConsoleTransfer, DisconnectionBeforeTheDialogueEndsIt) {
    sim::setCardContents({{"20240501", {"DSC00001.JPG"}}});
    connectCamera();
    sim::dropConnection();
    sim::waitForNotifications();
    // The disconnection is complete before the dialogue is asked for.
    ASSERT_FALSE(device->isConnected());
    const std::string text = transfer("1\n1\n");
    EXPECT_THAT(text, Not(HasSubstr("Select the number")));
    EXPECT_THAT(text, Not(HasSubstr("Input cancelled.")));
}

} // namespace
} // namespace console_test
