// The capture panels and the footer as a photographer sees them, over the
// real model, bridge and simulated camera in virtual time: the Mode picker
// shows a mode the camera lists and the capture shoots it, the total counts
// the pictures the capture leaves and follows the chosen program's steps,
// and a refusal goes once its cause has.
#include "window_test_support.h"

#include "camera/Programs.h"

#include <QComboBox>
#include <QLabel>

namespace sim = SCRSDK::sim;
using window_test::WindowTest;

namespace {

class CapturePanelTest : public WindowTest {
protected:
    // Chooses the entry showing `text` in the picker, as a click on it does.
    void choose(const char* pickerName, const QString& text) {
        auto* picker = find<QComboBox>(pickerName);
        ASSERT_NE(picker, nullptr);
        const int index = picker->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        picker->setCurrentIndex(index);
        emit picker->activated(index);
        pump();
    }

    std::string total() const { return textOf("totalLabel").toStdString(); }
    std::string progress() const { return textOf("captureProgressLabel").toStdString(); }

    void captureAndWait() {
        click(find("captureButton"));
        ASSERT_TRUE(camera->isBusyCapturing());
        ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
        advance(5.0); // the last pictures written
    }
};

// With nothing stored the mode is 0, single shooting, which is no bracket
// mode: the picker shows the camera's first bracket mode, and that is shot.
TEST_F(CapturePanelTest, TheModePickerShowsAModeTheCameraListsAndTheCaptureShootsIt) {
    startWindowAndConnect();
    click(find("captureTypePicker_1"));
    auto* mode = find<QComboBox>("bracketModePicker");
    ASSERT_GT(mode->count(), 0);
    EXPECT_EQ(mode->currentIndex(), 0);
    EXPECT_EQ(mode->currentText().toStdString(), "0.3ev 3 pics");
    EXPECT_EQ(total(), "Total of 3 images");

    captureAndWait();
    EXPECT_EQ(progress(), "Capture completed.");
    EXPECT_EQ(sim::savedPictures().size(), 3u);
}

TEST_F(CapturePanelTest, TheTotalCountsThePicturesEachBurstGives) {
    startWindowAndConnect();
    click(find("captureTypePicker_2"));
    choose("bracketModePicker", "1.0ev 3 pics");
    enter(find("numberOfImagesField"), "7");
    EXPECT_EQ(total(), "Total of 21 images");
    click(find("captureTypePicker_1"));
    EXPECT_EQ(total(), "Total of 3 images");
    choose("bracketModePicker", "0.3ev 9 pics");
    EXPECT_EQ(total(), "Total of 9 images");
    click(find("captureTypePicker_0"));
    EXPECT_EQ(total(), "Total of 7 images");

    click(find("captureTypePicker_1"));
    captureAndWait();
    EXPECT_EQ(sim::savedPictures().size(), 9u);
    click(find("captureTypePicker_2"));
    choose("bracketModePicker", "1.0ev 3 pics");
    EXPECT_EQ(total(), "Total of 21 images");
    captureAndWait();
    EXPECT_EQ(progress(), "Capture completed.");
    EXPECT_EQ(sim::savedPictures().size(), 9u + 21u);
}

TEST_F(CapturePanelTest, TheTotalFollowsTheStepsAddedToTheChosenProgram) {
    startWindowAndConnect();
    click(find("captureTypePicker_3"));
    EXPECT_EQ(total(), "Total of 0 images");
    click(find("addProgramButton"));
    click(find("addProgramButton"));
    const QList<std::shared_ptr<camera::Program>> programs = camera->programs->programs();
    ASSERT_EQ(programs.size(), 2);

    choose("programPicker", programs[0]->name());
    EXPECT_EQ(total(), "Total of 0 images");
    for (const char* expected : {"Total of 1 images", "Total of 2 images", "Total of 3 images"}) {
        click(find("addStepButton"));
        EXPECT_EQ(total(), expected);
    }

    // Another program: its steps count, the first one's no longer.
    choose("programPicker", programs[1]->name());
    EXPECT_EQ(total(), "Total of 0 images");
    click(find("addStepButton"));
    EXPECT_EQ(total(), "Total of 1 images");
    programs[0]->addStep(camera->shutterSpeed(), camera->iso(), camera->aperture(), 1.0);
    EXPECT_EQ(total(), "Total of 1 images");
    choose("programPicker", programs[0]->name());
    EXPECT_EQ(total(), "Total of 4 images");

    // Steps added while another capture type is shown count when the
    // program type is chosen again.
    click(find("captureTypePicker_0"));
    EXPECT_EQ(total(), "Total of 10 images");
    programs[0]->addStep(camera->shutterSpeed(), camera->iso(), camera->aperture(), 1.0);
    EXPECT_EQ(total(), "Total of 10 images");
    click(find("captureTypePicker_3"));
    EXPECT_EQ(total(), "Total of 5 images");
}

TEST_F(CapturePanelTest, ARefusalInTheFooterGoesWhenItsCauseDoes) {
    startWindowAndConnect();
    click(find("captureTypePicker_3"));
    click(find("captureButton"));
    EXPECT_EQ(progress(), "Cannot capture: no program is selected.");
    click(find("addProgramButton"));
    EXPECT_EQ(progress(), "Cannot capture: no program is selected.");
    choose("programPicker", camera->programs->programs().at(0)->name());
    EXPECT_EQ(progress(), "");

    // A step at a shutter speed the camera does not list; made a bulb step
    // in the editor, it no longer needs one.
    click(find("addStepButton"));
    camera->programs->selectedProgram()->steps().at(0)->shutterSpeed = camera->ssValues().size();
    click(find("captureButton"));
    EXPECT_EQ(progress(),
              "Cannot capture: the shutter speed of step 1 is not in the camera's list.");
    const QList<QWidget*> steps = find("stepsList")->findChildren<QWidget*>("stepView");
    ASSERT_EQ(steps.size(), 1);
    click(steps[0]->findChild<QWidget*>("bulbCheckBox"));
    EXPECT_EQ(progress(), "");
    EXPECT_FALSE(camera->isBusyCapturing());
}

} // namespace

