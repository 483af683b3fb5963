// What the model shows at the end of a capture that did not take every
// shot, and the exposure the camera and the pickers have after a program,
// over the real bridge and the simulated camera in virtual time.
#include "camera_test_support.h"

#include "device/SDKProxy.h"

#include <cerrno>
#include <set>

namespace sim = SCRSDK::sim;
using camera::CaptureType;
using camera_test::CameraTest;
using ::testing::Contains;

namespace {

class CameraShotTest : public CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        startUpAndConnect();
        changes.clear();
        log.clear();
    }

    static void realisticCamera(const std::function<void(sim::Timings&)>& change = {}) {
        sim::Timings t;
        if (change) {
            change(t);
        }
        sim::setTimings(t);
    }
};

// Each cause in its own words, the same at every end: shots not taken (and
// why), pictures shot but not sent, pictures not saved on this computer.
TEST_F(CameraShotTest, TheEndTextSaysWhatWasNotGotAndWhy) {
    using End = void (cli::SDKDelegate::*)();
    const End completed = &cli::SDKDelegate::onCaptureCompleted;
    const End cancelled = &cli::SDKDelegate::onCaptureCancelled;
    const End lost = &cli::SDKDelegate::onCaptureLost;
    struct Case {
        const char* name;
        std::function<void(cli::ShotsNotTaken&)> shots;
        End end;
        std::string text;
    };
    const auto busy = [](cli::ShotsNotTaken& s) {
        s.shots = 10;
        s.busy = 3;
    };
    const auto refusedOnce = [](cli::ShotsNotTaken& s) {
        s.shots = 10;
        s.refused = 1;
    };
    const Case cases[] = {
        {"busy", busy, completed, "Capture completed: 3 of 10 shots were not taken (camera busy)."},
        {"one", refusedOnce, completed,
         "Capture completed: 1 of 10 shots was not taken (refused by the camera)."},
        {"several reasons",
         [](cli::ShotsNotTaken& s) {
             s.shots = 5;
             s.busy = 2;
             s.notSet = 1;
             s.notStored = 1;
             s.notStoredReason = QStringLiteral("Host storage is full");
         },
         completed,
         "Capture completed: 3 of 5 shots were not taken (2 camera busy, 1 settings not applied); "
         "1 picture was not saved on this computer (kept only on the camera's card)."},
        {"pictures taken but not saved",
         [](cli::ShotsNotTaken& s) {
             s.shots = 40;
             s.notStored = 15;
             s.notStoredReason = QStringLiteral("Host storage is full");
         },
         completed,
         "Capture completed: 15 of 40 pictures were not saved on this computer (kept only on the "
         "camera's card)."},
        {"a focus step not made, a burst cut short, pictures not sent",
         [](cli::ShotsNotTaken& s) {
             s.shots = 9;
             s.focusRefused = 3;
             s.notShot = 2;
             s.notSent = 2;
         },
         completed,
         "Capture completed: 5 of 9 shots were not taken (3 focus not moved by the camera, 2 "
         "burst cut short by the camera); 2 pictures were shot but not sent by the camera."},
        {"one picture not sent",
         [](cli::ShotsNotTaken& s) {
             s.shots = 4;
             s.notSent = 1;
         },
         completed, "Capture completed: 1 of 4 pictures was shot but not sent by the camera."},
        {"cancelled", busy, cancelled,
         "Capture cancelled, 7 left; 3 shots were not taken (camera busy)."},
        {"cancelled, one", refusedOnce, cancelled,
         "Capture cancelled, 7 left; 1 shot was not taken (refused by the camera)."},
        {"cancelled, the shot under way stopped",
         [](cli::ShotsNotTaken& s) {
             s.shots = 2;
             s.stopped = 1;
         },
         cancelled, "Capture cancelled, 8 left."},
        {"cancelled, stopped and busy",
         [&](cli::ShotsNotTaken& s) {
             busy(s);
             s.stopped = 1;
         },
         cancelled, "Capture cancelled, 8 left; 3 shots were not taken (camera busy)."},
        {"cancelled, a picture not saved",
         [](cli::ShotsNotTaken& s) {
             s.shots = 3;
             s.notStored = 1;
             s.notStoredReason = QStringLiteral("Host storage is full");
         },
         cancelled,
         "Capture cancelled, 7 left; 1 picture was not saved on this computer (kept only on the "
         "camera's card)."},
        // Not a cancel: the camera went. The shots not taken are those the
        // capture had not come to.
        {"lost", [](cli::ShotsNotTaken& s) { s.shots = 2; }, lost,
         "Capture stopped, the camera was lost: 8 of 10 shots were not taken."},
        {"lost, a shot refused before, a picture not sent before the loss",
         [](cli::ShotsNotTaken& s) {
             s.shots = 3;
             s.refused = 1;
             s.lostBeforeSent = 1;
         },
         lost,
         "Capture stopped, the camera was lost: 8 of 10 shots were not taken (7 camera lost, 1 "
         "refused by the camera); 1 picture was not received before the camera was lost."},
        {"lost after the last shot, pictures not sent",
         [](cli::ShotsNotTaken& s) {
             s.shots = 10;
             s.lostBeforeSent = 2;
         },
         lost,
         "Capture stopped, the camera was lost: 2 of 10 pictures were not received before the "
         "camera was lost."},
    };
    // The texts count against the figures of the capture last started.
    camera->captureType = CaptureType::focus;
    camera->startCapture(10, 4, false, 0.0);
    camera->sdk->cancel();
    runCapture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::ShotsNotTaken shots;
        c.shots(shots);
        cli::SDKDelegate& bridgeSide = *camera->delegate();
        bridgeSide.onCaptureProgress(2);
        bridgeSide.onShotsNotTaken(shots);
        (bridgeSide.*c.end)();
        pump();
        EXPECT_EQ(camera->captureProgress().toStdString(), c.text);
        // A picture missed, and a camera lost, is logged.
        EXPECT_EQ(logLines().contains(QString::fromStdString(c.text)),
                  shots.count() > 0 || c.end == lost);
    }
    // The status line tells why a picture was not stored as the camera
    // reports the picture, not at the end.
    EXPECT_EQ(changes.of("message"), std::vector<std::string>{});
}

