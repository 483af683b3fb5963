// Console printers and choosers in scripted sessions against the simulator.
#include "ConsoleSession.h"

#include <gmock/gmock.h>

namespace console_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixture for the tests that need a connected camera: the base SetUp runs before connectCamera, so
// every test starts with a camera already connected.
class ConsolePrinters : public ConsoleSession {
protected:
    void SetUp() override {
        ConsoleSession::SetUp();
        connectCamera();
    }
};

// One row of the single-line printer table: a member-function pointer to the printer, the property
// code and raw value put on the simulated camera, and the exact line the printer must output.
struct PrinterCase {
    const char* name;
    void (cli::CameraDevice::*print)();
    std::uint32_t code;
    std::uint64_t value;
    const char* line;
};

// Each printer is called with no console input. In the shutter row, the value (1 << 16) | 250,
// which is 65786, holds 1 in its upper 16 bits and 250 in its lower ones, and must print as 1/250.
TEST_F(ConsolePrinters, SingleLinePrintersReloadAndPrintTheCurrentValue) {
    const std::vector<PrinterCase> cases = {
        {"aperture", &cli::CameraDevice::printAperture, 0x100, 560, "F5.6\n"},
        {"iso", &cli::CameraDevice::printIso, 0x104, 100, "ISO: ISO 100\n"},
        {"shutter", &cli::CameraDevice::printShutterSpeed, 0x103, (1u << 16) | 250,
         "Shutter speed: 1/250\n"},
        {"position key", &cli::CameraDevice::printPositionKey, 0x11A, 2,
         "Position Key Setting: PC Remote Setting\n"},
        {"program", &cli::CameraDevice::printExposureProgramMode, 0x105, 0x8089,
         "Exposure Program Mode: STILL\n"},
        {"drive", &cli::CameraDevice::printStillCaptureMode, 0x10E, 1,
         "Still Capture Mode: CrDrive_Single\n"},
        {"focus mode", &cli::CameraDevice::printFocusMode, 0x109, 2, "Focus Mode: AF_S\n"},
        {"focus area", &cli::CameraDevice::printFocusArea, 0x113, 4,
         "Focus Area: Flexible Spot S\n"},
        {"quality", &cli::CameraDevice::printLiveViewQuality, 0x508, 1,
         "Live View Image Quality: High\n"},
        {"white balance", &cli::CameraDevice::printWhiteBalance, 0x108, 0x101,
         "White Balance: Custom_1\n"},
        {"zoom speed type", &cli::CameraDevice::printZoomSpeedType, 0x50C, 2,
         "Zoom Speed Type: Fixed\n"},
        {"near far", &cli::CameraDevice::printNearFar, 0x11F, 1, "Near Far: Enabled\n"},
    };
    for (const auto& c : cases) {
        // Set on the camera only: the printer must reload to see it.
        sim::setPropertyValue(c.code, c.value);
        // The member pointer is called through .* on the session's device, and the row name goes
        // into the failure message so a broken row can be told apart.
        EXPECT_EQ(run("", [&](cli::CameraDevice& d) { (d.*c.print)(); }), c.line) << c.name;
    }
}

// Both full format lines print whatever the writable flags are, and the two quick format lines
// appear only once 0x722 turns writable. 0x721 stays unwritable in both runs, so only the flag of
// 0x722 is exercised here.
TEST_F(ConsolePrinters, MediaFormatStatusShowsQuickFormatOnlyWhenWritable) {
    sim::setPropertyValue(0x70B, 1);
    sim::setPropertyValue(0x70E, 0);
    sim::setPropertyValue(0x721, 1);
    sim::setPropertyValue(0x722, 0);
    sim::setPropertyWritable(0x721, false);
    sim::setPropertyWritable(0x722, false);
    // One lambda serves both runs. The writable flag is changed on the simulator between them, so
    // the printer must pick up the new flag itself for the second output to differ.
    const auto print = [](cli::CameraDevice& d) { d.printMediaFormatStatus(); };
    EXPECT_EQ(run("", print), "Media SLOT1 Full Format Enable Status: Enabled\n"
                              "Media SLOT2 Full Format Enable Status: Disable\n");
    sim::setPropertyWritable(0x722, true);
    EXPECT_EQ(run("", print), "Media SLOT1 Full Format Enable Status: Enabled\n"
                              "Media SLOT2 Full Format Enable Status: Disable\n"
                              "Media SLOT1 Quick Format Enable Status: Enabled\n"
                              "Media SLOT2 Quick Format Enable Status: Disable\n");
}