namespace {

using camera::CaptureType;

// Cancel says at once that the capture stops after the current shot, burst
// or step, and is pressed once; the capture then ends cancelled.
TEST_F(CapturePanelTest, CancelSaysAtOnceThatTheCaptureStopsAfterTheCurrentShot) {
    const struct {
        CaptureType type;
        const char* stopping;
    } cases[] = {
        {CaptureType::focus, "Stopping after the current shot..."},
        {CaptureType::combined, "Stopping after the current burst..."},
        {CaptureType::program, "Stopping after the current step..."},
    };
    startWindowAndConnect();
    camera->programs->addProgram();
    const std::shared_ptr<camera::Program> program = camera->programs->programs().back();
    for (int i = 0; i < 3; ++i) {
        program->addStep(camera->shutterSpeed(), camera->iso(), camera->aperture(), 1.0);
    }
    camera->programs->selectedProgram = program;
    enter(find("delayBetweenField"), "20");
    for (const auto& c : cases) {
        SCOPED_TRACE(camera::rawValue(c.type));
        click(find(QStringLiteral("captureTypePicker_%1").arg(camera::rawValue(c.type))));
        click(find("simulateButton"));
        ASSERT_TRUE(advanceUntil([this] { return !camera->captureCountdown().isEmpty(); }));
        ASSERT_TRUE(enabled("cancelButton"));

        click(find("cancelButton"));
        // At once, before the bridge has stopped anything.
        EXPECT_EQ(progress(), c.stopping);
        EXPECT_EQ(textOf("overlayProgressLabel").toStdString(), c.stopping);
        EXPECT_FALSE(enabled("cancelButton"));
        EXPECT_TRUE(camera->isBusyCapturing());
        ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }, 60));
        EXPECT_NE(progress().find("cancelled"), std::string::npos) << progress();
        // The next capture can be cancelled again.
        EXPECT_FALSE(camera->isCancelling());
    }
}

// An exposure bracket is one burst: Cancel is not offered, and says why.
TEST_F(CapturePanelTest, AnExposureBracketOffersNoCancelAndSaysWhy) {
    startWindowAndConnect();
    click(find("captureTypePicker_1"));
    EXPECT_TRUE(find("cancelButton")->toolTip().isEmpty());
    click(find("captureButton"));
    ASSERT_TRUE(camera->isBusyCapturing());
    EXPECT_FALSE(enabled("cancelButton"));
    EXPECT_EQ(find("cancelButton")->toolTip(),
              "An exposure bracket is one burst of the camera: it cannot be cancelled.");
    // Pressed anyway (as a shortcut would), it asks nothing of the bridge.
    camera->cancelCapture();
    EXPECT_FALSE(camera->isCancelling());
    EXPECT_FALSE(camera->sdk->isCancelled());
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
    EXPECT_EQ(progress(), "Capture completed.");
    EXPECT_TRUE(find("cancelButton")->toolTip().isEmpty());
}

