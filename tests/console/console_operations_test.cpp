// Console camera operations in scripted sessions against the simulator.
#include "ConsoleSession.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace console_test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

class ConsoleOperations : public ConsoleSession {
protected:
    // The base setup runs first and the camera is connected afterwards, so every test in this
    // fixture starts with a connected simulated device whose journal records only what the test
    // does next.
    void SetUp() override {
        ConsoleSession::SetUp();
        connectCamera();
    }
};

// --- shooting -----------------------------------------------------------------------

TEST_F(ConsoleOperations, PressHalfwayWritesTwoThenOneASecondApart) {
    // Only the y/n question is asked, so the single "y" line is the whole script; the expected
    // text shows the down and up messages printed in that order.
    const std::string text = run("y\n", [](cli::CameraDevice& d) { d.pressHalfway(); });
    EXPECT_EQ(text, "Is the focus mode set to AF? (y/n): S1 shooting...\n"
                    "Shutter Halfpress down\nShutter Halfpress up\n");
    const auto writes = propertyWrites();
    // Exactly two writes to code 0x1: value 2 for the half press and then value 1 for its release;
    // only the first write's type is pinned, as 0x0002.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].code, 0x1u);
    EXPECT_EQ(writes[0].value, 2u);
    EXPECT_EQ(writes[0].type, 0x0002u);
    EXPECT_EQ(writes[1].code, 0x1u);
    EXPECT_EQ(writes[1].value, 1u);
    // Times come from the test clock, so the one-second pause between the two writes can be
    // compared exactly.
    EXPECT_DOUBLE_EQ(writes[1].time - writes[0].time, 1.0);

    // Only a lowercase "y" goes ahead: "n", an uppercase "Y" and an input that has already ended
    // all print the AF advice and write nothing, and the journal is cleared first so each answer
    // is judged on its own.
    for (const char* answer : {"n\n", "Y\n", ""}) {
        sim::clearJournal();
        EXPECT_EQ(run(answer, [](cli::CameraDevice& d) { d.pressHalfway(); }),
                  "Is the focus mode set to AF? (y/n): Set the focus mode to AF\n");
        EXPECT_TRUE(propertyWrites().empty());
    }
}

TEST_F(ConsoleOperations, FocusAndShootPausesBetweenSteps) {
    // The start time is read before the run, so every later time below is an offset from the
    // moment the operation began.
    const double start = clock.now();
    const std::string text =
        withoutNotices(run("y\n", [](cli::CameraDevice& d) { d.focusAndShoot(); }));
    EXPECT_EQ(text, "Is the focus mode set to AF? (y/n): S1 shooting...\nShutter Halfpress down\n"
                    "Shutter down\nShutter up\nShutter Halfpress up\n");
    // Only code 0x1 writes are taken here, and they are set against the two shutter commands,
    // which go out between them.
    const auto writes = propertyWrites(0x1);
    const auto sent = commands();
    ASSERT_EQ(writes.size(), 2u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(writes[0].value, 2u);
    EXPECT_DOUBLE_EQ(writes[0].time, start);
    EXPECT_EQ(sent[0].command, 0u);
    EXPECT_EQ(sent[0].parameter, 1u);
    // Worked timeline: half press at 0, shutter down at 0.5, shutter up 0.035 later at 0.535, and
    // the half press released one second after that at 1.535; the sums are not exact in binary
    // floating point, hence the near comparisons.
    EXPECT_DOUBLE_EQ(sent[0].time - start, 0.5);
    EXPECT_EQ(sent[1].parameter, 0u);
    EXPECT_NEAR(sent[1].time - start, 0.535, 1e-9);
    EXPECT_EQ(writes[1].value, 1u);
    EXPECT_NEAR(writes[1].time - start, 1.535, 1e-9);
}

TEST_F(ConsoleOperations, ContinuousShootingSetsPriorityKeyAndDriveMode) {
    // captureContinuous asks nothing, so every run of it is given an empty input.
    const auto shoot = [](cli::CameraDevice& d) { d.captureContinuous(); };
    EXPECT_EQ(withoutNotices(run("", shoot)),
              "Capture image...\nContinuous Shooting\n"
              "Priority Key setting SUCCESS\nStill Capture Mode setting SUCCESS\n"
              "Shutter down\nShutter up\n");
    // Two writes in a fixed order: 0x11A set to 2 with type 0x2003, then 0x10E set to 0x10001; the
    // two shutter commands only follow the second write.
    auto writes = propertyWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].code, 0x11Au);
    EXPECT_EQ(writes[0].value, 2u);
    EXPECT_EQ(writes[0].type, 0x2003u);
    EXPECT_EQ(writes[1].code, 0x10Eu);
    EXPECT_EQ(writes[1].value, 0x10001u);
    // A second after the drive mode the shutter goes down, half a second later up.
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].parameter, 1u);
    // The shutter goes down exactly one second after the second write and comes up half a second
    // after going down.
    EXPECT_DOUBLE_EQ(sent[0].time - writes[1].time, 1.0);
    EXPECT_EQ(sent[1].parameter, 0u);
    EXPECT_DOUBLE_EQ(sent[1].time - sent[0].time, 0.5);

    sim::clearJournal();
    // When the first write is refused it still shows up in the journal as one write, but the
    // operation prints FAILED and stops before the second write and before any command.
    sim::failPropertyWrite(0x11A, SCRSDK::CrError_Adaptor_InvalidProperty, 1);
    EXPECT_EQ(run("", shoot),
              "Capture image...\nContinuous Shooting\nPriority Key setting FAILED\n");
    EXPECT_EQ(propertyWrites().size(), 1u);
    EXPECT_TRUE(commands().empty());

    sim::clearJournal();
    // A refusal of the second write also ends the operation with its FAILED line and no shutter
    // command.
    sim::failPropertyWrite(0x10E, SCRSDK::CrError_Adaptor_InvalidProperty, 1);
    EXPECT_THAT(run("", shoot), EndsWith("Still Capture Mode setting FAILED\n"));
    EXPECT_TRUE(commands().empty());
}