// Besides printing four lines, printCustomWbState returns whether a capture can go ahead. With the
// other three values left as set, dropping 0x71C from 1 to 0 turns that answer from true to false.
TEST_F(ConsolePrinters, CustomWbStateAnswersWhetherCaptureIsPossible) {
    sim::setPropertyValue(0x509, 1);
    sim::setPropertyValue(0x50A, 0);
    sim::setPropertyValue(0x71C, 1);
    sim::setPropertyValue(0x719, 1);
    bool ready = false;
    EXPECT_EQ(run("", [&](cli::CameraDevice& d) { ready = d.printCustomWbState(); }),
              "CustomWB Capture Standby Operation: Enable\n"
              "CustomWB Capture Standby CancelOperation: Disable\n"
              "CustomWB Capture Operation: Enabled\n"
              "CustomWB Capture Execution State : Standby\n");
    EXPECT_TRUE(ready);
    sim::setPropertyValue(0x71C, 0);
    // Only the return value matters in this second run, so its text is not checked.
    run("", [&](cli::CameraDevice& d) { ready = d.printCustomWbState(); });
    EXPECT_FALSE(ready);
}

// The speed range list holds raw bytes read as signed, so 0xF8 and 0x08 print as -8 to 8. The
// operation value 0xFD, read as -3, falls on the Wide side.
TEST_F(ConsolePrinters, ZoomStateWithAndWithoutSpeedRange) {
    sim::setPropertyValue(0x71E, 1);
    sim::setPropertyValue(0x125, 1);
    sim::setPropertyValue(0x720, 2);
    sim::setPropertyValue(0x126, 0xFD); // -3
    sim::setPropertyValue(0x50C, 1);
    sim::setPropertyValues(0x724, {0xF8, 0x08}); // -8 .. 8
    const auto print = [](cli::CameraDevice& d) { d.printZoomState(); };
    // The camera reports its zoom bar as maximum 100 and the zoom position.
    char bar[32];
    // The expected bar is built at run time because the zoom position comes from the simulator.
    // With position 0 it would read 640000, since 100 is 0x64 shifted up 16 bits and hex prints
    // without leading zeros.
    std::snprintf(bar, sizeof bar, "%x", (100u << 16) | static_cast<unsigned>(sim::zoomPosition()));
    EXPECT_EQ(run("", print), std::string("Zoom Operation Status: Enable\n"
                                          "Zoom Setting Type: OpticalZoom\n"
                                          "Zoom Type Status: SmartZoom\n"
                                          "Zoom Operation: Wide\n"
                                          "Zoom Speed Range: -8 to 8\n"
                                          "Zoom Speed Type: Variable\n"
                                          "Zoom Bar Information: 0x") +
                                  bar + "\n");
    // With GetSelectDeviceProperties made to fail, the lines before the bar still print from the
    // earlier values, and only the bar line turns into a failure message.
    sim::failCall("GetSelectDeviceProperties", SCRSDK::CrError_Generic, 1);
    const std::string failed = run("", print);
    EXPECT_THAT(failed,
                HasSubstr("Zoom Speed Type: Variable\nFailed to get Zoom Bar Information.\n"));
    EXPECT_THAT(failed, Not(HasSubstr("Zoom Bar Information: 0x")));
}

// --- choosers -----------------------------------------------------------------------