TEST_F(CameraShotTest, AReportOfShotsNotTakenDoesNotOutliveItsCapture) {
    cli::ShotsNotTaken busy;
    busy.shots = 3;
    busy.busy = 1;
    camera->delegate()->onShotsNotTaken(busy);
    pump();
    camera->captureType = CaptureType::focus;
    camera->startCapture(1, 1, true, 0.1);
    runCapture();
    EXPECT_EQ(camera->captureProgress().toStdString(), "Simulation completed.");
}

TEST_F(CameraShotTest, ABracketOnASlowCardEndsSayingWhichShotsWereNotTaken) {
    // The camera is busy for 5 s after each picture, longer than the wait for it.
    realisticCamera([](sim::Timings& t) { t.pictureWriteSeconds = 5.0; });
    camera->captureType = CaptureType::focus;
    camera->startCapture(3, 4, false, 0.0);
    runCapture();
    EXPECT_EQ(camera->captureProgress().toStdString(),
              "Capture completed: 1 of 3 shots was not taken (camera busy).");
    EXPECT_TRUE(
        logLines().contains("Capture completed: 1 of 3 shots was not taken (camera busy)."));
}

TEST_F(CameraShotTest, PicturesThisComputerCouldNotStoreAreCountedAndWhyIsShownOnce) {
    realisticCamera();
    sim::failPictureWrites(ENOSPC); // the disk is full
    camera->captureType = CaptureType::focus;
    camera->startCapture(3, 4, false, 0.0);
    runCapture();
    // They were taken, and are on the camera's card.
    EXPECT_EQ(camera->captureProgress().toStdString(),
              "Capture completed: 3 of 3 pictures were not saved on this computer (kept only on "
              "the camera's card).");
    EXPECT_EQ(
        changes.of("message"),
        std::vector<std::string>{"Pictures kept only on the camera's card: Host storage is full"});
}