TEST_F(ConsoleOperations, NearFarModeAndCardStorage) {
    // enableNearFarMode makes two writes; only the second, 0x11F set to 1 with type 0x2003, is
    // pinned here.
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.enableNearFarMode(); }),
              "Manual Focus\nPriority Key setting SUCCESS\nNear Far Mode setting SUCCESS\n");
    auto writes = propertyWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].code, 0x11Fu);
    EXPECT_EQ(writes[1].value, 1u);
    EXPECT_EQ(writes[1].type, 0x2003u);

    // The journal is not cleared before this run because only its printed text is compared.
    sim::failPropertyWrite(0x11F, SCRSDK::CrError_Adaptor_InvalidProperty, 1);
    EXPECT_THAT(run("", [](cli::CameraDevice& d) { d.enableNearFarMode(); }),
                EndsWith("Near Far Mode setting FAILED\n"));

    sim::clearJournal();
    // The journal is cleared first so the single expected write, 0x119 set to 2 with type 0x2003,
    // belongs to storeOnCard alone.
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.storeOnCard(); }),
              "Store on Card\nMemory Card setting SUCCESS\n");
    writes = propertyWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].code, 0x119u);
    EXPECT_EQ(writes[0].value, 2u);
    EXPECT_EQ(writes[0].type, 0x2003u);

    sim::failPropertyWrite(0x119, SCRSDK::CrError_Adaptor_InvalidProperty, 1);
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.storeOnCard(); }),
              "Store on Card\nMemory Card setting FAILED34561\n");
}

// --- live view to a file --------------------------------------------------------------

TEST_F(ConsoleOperations, LiveViewFrameIsSavedWhateverTheDirectoryLength) {
    // Directory components of 40 characters are added until the path is at least 320 characters
    // long; each one adds 41 with its separator, so a 60-character folder_ grows to 101, 142, 183,
    // 224, 265, 306 and stops at 347.
    std::filesystem::path directory = folder_;
    while (directory.string().size() < 320) {
        directory /= std::string(40, 'd');
    }
    std::filesystem::create_directories(directory);
    WorkingDirectory inside(directory);
    // The expected path is built from the current directory as reported once inside, so it matches
    // whatever form the system gives for that long path.
    const std::string directoryText = std::filesystem::current_path().string();

    const std::string text = run("", [](cli::CameraDevice& d) { d.saveLiveViewImage(); });
    // The frame always goes to the fixed name LiveView000000.JPG in the current directory.
    const std::string path = directoryText + "/LiveView000000.JPG";
    EXPECT_EQ(text, "GetLiveView...\n" + path + "\nGetLiveView SUCCESS\n");
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.is_open());
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // At least four bytes are required before the first two are checked against the JPEG
    // start-of-image marker FF D8.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    // Nothing else is written into the directory.
    int entries = 0;
    // The directory was created empty by this test, so a count of exactly one means the frame is
    // its only entry.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(ConsoleOperations, LiveViewFrameThatCannotBeSavedStillSucceeds) {
    // A folder where the file should go: the path is printed, nothing saved.
    std::filesystem::create_directory(folder_ + "/LiveView000000.JPG");
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.saveLiveViewImage(); }),
              "GetLiveView...\n" + folder_ + "/LiveView000000.JPG\nGetLiveView SUCCESS\n");

    // A working directory that was removed: no path at all.
    const std::string gone = folder_ + "/gone";
    std::filesystem::create_directory(gone);
    WorkingDirectory inside(gone);
    // The directory is removed while it is still the current one, so the current path cannot be
    // read and no path line is printed at all.
    std::filesystem::remove(gone);
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.saveLiveViewImage(); }),
              "GetLiveView...\nGetLiveView SUCCESS\n");
}