TEST_F(ConsolePrinters, ChooserMenuTextAndWrite) {
    // The answers "y" then "2" pick the third of the three possible values, so the write carries
    // 400.
    setPossible(0x104, {100, 200, 400});
    const std::string text = run("y\n2\n", [](cli::CameraDevice& d) { d.chooseIso(); });
    // The menu frames its entries with a cancel line and a prompt both before and after the list.
    // The text ends at "input> " because a valid choice prints nothing more.
    EXPECT_EQ(text, "Would you like to set a new ISO value? (y/n): "
                    "Choose a number set a new ISO value:\n"
                    "[-1] Cancel input\n"
                    "[0] ISO 100\n"
                    "[1] ISO 200\n"
                    "[2] ISO 400\n"
                    "[-1] Cancel input\n"
                    "Choose a number set a new ISO value:\n"
                    "input> ");
    const auto writes = propertyWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].code, 0x104u);
    EXPECT_EQ(writes[0].value, 400u);
    // The write also carries a data type code fixed per property; 0x2003 is the one this code is
    // written with.
    EXPECT_EQ(writes[0].type, 0x2003u);
}

// White balance uses the same chooser with extra newlines before each prompt; the answer 1 picks
// 0x101, shown as Custom_1.
TEST_F(ConsolePrinters, WhiteBalanceChooserIsSpaced) {
    setPossible(0x108, {0x0, 0x101});
    const std::string text = run("y\n1\n", [](cli::CameraDevice& d) { d.chooseWhiteBalance(); });
    EXPECT_EQ(text, "\nWould you like to set a new White Balance value? (y/n): "
                    "\nChoose a number set a new White Balance value:\n"
                    "[-1] Cancel input\n"
                    "[0] AWB\n"
                    "[1] Custom_1\n"
                    "[-1] Cancel input\n"
                    "\nChoose a number set a new White Balance value:\n"
                    "\ninput> ");
    const auto writes = propertyWrites(0x108);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, 0x101u);
    EXPECT_EQ(writes[0].type, 0x2002u);
}

// One answer script for the ISO chooser: the typed lines, the list index expected to be written,
// and the text the output must end with.
struct AnswerCase {
    const char* answers;
    int writtenIndex; // -1: nothing written
    const char* ending;
};

// Only an exact lowercase "y" line goes on to the number. The number is read from the start of the
// line, so letters or an empty line give 0, and anything outside 0 to 2 cancels. 4294967297 is 2
// to the 32 plus 1, which would land on index 1 if cut to 32 bits, so its cancelling shows the
// full width is kept.
TEST_F(ConsolePrinters, ChooserAnswerRules) {
    setPossible(0x104, {100, 200, 400});
    const std::vector<AnswerCase> cases = {
        {"y\n0\n", 0, "input> "},
        {"y\n2\n", 2, "input> "},
        {"y\n  1 and more\n", 1, "input> "},
        {"y\nabc\n", 0, "input> "},                   // letters read as 0
        {"y\n\n", 0, "input> "},                      // so does an empty line
        {"y\n3\n", -1, "input> Input cancelled.\n"},  // one past the list
        {"y\n-1\n", -1, "input> Input cancelled.\n"}, // the offered cancel
        {"y\n-7\n", -1, "input> Input cancelled.\n"},
        {"y\n4294967297\n", -1, "input> Input cancelled.\n"}, // beyond 32 bits
        {"y\n99999999999999999999999\n", -1, "input> Input cancelled.\n"},
        {"y\n", -1, "input> Input cancelled.\n"}, // input ends at the number
        {"Y\n1\n", -1, "(y/n): Skip setting a new value.\n"},
        {"yes\n1\n", -1, "(y/n): Skip setting a new value.\n"},
        {" y\n1\n", -1, "(y/n): Skip setting a new value.\n"},
        {"\n1\n", -1, "(y/n): Skip setting a new value.\n"},
        {"", -1, "(y/n): Skip setting a new value.\n"}, // input ends at the question
    };
    const std::vector<std::uint64_t> values = {100, 200, 400};
    for (const auto& c : cases) {
        // The journal is cleared per case so that propertyWrites sees only the write of this
        // answer script.
        sim::clearJournal();
        const std::string text = run(c.answers, [](cli::CameraDevice& d) { d.chooseIso(); });
        // This is an ends-with check written out by hand. The size guard keeps the start offset
        // given to compare from going below zero when the output is shorter than the ending.
        EXPECT_TRUE(text.size() >= std::string(c.ending).size() &&
                    text.compare(text.size() - std::string(c.ending).size(), std::string::npos,
                                 c.ending) == 0)
            << "answers \"" << c.answers << "\" gave: " << text;
        const auto writes = propertyWrites();
        if (c.writtenIndex < 0) {
            EXPECT_TRUE(writes.empty()) << c.answers;
        } else {
            ASSERT_EQ(writes.size(), 1u) << c.answers;
            // writtenIndex is turned into the expected value through the same three values given
            // to setPossible.
            EXPECT_EQ(writes[0].value, values[static_cast<std::size_t>(c.writtenIndex)])
                << c.answers;
        }
    }
}

