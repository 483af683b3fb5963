// Every console operation ends cleanly when its input ends or holds nonsense:
// nothing loops, nothing is written on an answer that never came.
#include "ConsoleSession.h"

#include <gmock/gmock.h>

namespace console_test {
namespace {

struct Operation {
    const char* name;
    std::function<void(cli::CameraDevice&)> run;
    bool yesIsEnough = false; // a "y" alone runs the operation
};

std::vector<Operation> operations() {
    using D = cli::CameraDevice;
    return {
        {"chooseAperture", [](D& d) { d.chooseAperture(); }},
        {"chooseIso", [](D& d) { d.chooseIso(); }},
        {"chooseShutterSpeed", [](D& d) { d.chooseShutterSpeed(); }},
        {"choosePositionKey", [](D& d) { d.choosePositionKey(); }},
        {"chooseExposureProgramMode", [](D& d) { d.chooseExposureProgramMode(); }},
        {"chooseStillCaptureMode", [](D& d) { d.chooseStillCaptureMode(); }},
        {"chooseFocusMode", [](D& d) { d.chooseFocusMode(); }},
        {"chooseFocusArea", [](D& d) { d.chooseFocusArea(); }},
        {"chooseLiveViewQuality", [](D& d) { d.chooseLiveViewQuality(); }},
        {"chooseWhiteBalance", [](D& d) { d.chooseWhiteBalance(); }},
        {"chooseZoomSpeedType", [](D& d) { d.chooseZoomSpeedType(); }},
        {"chooseLiveViewStatus", [](D& d) { d.chooseLiveViewStatus(); }},
        {"chooseLockState", [](D& d) { d.chooseLockState(0x50C); }},
        {"pressHalfway", [](D& d) { d.pressHalfway(); }, true},
        {"focusAndShoot", [](D& d) { d.focusAndShoot(); }, true},
        {"choosePosition", [](D& d) { d.choosePosition(0x121); }},
        {"formatMedia", [](D& d) { d.formatMedia(); }},
        {"operateMovieButton", [](D& d) { d.operateMovieButton(); }},
        {"operateZoom", [](D& d) { d.operateZoom(); }},
        {"choosePresetOperation", [](D& d) { d.choosePresetOperation(); }},
        {"transferContents", [](D& d) { d.transferContents(); }},
    };
}

class ConsoleInputEnd : public ConsoleSession {
protected:
    void SetUp() override {
        ConsoleSession::SetUp();
        sim::setCardContents({{"20240501", {"DSC00001.JPG"}}});
        connectCamera();
    }
};

// After a "y" the input ends at the first number prompt: every operation
// cancels without a write (the zoom stops, writing speed 0).
TEST_F(ConsoleInputEnd, EndOfInputAfterYes) {
    for (const auto& operation : operations()) {
        if (operation.yesIsEnough) {
            continue;
        }
        sim::clearJournal();
        run("y\n", operation.run);
        for (const auto& write : propertyWrites()) {
            EXPECT_TRUE(write.code == 0x126 && write.value == 0)
                << operation.name << " wrote 0x" << std::hex << write.code;
        }
        EXPECT_EQ(callCount("SendCommand"), 0) << operation.name;
        EXPECT_EQ(callCount("PullContentsFile"), 0) << operation.name;
    }
}

TEST_F(ConsoleInputEnd, EndOfInputAtOnce) {
    for (const auto& operation : operations()) {
        sim::clearJournal();
        run("", operation.run);
        EXPECT_TRUE(propertyWrites().empty()) << operation.name;
        EXPECT_EQ(callCount("SendCommand"), 0) << operation.name;
    }
}

// Long runs of nonsense answers end every operation, whatever they hold:
// each prompt takes one answer, no operation waits on and on, and numbers
// outside every range write nothing (but the zoom's stop).
TEST_F(ConsoleInputEnd, NonsenseAnswers) {
    struct Script {
        std::string answers;
        bool outOfRange; // every number lies outside every menu
    };
    const std::vector<Script> scripts = {
        {"y\n99999999999999999999\n99999999999999999999\n99999999999999999999\n", true},
        {"y\n-99999999999999999999\n-99999999999999999999\n", true},
        {"y\n4294967296\n4294967296\n4294967296\n", true},
        {"y\n\n\n\n\n\n", false},
        {"y\n\xff\xfe\x01\n\x80\n", false},
        {std::string("y\n\0\n\0\n", 6), false},
    };
    for (const auto& script : scripts) {
        const int lines = occurrences(script.answers, "\n");
        for (const auto& operation : operations()) {
            sim::clearJournal();
            const double start = clock.now();
            const std::string text = run(script.answers, operation.run);
            const int prompts = occurrences(text, "> ") + occurrences(text, "(y/n)");
            EXPECT_LE(prompts, lines + 1) << operation.name;
            EXPECT_LE(clock.now() - start, 10.0) << operation.name;
            if (!script.outOfRange || operation.yesIsEnough) {
                continue;
            }
            for (const auto& write : propertyWrites()) {
                EXPECT_TRUE(write.code == 0x126 && write.value == 0)
                    << operation.name << " wrote 0x" << std::hex << write.code;
            }
            EXPECT_EQ(callCount("SendCommand"), 0) << operation.name;
            EXPECT_EQ(callCount("PullContentsFile"), 0) << operation.name;
        }
    }
}

} // namespace
} // namespace console_test