// While a capture runs, the settings that define it stay as they are, and
// the footer's total with them; the exposure pickers also while no camera
// is connected.
TEST_F(CapturePanelTest, SettingsThatCannotActAreDisabled) {
    const char* pickers[] = {"shutterSpeedPicker", "aperturePicker", "isoPicker"};
    const char* settings[] = {"captureTypePicker", "numberOfImagesField", "focusOffsetPicker",
                              "directionPicker",   "delayBetweenField",   "programPicker",
                              "addStepButton"};
    startWindow();
    for (const char* name : pickers) {
        EXPECT_FALSE(enabled(name)) << name;
    }
    click(find("connectButton"));
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == camera::CameraState::connected; }));
    pump();
    for (const char* name : pickers) {
        EXPECT_TRUE(enabled(name)) << name;
    }
    camera->programs->addProgram();
    camera->programs->selectedProgram = camera->programs->programs().back();
    click(find("captureTypePicker_3"));
    click(find("addStepButton"));
    camera->programs->selectedProgram()->steps().at(0)->isBulb = true;
    click(find("captureTypePicker_0"));
    for (const char* name : settings) {
        EXPECT_TRUE(enabled(name)) << name;
    }

    enter(find("delayBetweenField"), "5");
    click(find("simulateButton"));
    ASSERT_TRUE(camera->isBusyCapturing());
    for (const char* name : pickers) {
        EXPECT_FALSE(enabled(name)) << name;
    }
    for (const char* name : settings) {
        EXPECT_FALSE(enabled(name)) << name;
    }
    const QWidget* row = find("stepsList")->findChild<QWidget*>("stepView");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->findChild<QWidget*>("bulbCheckBox")->isEnabled());
    EXPECT_FALSE(row->findChild<QWidget*>("bulbSecondsField")->isEnabled());
    // Adding and saving programs do not touch the running capture.
    EXPECT_TRUE(enabled("addProgramButton"));
    EXPECT_TRUE(enabled("saveButton"));
    EXPECT_EQ(total(), "Total of 10 images");

    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }, 120));
    for (const char* name : settings) {
        EXPECT_TRUE(enabled(name)) << name;
    }
    EXPECT_TRUE(row->findChild<QWidget*>("bulbCheckBox")->isEnabled());
    for (const char* name : pickers) {
        EXPECT_TRUE(enabled(name)) << name;
    }
}

TEST_F(CapturePanelTest, AProgramWithoutStepsIsRefusedWithAReason) {
    startWindowAndConnect();
    click(find("captureTypePicker_3"));
    click(find("addProgramButton"));
    choose("programPicker", camera->programs->programs().at(0)->name());
    const std::vector<std::string> before = sdkCommands();
    click(find("simulateButton"));
    EXPECT_EQ(progress(), "Cannot capture: the chosen program has no steps.");
    EXPECT_FALSE(camera->isBusyCapturing());
    advance(5);
    EXPECT_EQ(sdkCommands(), before);
    // A step added: the reason goes, and the program runs.
    click(find("addStepButton"));
    EXPECT_EQ(progress(), "");
    click(find("simulateButton"));
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
    EXPECT_EQ(progress(), "Simulation completed.");
}

// The overlay shows a long countdown whole, and every line of the progress
// text, however many pictures are left.
TEST_F(CapturePanelTest, TheOverlayShowsLongNumbersWhole) {
    startWindowAndConnect();
    enter(find("numberOfImagesField"), "2147483647");
    enter(find("delayBetweenField"), "30");
    click(find("simulateButton"));
    ASSERT_TRUE(advanceUntil([this] { return !camera->captureCountdown().isEmpty(); }));
    pump();
    const QWidget* overlay = find("liveImage")->findChild<QWidget*>("captureOverlay");
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->isVisible());
    for (const char* name : {"overlayCountdownLabel", "overlayProgressLabel"}) {
        SCOPED_TRACE(name);
        const auto* label = overlay->findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->text().isEmpty());
        // All its lines show, and the label lies within the panel.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_TRUE(overlay->rect().contains(QRect(label->pos(), label->size())));
    }
    // The countdown on one line, whole.
    EXPECT_EQ(textOf("overlayCountdownLabel"), "2147483647");
    const auto* countdown = overlay->findChild<QLabel*>("overlayCountdownLabel");
    EXPECT_GE(countdown->width(), countdown->fontMetrics().horizontalAdvance("2147483647"));
    click(find("cancelButton"));
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }, 60));
}

} // namespace