TEST_F(ConsoleOperations, LiveViewFrameFailures) {
    struct Case {
        const char* call;
        SCRSDK::CrError code;
        const char* text;
    };
    // Each case fails one named call and gives the text expected for it; a generic error from
    // GetLiveViewImage prints nothing after the opening line.
    const std::vector<Case> cases = {
        {"GetLiveViewProperties", SCRSDK::CrError_Generic, "GetLiveView...\nGetLiveView FAILED\n"},
        {"GetLiveViewImageInfo", SCRSDK::CrError_Generic, "GetLiveView...\nGetLiveView FAILED\n"},
        {"GetLiveViewImage", SCRSDK::CrError_Memory_Insufficient,
         "GetLiveView...\nWarning. GetLiveView Memory insufficient\n"},
        {"GetLiveViewImage", 0x20017, "GetLiveView...\nWarning. GetLiveView Frame NotUpdate\n"},
        {"GetLiveViewImage", SCRSDK::CrError_Generic, "GetLiveView...\n"},
    };
    for (const auto& c : cases) {
        sim::failCall(c.call, c.code, 1);
        EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.saveLiveViewImage(); }), c.text) << c.call;
    }
    // None of the failing runs leaves a frame file behind in folder_.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/LiveView000000.JPG"));
}

// --- focus frame --------------------------------------------------------------------

TEST_F(ConsoleOperations, FocusFramesArePrintedOneLinePerRecord) {
    const std::string text = run("", [](cli::CameraDevice& d) { d.printFocusFrames(); });
    ASSERT_FALSE(text.empty());
    // Every output line must be either "nothing" or one full record, with signed numbers allowed
    // in each field.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_THAT(line,
                    MatchesRegex("  FocusFrameInfo (nothing|no\\[[0-9]+\\] pri\\[-?[0-9]+\\] "
                                 "w\\[-?[0-9]+\\] h\\[-?[0-9]+\\] Deno\\[-?[0-9]+--?[0-9]+\\] "
                                 "Nume\\[-?[0-9]+--?[0-9]+\\])"));
    }
    // The live view properties are released exactly once per printing.
    EXPECT_EQ(callCount("ReleaseLiveViewProperties"), 1);

    // The camera places its one frame at the AF area position (x over 640,
    // y over 480, 60 x 45): every field comes from its own offset.
    sim::setPropertyValue(0x121, (100u << 16) | 50u);
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.printFocusFrames(); }),
              "  FocusFrameInfo no[1] pri[1] w[60] h[45] Deno[640-480] Nume[100-50]\n");

    // When the property read fails, only the error line is printed.
    sim::failCall("GetSelectLiveViewProperties", SCRSDK::CrError_Generic, 1);
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.printFocusFrames(); }),
              "Failed to get AF Area Position [LiveViewProperties]\n");
}

// One scripted run of choosePosition: its answers, whether exactly one write is expected, that
// write's value, and how the printed text must end.
struct PositionCase {
    const char* answers;
    bool written;
    std::uint32_t value;
    const char* ending;
};

TEST_F(ConsoleOperations, ChoosePositionLimits) {
    // X must lie in 0..639 and Y in 0..479, and the value is X << 16 | Y; 639 is 0x27F and 479 is
    // 0x1DF, giving 0x027F01DF, printed in lowercase hex without padding. 640, -1 and 4294967296
    // cancel at X, 480 cancels at Y, input that ends at a prompt cancels there, and "n" or no
    // input skips before any number is asked.
    const std::vector<PositionCase> cases = {
        {"y\n639\n479\n", true, 0x027F01DF, "\ninput X_Y = 0x27f01df\n"},
        {"y\n0\n0\n", true, 0, "\ninput X_Y = 0x0\n"},
        {"y\n640\n1\n", false, 0, "input X> Input cancelled.\n"},
        {"y\n-1\n1\n", false, 0, "input X> Input cancelled.\n"},
        {"y\n4294967296\n1\n", false, 0, "input X> Input cancelled.\n"},
        {"y\n10\n480\n", false, 0, "input Y> Input cancelled.\n"},
        {"y\n10\n", false, 0, "input Y> Input cancelled.\n"},
        {"y\n", false, 0, "input X> Input cancelled.\n"},
        {"n\n", false, 0, "Change position ? (y/n):Skip.\n"},
        {"", false, 0, "Change position ? (y/n):Skip.\n"},
    };
    for (const auto& c : cases) {
        sim::clearJournal();
        const std::string text =
            run(c.answers, [](cli::CameraDevice& d) { d.choosePosition(0x121); });
        EXPECT_THAT(text, EndsWith(c.ending)) << c.answers;
        const auto writes = propertyWrites();
        if (c.written) {
            ASSERT_EQ(writes.size(), 1u) << c.answers;
            EXPECT_EQ(writes[0].code, 0x121u);
            EXPECT_EQ(writes[0].value, c.value);
            // The position is always written with type 0x0003.
            EXPECT_EQ(writes[0].type, 0x0003u);
        } else {
            EXPECT_TRUE(writes.empty()) << c.answers;
        }
    }
    // The full transcript is checked once, for the in-range case, to pin every prompt and echo
    // line.
    const std::string full =
        run("y\n639\n479\n", [](cli::CameraDevice& d) { d.choosePosition(0x121); });
    EXPECT_EQ(full, "\nChange position ? (y/n):Set the value of X (decimal)\n"
                    "Regarding details of usage, please check API doc.\n\ninput X> "
                    "input X = 639\nSet the value of Y (decimal)\n\ninput Y> input Y = 479\n"
                    "\ninput X_Y = 0x27f01df\n");
}