// With the writable flag false, the chooser prints one line and returns before the y/n question,
// so the scripted answers are never read and nothing is written.
TEST_F(ConsolePrinters, ChooserNotWritableAsksNothing) {
    setPossible(0x100, {280, 560}, false);
    EXPECT_EQ(run("y\n0\n", [](cli::CameraDevice& d) { d.chooseAperture(); }),
              "Aperture is not writable\n");
    EXPECT_TRUE(propertyWrites().empty());
}

// A camera whose lists were empty from the start (a refresh keeps a list the
// camera stops offering, so they must be empty before the first one).
class ConsoleEmptyLists : public ConsoleSession {
protected:
    void SetUp() override {
        ConsoleSession::SetUp();
        // 0x113 feeds the focus area chooser test below, and 0x724 feeds the zoom speed range
        // test.
        sim::setPropertyValues(0x113, {});
        sim::setPropertyValues(0x724, {});
        connectCamera();
    }
};

TEST_F(ConsoleEmptyLists, ZoomStateWithoutSpeedRange) {
    // With no speed range, the printer falls back to -1 to 1, and the operation shows Stop.
    EXPECT_THAT(run("", [](cli::CameraDevice& d) { d.printZoomState(); }),
                HasSubstr("Zoom Operation: Stop\nZoom Speed Range: -1 to 1\nZoom Speed Type: "));
}

TEST_F(ConsoleEmptyLists, ChooserOverEmptyListCancelsEveryNumber) {
    // With no entries, the menu holds only its two cancel lines, so even 0, the first index of any
    // list, is cancelled.
    const std::string text = run("y\n0\n", [](cli::CameraDevice& d) { d.chooseFocusArea(); });
    EXPECT_EQ(text, "Would you like to set a new Focus Area value? (y/n): "
                    "Choose a number set a new Focus Area value:\n"
                    "[-1] Cancel input\n"
                    "[-1] Cancel input\n"
                    "Choose a number set a new Focus Area value:\n"
                    "input> Input cancelled.\n");
    EXPECT_TRUE(propertyWrites().empty());
}

// One chooser row: the member pointer, the code, two possible values, the data type the write must
// carry, the exact line printed when not writable, and the menu line expected for entry 1.
struct ChooserCase {
    const char* name;
    void (cli::CameraDevice::*choose)();
    std::uint32_t code;
    std::vector<std::uint64_t> values;
    std::uint32_t type;
    const char* notWritable;
    const char* secondLine; // menu line of entry 1
};

