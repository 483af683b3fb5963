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