TEST_F(ConsoleOperations, ChoosePositionReloadsTheCacheFirst) {
    // The new value exists only on the simulated camera; the device cache reading 1100 after a
    // plain "n" shows the reload happens before the question is asked.
    sim::setPropertyValue(0x100, 1100); // changed on the camera only
    run("n\n", [](cli::CameraDevice& d) { d.choosePosition(0x121); });
    EXPECT_EQ(device->cacheSnapshot().fNumber.current, 1100u);
}

TEST_F(ConsoleOperations, FlexibleSpotSetsTheFocusAreaFirst) {
    // With 0x113 writable, the focus area is written first (value 4, type 0x2002) and the position
    // (320 << 16) | 240 second.
    sim::setPropertyWritable(0x113, true);
    const std::string text =
        run("y\n320\n240\n", [](cli::CameraDevice& d) { d.placeFlexibleSpot(); });
    EXPECT_THAT(text, StartsWith("Set FocusArea to Flexible_Spot_S\nFocusArea SUCCESS\n"));
    const auto writes = propertyWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].code, 0x113u);
    EXPECT_EQ(writes[0].value, 4u);
    EXPECT_EQ(writes[0].type, 0x2002u);
    EXPECT_EQ(writes[1].code, 0x121u);
    EXPECT_EQ(writes[1].value, (320u << 16) | 240u);

    sim::clearJournal();
    // When the focus area write is refused the operation stops at its FAILED line: the position
    // answers supplied are never read and no position is written.
    sim::failPropertyWrite(0x113, SCRSDK::CrError_Adaptor_InvalidProperty, 1);
    EXPECT_EQ(run("y\n1\n1\n", [](cli::CameraDevice& d) { d.placeFlexibleSpot(); }),
              "Set FocusArea to Flexible_Spot_S\nFocusArea FAILED\n");
}

// --- memory card --------------------------------------------------------------------

class ConsoleFormat : public ConsoleOperations {
protected:
    // The four readings go to the simulator, the device then reloads its properties so its cache
    // sees them, and the journal is cleared last so the reload's own calls are never counted by
    // the test.
    void setSlots(std::uint64_t full1, std::uint64_t full2, std::uint64_t quick1,
                  std::uint64_t quick2, bool quickWritable) {
        sim::setPropertyValue(0x70B, full1);
        sim::setPropertyValue(0x70E, full2);
        sim::setPropertyValue(0x721, quick1);
        sim::setPropertyValue(0x722, quick2);
        sim::setPropertyWritable(0x721, quickWritable);
        sim::setPropertyWritable(0x722, quickWritable);
        device->loadProperties();
        sim::clearJournal();
    }
    std::string format(const std::string& answers) {
        return run(answers, [](cli::CameraDevice& d) { d.formatMedia(); });
    }
};

TEST_F(ConsoleFormat, NoSlotFormattable) {
    // Neither slot can be fully formatted, so the message appears before any question and the "y"
    // is never read.
    setSlots(0, 0, 1, 1, true);
    EXPECT_EQ(format("y\n"), "\nSlot1 and Slot2 is can not format\n");
}

TEST_F(ConsoleFormat, OnlySlot2WithoutQuickFormat) {
    // Both slots stay in the menu even though only SLOT2 is formattable; picking SLOT1 is refused
    // after the menu and no command is sent.
    setSlots(0, 1, 0, 0, false);
    EXPECT_EQ(format("y\n1\n"), "\nWould you like to format the media? (y/n):\n"
                                "\nChoose a number Which media do you want to format ? \n"
                                "[-1] Cancel input\n[1] SLOT1\n[2] SLOT2\n\ninput> "
                                "\nThe Selected slot cannot be formatted.\n");
    EXPECT_TRUE(commands().empty());
}