// Each chooser is driven with "y" and "1", so it must write values[1] under its own code and type.
// Then, with the writable flag cleared, it must print only its not-writable line. The names also
// fill the question text, so their casing must match the chooser's.
TEST_F(ConsolePrinters, EveryChooserWritesItsCodeAndType) {
    using D = cli::CameraDevice;
    const std::vector<ChooserCase> cases = {
        {"Aperture",
         &D::chooseAperture,
         0x100,
         {280, 560},
         0x2002,
         "Aperture is not writable\n",
         "[1] F5.6\n"},
        {"ISO", &D::chooseIso, 0x104, {100, 200}, 0x2003, "ISO is not writable\n", "[1] ISO 200\n"},
        {"Shutter Speed",
         &D::chooseShutterSpeed,
         0x103,
         {(1u << 16) | 250, (1u << 16) | 500},
         0x2003,
         "Shutter Speed is not writable\n",
         "[1] 1/500\n"},
        {"Position Key Setting",
         &D::choosePositionKey,
         0x11A,
         {1, 2},
         0x2001,
         "Position Key Setting is not writable\n",
         "[1] PC Remote Setting\n"},
        {"Exposure Program Mode",
         &D::chooseExposureProgramMode,
         0x105,
         {1, 2},
         0x2002,
         "Exposure Program Mode is not writable\n",
         "[1] P_Auto\n"},
        {"Still Capture Mode",
         &D::chooseStillCaptureMode,
         0x10E,
         {0x10001, 1},
         0x2003,
         "Still Capture Mode is not writable\n",
         "[1] CrDrive_Single\n"},
        {"Focus Mode",
         &D::chooseFocusMode,
         0x109,
         {1, 2},
         0x2002,
         "Focus Mode is not writable\n",
         "[1] AF_S\n"},
        {"Focus Area",
         &D::chooseFocusArea,
         0x113,
         {1, 4},
         0x2002,
         "Focus Area is not writable\n",
         "[1] Flexible Spot S\n"},
        {"Live View Image Quality",
         &D::chooseLiveViewQuality,
         0x508,
         {0, 1},
         0x2002,
         "Live View Image Quality is not writable\n",
         "[1] High\n"},
        {"White Balance",
         &D::chooseWhiteBalance,
         0x108,
         {0x0, 0x11},
         0x2002,
         "White Balance is not writable\n",
         "[1] Daylight\n"},
        {"zoom speed type",
         &D::chooseZoomSpeedType,
         0x50C,
         {1, 2},
         0x2003,
         "Zoom speed type is not writable\n",
         "[1] Fixed\n"},
    };
    for (const auto& c : cases) {
        setPossible(c.code, c.values);
        // The camera's list changes behind the cache's back: a chooser offers
        // and writes from the cache, without reloading it.
        sim::setPropertyValues(c.code, {c.values[1], c.values[0], c.values[1]});
        sim::clearJournal();
        const std::string text = run("y\n1\n", [&](D& d) { (d.*c.choose)(); });
        // The camera's list now has three entries, so a "[2] " line would mean the chooser read
        // that list instead of the cached two-entry one.
        EXPECT_THAT(text, Not(HasSubstr("[2] "))) << c.name;
        EXPECT_THAT(text, HasSubstr(std::string("Would you like to set a new ") + c.name +
                                    " value? (y/n): "))
            << c.name;
        EXPECT_THAT(text, HasSubstr(c.secondLine)) << c.name;
        const auto writes = propertyWrites();
        ASSERT_EQ(writes.size(), 1u) << c.name;
        EXPECT_EQ(writes[0].code, c.code) << c.name;
        // values[1] is written even though the camera now lists values[1] first, because the index
        // is taken against the cached list.
        EXPECT_EQ(writes[0].value, c.values[1]) << c.name;
        EXPECT_EQ(writes[0].type, c.type) << c.name;

        setPossible(c.code, c.values, false);
        // After setPossible with false, the chooser stops at its not-writable line before reading
        // any answer.
        EXPECT_EQ(run("y\n1\n", [&](D& d) { (d.*c.choose)(); }), c.notWritable) << c.name;
    }
}