// On the camera's realistic timings, with the exposure chosen in the
// pickers: a combined bracket at 0.8 s and an exposure bracket of five at
// 2 s keep every picture of their bursts.
TEST_F(CameraShotTest, BracketsAtLongExposuresKeepEveryPicture) {
    realisticCamera();
    const struct {
        const char* name;
        CaptureType type;
        const char* shutter; // as the picker lists it
        const char* mode;
        std::size_t pictures;
    } cases[] = {
        {"combined, 3 x 3 at 0.8 s", CaptureType::combined, "0.8\"", "03Ev_3pics", 9},
        {"exposure, 5 at 2 s", CaptureType::exposure, "2\"", "03Ev_5pics", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype shutter = camera->ssValues().indexOf(QString::fromUtf8(c.shutter));
        ASSERT_GE(shutter, 0);
        camera->shutterSpeed = shutter;
        for (const camera::BracketMode& mode : camera->bracketCaptureModeValues()) {
            if (mode.key.endsWith(QLatin1String(c.mode))) {
                camera->bracketCaptureModeValue = mode.index;
            }
        }
        camera->captureType = c.type;
        advance(0.5);
        const std::size_t before = sim::savedPictures().size();
        camera->startCapture(3, 4, false, 0.0);
        runCapture();
        EXPECT_EQ(camera->captureProgress().toStdString(), "Capture completed.");
        EXPECT_EQ(sim::savedPictures().size() - before, c.pictures);
    }
}

// After a program, the camera has the exposure the window shows: a bulb step
// does not leave it in Bulb, nor the steps their aperture and ISO; and the
// pickers show what the camera then reports.
TEST_F(CameraShotTest, AProgramGivesTheCameraBackTheExposureThePickersShow) {
    realisticCamera();
    const QString shutterLabel = camera->shutterSpeedLabel();
    const QString apertureLabel = camera->apertureLabel();
    const QString isoLabel = camera->isoLabel();
    const std::uint64_t shutter = sim::propertyValue(0x103);
    const std::uint64_t aperture = sim::propertyValue(0x100);
    const std::uint64_t iso = sim::propertyValue(0x104);
    camera->programs->addProgram();
    std::shared_ptr<camera::Program> program = camera->programs->programs().back();
    program->addStep(2, 3, 4, 1.0); // bulb below
    program->steps().back()->isBulb = true;
    program->addStep(20, 5, 8, 1.0);
    camera->programs->selectedProgram = program;
    camera->captureType = CaptureType::program;

    camera->startCapture(0, 0, false, 0.0);
    runCapture();
    advance(1.0);
    EXPECT_EQ(camera->captureProgress().toStdString(), "Capture completed.");
    EXPECT_EQ(sim::propertyValue(0x103), shutter);
    EXPECT_EQ(sim::propertyValue(0x100), aperture);
    EXPECT_EQ(sim::propertyValue(0x104), iso);
    EXPECT_EQ(camera->shutterSpeedLabel(), shutterLabel);
    EXPECT_EQ(camera->apertureLabel(), apertureLabel);
    EXPECT_EQ(camera->isoLabel(), isoLabel);
    ASSERT_EQ(sim::savedPictures().size(), 2u);
    EXPECT_EQ(sim::savedPictures()[0].shutterSpeed, 0u);
}

TEST_F(CameraShotTest, AfterAProgramThePickersShowWhatTheCameraTook) {
    realisticCamera();
    const QStringList apertures = camera->apertureValues();
    const QString chosen = camera->apertureLabel();
    camera->programs->addProgram();
    std::shared_ptr<camera::Program> program = camera->programs->programs().back();
    program->addStep(20, 5, 8, 1.0);
    camera->programs->selectedProgram = program;
    camera->captureType = CaptureType::program;
    // The camera takes the step's aperture, then refuses to change it back.
    log.setHook([](const std::string& event) {
        if (event == "press") {
            sim::failPropertyWrite(0x100, SCRSDK::CrError_Adaptor_InvalidProperty);
        }
    });
    camera->startCapture(0, 0, false, 0.0);
    runCapture();
    log.setHook(nullptr);
    advance(1.0);
    ASSERT_NE(apertures.at(8), chosen);
    EXPECT_EQ(camera->aperture(), 8);
    EXPECT_EQ(camera->apertureLabel().toStdString(), apertures.at(8).toStdString());
    EXPECT_EQ(camera->captureProgress().toStdString(), "Capture completed.");
    sim::clearFailures();
}

} // namespace