TEST_F(ConsoleFormat, QuickFormatIsOfferedOnlyWhenReportedWritable) {
    // With quick format not writable no type menu is shown, so the answers are confirm, slot 1,
    // confirm, and the full format command 4 is sent.
    setSlots(1, 0, 1, 0, false);
    const std::string text = format("y\n1\ny\n");
    EXPECT_THAT(text, Not(HasSubstr("Choose a format type number")));
    EXPECT_THAT(text, EndsWith("\nFormat completed \n"));
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 4u); // full format

    setSlots(1, 0, 1, 0, true);
    // Once quick format is writable, the "2" picks the type, then slot 1 and the confirmation
    // follow, and command 5 is sent.
    EXPECT_THAT(format("y\n2\n1\ny\n"), HasSubstr("Choose a format type number"));
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0].command, 5u);
}

TEST_F(ConsoleFormat, ARefusedFormatCommandEndsWithoutPolling) {
    setSlots(1, 0, 0, 0, false);
    // Were the loop to poll a camera that never formats, the readings would
    // start failing after a while, ending it.
    int pausesMade = 0;
    // The hook counts pauses; after 40 of them the progress reads start to fail, so a loop that
    // wrongly polled would still come to an end instead of hanging the test.
    pauses.hook = [&](double) {
        if (++pausesMade == 40) {
            sim::failCall("GetSelectDeviceProperties", SCRSDK::CrError_Generic);
        }
    };
    sim::failCall("SendCommand", SCRSDK::CrError_Generic, 1);
    const double start = clock.now();
    EXPECT_THAT(format("y\n1\ny\n"), EndsWith("(y/n) \n\nFormat FAILED\n"));
    pauses.hook = nullptr;
    // No progress read is made and no pause is taken: a refused command ends the operation at
    // once.
    EXPECT_EQ(callCount("GetSelectDeviceProperties"), 0);
    EXPECT_EQ(clock.now(), start);
}

TEST_F(ConsoleFormat, CancelsAndRefusals) {
    // SLOT1 is formattable both ways, SLOT2 only fully, and quick format is writable, so the type
    // menu is always shown in these cases.
    setSlots(1, 1, 1, 0, true);
    struct Case {
        const char* answers;
        const char* ending;
    };
    // Type 3 and slot 0 lie outside their menus and cancel; quick format on SLOT2 is refused; a
    // final "n" or an ended input at the last question skips.
    const std::vector<Case> cases = {
        {"n\n", "(y/n):\nSkip format.\n"},
        {"", "(y/n):\nSkip format.\n"},
        {"y\n3\n", "\ninput> Input cancelled.\n"},                   // format type
        {"y\n", "\ninput> Input cancelled.\n"},                      // input ends at the type
        {"y\n1\n0\n", "\ninput> Input cancelled.\n"},                // slot
        {"y\n2\n2\n", "\nThe Selected slot cannot be formatted.\n"}, // no quick on SLOT2
        {"y\n1\n1\nn\n", "(y/n) \nSkip format.\n"},
        {"y\n1\n1\n", "(y/n) \nSkip format.\n"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(format(c.answers), EndsWith(c.ending)) << c.answers;
    }
    // The journal is not cleared between cases, so this one check shows that none of them sent a
    // command.
    EXPECT_TRUE(commands().empty());
}

TEST_F(ConsoleFormat, ProgressLoopEndsWhenTheRateReturnsToZero) {
    // The camera reports 0, 15, 40, 65, 90, 100 and then 0 again: the first 0
    // comes before any progress and does not end the loop.
    setSlots(1, 0, 1, 0, true);
    const double start = clock.now();
    // Answers: confirm, type 2 (quick), slot 1, confirm.
    const std::string text = format("y\n2\n1\ny\n");
    EXPECT_THAT(text, EndsWith("(y/n) \n\nFormatting .....\n"
                               "\rFormatProgressRate:0\rFormatProgressRate:15"
                               "\rFormatProgressRate:40\rFormatProgressRate:65"
                               "\rFormatProgressRate:90\rFormatProgressRate:100"
                               "\nFormat completed \n"));
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 5u);
    EXPECT_EQ(sent[0].parameter, 0u);
    // Seven reads, each released, with a 0.25 s pause per read, give 7 × 0.25 = 1.75 s; the
    // closing 0 is read but never printed.
    EXPECT_EQ(callCount("GetSelectDeviceProperties"), 7);
    EXPECT_EQ(callCount("ReleaseDeviceProperties"), 7);
    EXPECT_DOUBLE_EQ(clock.now() - start, 7 * 0.25);
}

TEST_F(ConsoleFormat, ProgressReadFailureEndsTheLoop) {
    // Only SLOT2 is formattable and quick format is unavailable, so "2" is the slot number and no
    // type is asked.
    setSlots(0, 1, 0, 0, false);
    sim::failCall("GetSelectDeviceProperties", SCRSDK::CrError_Generic, 1);
    EXPECT_THAT(format("y\n2\ny\n"),
                EndsWith("\nFormatting .....\nFailed to get Media FormatProgressRate.\n"));
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 4u);
    // The parameter is 1 for SLOT2, where SLOT1 gave 0 in the quick format test.
    EXPECT_EQ(sent[0].parameter, 1u);
}