// Live view status uses its own menu numbered from 1 with no entry 0. Even so, 0, 1 and 2 are
// written exactly as typed, while 3 and -1 cancel. Its write carries the type 0x0001.
TEST_F(ConsolePrinters, LiveViewStatusChooser) {
    setProperty(0x706, 2, true);
    // Only the cached writable flag counts.
    sim::setPropertyWritable(0x706, false);
    const auto choose = [](cli::CameraDevice& d) { d.chooseLiveViewStatus(); };
    // The answer 1 is written as the value 1, not as an index into the menu, and after the write
    // the chooser prints the live view state.
    const std::string text = run("y\n1\n", choose);
    EXPECT_THAT(text, HasSubstr("Would you like to set a new Live View Status value? (y/n): "
                                "Choose a number set a new Live View Status value:\n"
                                "[-1] Cancel input\n[1] Disabled\n[2] Enabled\n"
                                "[-1] Cancel input\n"
                                "Choose a number set a new Live View Status value:\n"
                                "input> LiveView Enabled: "));
    auto writes = propertyWrites(0x706);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, 1u);
    EXPECT_EQ(writes[0].type, 0x0001u);

    // Every number from 0 to 2 is written.
    for (const std::uint64_t status : {0u, 2u}) {
        sim::clearJournal();
        // setProperty runs again each round so every number starts from the same cached value and
        // flag.
        setProperty(0x706, 2, true);
        EXPECT_THAT(run("y\n" + std::to_string(status) + "\n", choose),
                    HasSubstr("input> LiveView Enabled: "));
        writes = propertyWrites(0x706);
        ASSERT_EQ(writes.size(), 1u) << status;
        EXPECT_EQ(writes[0].value, status);
    }

    sim::clearJournal();
    EXPECT_THAT(run("y\n3\n", choose), HasSubstr("input> Input cancelled.\n"));
    EXPECT_THAT(run("y\n-1\n", choose), HasSubstr("input> Input cancelled.\n"));
    EXPECT_TRUE(propertyWrites().empty());

    // Once the cached flag is false, both the chooser and disableLiveView stop at the same
    // not-writable line.
    setProperty(0x706, 2, false);
    EXPECT_EQ(run("y\n1\n", choose), "Live View Status is not writable\n");
    EXPECT_EQ(run("", [](cli::CameraDevice& d) { d.disableLiveView(); }),
              "Live View Status is not writable\n");
}

// disableLiveView asks nothing: it writes 1 to 0x706 straight away with the same type as the
// chooser, then prints the status line.
TEST_F(ConsolePrinters, DisableLiveViewWritesOneAndPrintsTheStatus) {
    setProperty(0x706, 2, true);
    const std::string text = run("", [](cli::CameraDevice& d) { d.disableLiveView(); });
    EXPECT_THAT(text, HasSubstr("LiveView Enabled: "));
    const auto writes = propertyWrites(0x706);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, 1u);
    EXPECT_EQ(writes[0].type, 0x0001u);
}

// setLiveViewQualityIndex takes an index into the cached two-entry list. Index 1 writes the value
// at that index, while 2 (one past the end) and -1 write nothing, so exactly one write is
// journalled.
TEST_F(ConsolePrinters, LiveViewQualityIndexWritesOnlyInsideTheList) {
    setPossible(0x508, {0, 1});
    run("", [](cli::CameraDevice& d) {
        d.setLiveViewQualityIndex(1);
        d.setLiveViewQualityIndex(2);
        d.setLiveViewQualityIndex(-1);
    });
    const auto writes = propertyWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].code, 0x508u);
    EXPECT_EQ(writes[0].value, 1u);
    EXPECT_EQ(writes[0].type, 0x2002u);
}

// chooseLockState takes the property code from its caller, numbers Unlock and Lock from 1, and
// writes the chosen number itself. 0 is not on the menu and cancels, and "n" skips with its own
// wording.
TEST_F(ConsolePrinters, LockStateChooser) {
    const auto choose = [](cli::CameraDevice& d) { d.chooseLockState(0x50C); };
    EXPECT_EQ(run("y\n2\n", choose), "\nWould you like to execute Unlock or Lock? (y/n): "
                                     "\nChoose a number :\n[-1] Cancel input\n[1] Unlock\n"
                                     "[2] Lock\n[-1] Cancel input\nChoose a number :\n\ninput> ");
    auto writes = propertyWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].code, 0x50Cu);
    EXPECT_EQ(writes[0].value, 2u);
    EXPECT_EQ(writes[0].type, 0x2002u);

    sim::clearJournal();
    EXPECT_THAT(run("y\n0\n", choose), HasSubstr("input> Input cancelled.\n"));
    EXPECT_THAT(run("n\n", choose), HasSubstr("(y/n): Skip execute a new value.\n"));
    EXPECT_TRUE(propertyWrites().empty());
}

} // namespace
} // namespace console_test
