// What the model shows at the end of a capture that did not take every
// shot, and the exposure the camera and the pickers have after a program,
// over the real bridge and the simulated camera in virtual time.
#include "camera_test_support.h"

#include "device/SDKProxy.h"

#include <QDir>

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

TEST_F(CameraShotTest, TheEndTextSaysHowManyShotsWereNotTakenAndWhy) {
    struct Case {
        const char* name;
        cli::ShotsNotTaken shots;
        bool cancelled;
        std::string text;
    };
    cli::ShotsNotTaken busy;
    busy.shots = 10;
    busy.busy = 3;
    cli::ShotsNotTaken one;
    one.shots = 10;
    one.refused = 1;
    cli::ShotsNotTaken mixed;
    mixed.shots = 5;
    mixed.busy = 2;
    mixed.notSet = 1;
    mixed.notStored = 1;
    mixed.notStoredReason = QStringLiteral("Host storage is full");
    // The stop left the shot under way untaken: it is left, not missed.
    cli::ShotsNotTaken stopped;
    stopped.shots = 2;
    stopped.stopped = 1;
    cli::ShotsNotTaken stoppedAndBusy = busy;
    stoppedAndBusy.stopped = 1;
    cli::ShotsNotTaken focusAndReceipt;
    focusAndReceipt.shots = 4;
    focusAndReceipt.focusRefused = 1;
    focusAndReceipt.notReceived = 2;
    cli::ShotsNotTaken neverReceived;
    neverReceived.shots = 4;
    neverReceived.notReceived = 4;
    const Case cases[] = {
        {"busy", busy, false, "Capture completed: 3 of 10 shots were not taken (camera busy)."},
        {"one", one, false,
         "Capture completed: 1 of 10 shots was not taken (refused by the camera)."},
        {"several reasons", mixed, false,
         "Capture completed: 4 of 5 shots were not taken (2 camera busy, 1 settings not applied, "
         "1 kept only on the camera's card)."},
        {"a focus step refused, pictures never received", focusAndReceipt, false,
         "Capture completed: 3 of 4 shots were not taken (1 focus step refused by the camera, "
         "2 never received from the camera)."},
        {"no picture received", neverReceived, false,
         "Capture completed: 4 of 4 shots were not taken (never received from the camera)."},
        {"cancelled", busy, true,
         "Capture cancelled, 7 left; 3 shots were not taken (camera busy)."},
        {"cancelled, one", one, true,
         "Capture cancelled, 7 left; 1 shot was not taken (refused by the camera)."},
        {"cancelled, the shot under way stopped", stopped, true, "Capture cancelled, 8 left."},
        {"cancelled, stopped and busy", stoppedAndBusy, true,
         "Capture cancelled, 8 left; 3 shots were not taken (camera busy)."},
    };
    // The texts count against the figures of the capture last started.
    camera->captureType = CaptureType::focus;
    camera->startCapture(10, 4, false, 0.0);
    camera->sdk->cancel();
    runCapture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::SDKDelegate& bridgeSide = *camera->delegate();
        bridgeSide.onCaptureProgress(2);
        bridgeSide.onShotsNotTaken(c.shots);
        if (c.cancelled) {
            bridgeSide.onCaptureCancelled();
        } else {
            bridgeSide.onCaptureCompleted();
        }
        pump();
        EXPECT_EQ(camera->captureProgress().toStdString(), c.text);
        EXPECT_EQ(logLines().contains(QString::fromStdString(c.text)),
                  c.shots.count() > 0); // a shot missed is logged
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
    sim::setCaptureFolderOverride(QDir::temp().filePath("kv-no-such-folder/none").toStdString());
    camera->captureType = CaptureType::focus;
    camera->startCapture(3, 4, false, 0.0);
    runCapture();
    EXPECT_EQ(camera->captureProgress().toStdString(),
              "Capture completed: 3 of 3 shots were not taken (kept "
              "only on the camera's card).");
    EXPECT_EQ(
        changes.of("message"),
        std::vector<std::string>{"Pictures kept only on the camera's card: Host storage is full"});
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