TEST_F(ConsoleFormat, FullFormatOfSlot2) {
    setSlots(1, 1, 0, 0, false);
    EXPECT_THAT(format("y\n2\ny\n"), EndsWith("\nFormat completed \n"));
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 4u);
    EXPECT_EQ(sent[0].parameter, 1u);
}

// --- movie button ------------------------------------------------------------------

TEST_F(ConsoleOperations, MovieButton) {
    const auto operate = [](cli::CameraDevice& d) { d.operateMovieButton(); };
    // After "2" the output ends at the prompt with nothing after it, unlike the cancelling answers
    // below.
    EXPECT_EQ(run("y\n2\n", operate), "\nOperate the movie recording button ? (y/n):"
                                      "Choose a number :\n[-1] Cancel input\n[1] Up\n[2] Down\n"
                                      "[-1] Cancel input\nChoose a number :\n\ninput> ");
    // The journal still holds the previous run, so the first command is from menu item 2
    // (parameter 1) and the second from menu item 1 (parameter 0).
    run("y\n1\n", operate);
    const auto sent = commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, 1u);
    EXPECT_EQ(sent[0].parameter, 1u);
    EXPECT_EQ(sent[1].command, 1u);
    EXPECT_EQ(sent[1].parameter, 0u);

    sim::clearJournal();
    // Item 3 lies outside the menu and an ended input cancels, "n" skips, and none of the three
    // sends a command.
    EXPECT_THAT(run("y\n3\n", operate), EndsWith("input> Input cancelled.\n"));
    EXPECT_THAT(run("y\n", operate), EndsWith("input> Input cancelled.\n"));
    EXPECT_THAT(run("n\n", operate), EndsWith("(y/n):Skip .\n"));
    EXPECT_TRUE(commands().empty());
}

// --- custom white balance --------------------------------------------------------------

TEST_F(ConsoleOperations, PulsePropertyWritesOneThenZero) {
    // One pulse is a write of 1 and then of 0, half a second apart, both of type 0x2002.
    run("", [](cli::CameraDevice& d) { d.pulseProperty(0x509); });
    const auto writes = propertyWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].value, 1u);
    EXPECT_EQ(writes[0].type, 0x2002u);
    EXPECT_EQ(writes[1].value, 0u);
    EXPECT_DOUBLE_EQ(writes[1].time - writes[0].time, 0.5);
}

TEST_F(ConsoleOperations, CustomWhiteBalanceGivesUpAfterFiveStandbyTries) {
    // The capture state stays 0 and every standby write is refused, so five tries of two writes
    // each give ten 0x509 writes and the position 0x50B is never written.
    sim::setPropertyValue(0x71C, 0);
    sim::failPropertyWrite(0x509, SCRSDK::CrError_Adaptor_InvalidProperty);
    const std::string text =
        run("y\n1\n1\n\n", [](cli::CameraDevice& d) { d.captureCustomWhiteBalance(); });
    EXPECT_THAT(text, StartsWith("\nSet camera to PC remotePriority Key setting SUCCESS\n"
                                 "Position Key Setting: PC Remote Setting\n"
                                 "\nSet the Exposure Program mode to P modeExposure Program mode "
                                 "SUCCESS\nExposure Program Mode: P_Auto\n"
                                 "\nSet the White Balance to Custom1\nWhite Balance SUCCESS\n"
                                 "White Balance: Custom_1\n\nSet custom WB capture standby \n"));
    EXPECT_EQ(occurrences(text, "CustomWB Capture Operation: "), 5);
    EXPECT_THAT(text, EndsWith("\n\nCustomWB Capture Standby FAILED\n"));
    EXPECT_EQ(propertyWrites(0x509).size(), 10u);
    EXPECT_TRUE(propertyWrites(0x50B).empty());
}

TEST_F(ConsoleOperations, CustomWhiteBalanceStopsAtTheFirstRefusedStep) {
    // A refused program mode write ends the sequence before the white balance write 0x108.
    sim::failPropertyWrite(0x105, SCRSDK::CrError_Adaptor_InvalidProperty, 1);
    const std::string text = run("", [](cli::CameraDevice& d) { d.captureCustomWhiteBalance(); });
    EXPECT_THAT(text, EndsWith("\nSet the Exposure Program mode to P modeExposure Program mode "
                               "FAILED\n"));
    EXPECT_TRUE(propertyWrites(0x108).empty());
}

TEST_F(ConsoleOperations, CustomWhiteBalanceCaptureStepsAndPauses) {
    // The camera reports the capture as possible once standby was pulsed.
    sim::setPropertyValue(0x71C, 0);
    // The hook runs on every pause; only a one-second pause flips 0x71C to 1, which makes the
    // capture possible once the standby pulse is done.
    pauses.hook = [](double seconds) {
        if (seconds == 1.0) {
            sim::setPropertyValue(0x71C, 1);
        }
    };
    const double start = clock.now();
    // Answers: "y" to change position, X 100, Y 200, then any line for the standby cancel prompt.
    const std::string text =
        run("y\n100\n200\nanything\n", [](cli::CameraDevice& d) { d.captureCustomWhiteBalance(); });
    pauses.hook = nullptr;
    EXPECT_EQ(occurrences(text, "CustomWB Capture Operation: "), 2);
    EXPECT_THAT(text, HasSubstr("\nSet custom WB capture \nChange position ? (y/n):"));
    EXPECT_THAT(text, HasSubstr("\nSet custom WB capture standby cancel. Please enter "
                                "something. \n"));
    EXPECT_THAT(text, EndsWith("\nFinish custom WB capture\n"));

    // Every write at its moment: 0.5 s after the priority key and after the
    // program mode, 2 s after the white balance, the standby pulse, 1 s
    // before its state is read, two 1 s pauses of the position, then 5 s.
    struct Step {
        std::uint32_t code;
        std::uint64_t value;
        double time;
    };
    // The final pulse on 0x50A starts 5 s after the position write, at 12.0, ends at 12.5, and the
    // run finishes half a second later at 13.0.
    const std::vector<Step> expected = {
        {0x11A, 2, 0},    {0x105, 2, 0.5},  {0x108, 0x101, 1.0},
        {0x509, 1, 3.0},  {0x509, 0, 3.5},  {0x50B, (100u << 16) | 200u, 7.0},
        {0x50A, 1, 12.0}, {0x50A, 0, 12.5},
    };
    const auto writes = propertyWrites();
    ASSERT_EQ(writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(writes[i].code, expected[i].code) << i;
        EXPECT_EQ(writes[i].value, expected[i].value) << i;
        EXPECT_DOUBLE_EQ(writes[i].time - start, expected[i].time) << i;
    }
    EXPECT_DOUBLE_EQ(clock.now() - start, 13.0);
}

// --- zoom ---------------------------------------------------------------------------

struct ZoomCase {
    const char* answers;
    std::vector<std::uint64_t> speeds; // written to 0x126, in order
    int zoomStates;                    // times the zoom state is printed
};

TEST_F(ConsoleOperations, ZoomWithSpeedRange) {
    // The two offered bytes are read as the signed range -8 to 8, as the printed range line shows.
    setPossible(0x724, {0xF8, 0x08});
    // Any out-of-range or unreadable answer cancels with a stop write of 0, and each accepted
    // speed prints the range once; negative speeds appear as 64-bit two's complement, a leading
    // space cancels, and 4294967297 cancels instead of being taken as 1.
    const std::vector<ZoomCase> cases = {
        {"y\n9\n", {0}, 0},
        {"y\n0\n9\n", {0, 0}, 1},
        {"y\n8\n-8\n-9\n", {8, static_cast<std::uint64_t>(-8), 0}, 2},
        {"y\n-3\nabc\n", {static_cast<std::uint64_t>(-3), 0}, 1}, // letters: 0, not "0"
        {"y\n 0\n", {0}, 0},
        {"y\n4294967297\n", {0}, 0},
        {"y\n5\n", {5, 0}, 1}, // input ends: the zoom stops
        {"n\n", {}, 0},
    };
    for (const auto& c : cases) {
        sim::clearJournal();
        const std::string text = run(c.answers, [](cli::CameraDevice& d) { d.operateZoom(); });
        std::vector<std::uint64_t> speeds;
        for (const auto& write : propertyWrites(0x126)) {
            speeds.push_back(write.value);
            EXPECT_EQ(write.type, 0x2002u);
        }
        EXPECT_EQ(speeds, c.speeds) << c.answers;
        EXPECT_EQ(occurrences(text, "Zoom Speed Range: -8 to 8\n"), c.zoomStates) << c.answers;
        if (!c.speeds.empty()) {
            EXPECT_THAT(text, EndsWith("input> Input cancelled.\n")) << c.answers;
            EXPECT_THAT(text, HasSubstr("\nSet the value of zoom speed (Out-of-range value to "
                                        "Cancel) :\ninput> "));
        } else {
            // A plain "n" writes nothing and prints only the skip line.
            EXPECT_EQ(text, "\nOperate the zoom ? (y/n):Skip .\n");
        }
    }
}

TEST_F(ConsoleOperations, ZoomReloadsTheSpeedRangeFirst) {
    setPossible(0x724, {0xF8, 0x08});            // -8 .. 8 in the cache
    // The cache still holds -8..8 while the camera now offers -3..3; 5 being refused shows the
    // range is reloaded before the speed is checked.
    sim::setPropertyValues(0x724, {0xFD, 0x03}); // -3 .. 3 on the camera only
    sim::clearJournal();
    const std::string text = run("y\n5\n", [](cli::CameraDevice& d) { d.operateZoom(); });
    std::vector<std::uint64_t> speeds;
    for (const auto& write : propertyWrites(0x126)) {
        speeds.push_back(write.value);
    }
    EXPECT_EQ(speeds, std::vector<std::uint64_t>{0}); // 5 is outside the new range
    EXPECT_THAT(text, EndsWith("input> Input cancelled.\n"));
}

// A camera that never offered a zoom speed range.
class ConsoleWithoutZoomRange : public ConsoleSession {
protected:
    void SetUp() override {
        ConsoleSession::SetUp();
        // The empty range is set before the camera connects, so the device never sees one.
        sim::setPropertyValues(0x724, {});
        connectCamera();
    }
};

TEST_F(ConsoleWithoutZoomRange, ZoomByFixedMenu) {
    // Menu item 2 writes 1, item 1 writes -1 and item 0 writes 0, each printing the -1 to 1 range;
    // item 3 or an ended input cancels here without any stop write.
    const std::vector<ZoomCase> cases = {
        {"y\n2\n1\n0\n-1\n", {1, static_cast<std::uint64_t>(-1), 0}, 3},
        {"y\n3\n", {}, 0},
        {"y\n", {}, 0},
    };
    for (const auto& c : cases) {
        sim::clearJournal();
        const std::string text = run(c.answers, [](cli::CameraDevice& d) { d.operateZoom(); });
        std::vector<std::uint64_t> speeds;
        for (const auto& write : propertyWrites(0x126)) {
            speeds.push_back(write.value);
        }
        EXPECT_EQ(speeds, c.speeds) << c.answers;
        EXPECT_EQ(occurrences(text, "Zoom Speed Range: -1 to 1\n"), c.zoomStates) << c.answers;
        EXPECT_THAT(text, EndsWith("\nChoose a number :\n[-1] Cancel input\n[0] Stop\n[1] Wide\n"
                                   "[2] Tele\n[-1] Cancel input\nChoose a number :\ninput> "
                                   "Input cancelled.\n"))
            << c.answers;
    }
}

// --- presets ------------------------------------------------------------------------

TEST_F(ConsoleOperations, Presets) {
    setPossible(0x134, {1, 2, 3});
    // 0x134 offers presets 1 to 3 and 0x135 presets 1 and 2, the latter set up with false.
    setPossible(0x135, {1, 2}, false);
    sim::clearJournal();
    const auto operate = [](cli::CameraDevice& d) { d.choosePresetOperation(); };
    EXPECT_EQ(run("1\n2\n", operate),
              "\nSave Zoom and Focus Position Enable Preset number: \n 1\n 2\n 3\n"
              "\nLoad Zoom and Focus Position Enable Preset number: \n 1\n 2\n"
              "\nSet the value of operation :\n[-1] Cancel input\n"
              "[1] Save Zoom and Focus Position\n[2] Load Zoom and Focus Position\n"
              "[-1] Cancel input\nChoose a number :\n\ninput> "
              "Set the value of Preset number :\n\ninput> ");
    // Save (1) with preset 2 gives one write, 0x134 set to 2 with type 0x0001.
    auto writes = propertyWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].code, 0x134u);
    EXPECT_EQ(writes[0].value, 2u);
    EXPECT_EQ(writes[0].type, 0x0001u);

    sim::clearJournal();
    // Load, item 3 and an ended input at the first menu all report the operation as unsupported,
    // while a preset outside the offered list, or none at all, cancels; none of these writes
    // anything.
    EXPECT_THAT(run("2\n1\n", operate), EndsWith("The Selected operation is not supported.\n"));
    EXPECT_THAT(run("3\n", operate), EndsWith("The Selected operation is not supported.\n"));
    EXPECT_THAT(run("", operate), EndsWith("The Selected operation is not supported.\n"));
    EXPECT_THAT(run("1\n4\n", operate), EndsWith("input> Input cancelled.\n"));
    EXPECT_THAT(run("1\n257\n", operate), EndsWith("input> Input cancelled.\n"));
    EXPECT_THAT(run("1\n", operate), EndsWith("input> Input cancelled.\n"));
    EXPECT_TRUE(propertyWrites().empty());

    setPossible(0x134, {1, 2, 3}, false);
    // With 0x134 also set up with false, the operation reports it is unsupported without printing
    // any menu.
    EXPECT_EQ(run("1\n1\n", operate), "Preset Focus is not supported.\n");
}

} // namespace
} // namespace console_test
