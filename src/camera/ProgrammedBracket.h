// The program editor: the panel of the bracketing section for program
// captures. The user adds programs, picks the one a program capture runs,
// adds steps that copy the camera's current shutter speed, ISO and aperture,
// and saves the store.
//
// Top to bottom, inset by 4 points: the title row ("Programmed Bracket" and
// the add-program button), the program picker, and only while a program is
// selected, a divider, the "Steps" row with the add-step button, the steps
// of the selected program and the "save" row.
//
// The panel follows the store's `programs` and `selectedProgram`. Refilling
// the picker never writes the selection: a selected program that is not in
// the list (or an empty list) leaves the picker without a current item and
// the selection as it was. Only a choice of the user writes
// `selectedProgram`.
//
// The title row says "Not saved" while the store has changes that
// are not saved (Programs::hasUnsavedChanges). Under the steps, a line says
// why a step's bulb-seconds field refused an entry, while it has a reason.
// While a capture runs, the program picker and the steps' controls are
// disabled: the running program stays as it was started; adding and
// saving programs still work.
//
// Object names: "programmedBracket" (the panel), "addProgramButton",
// "unsavedLabel", "programPicker", "programSection" (what shows only with a
// selection), "addStepButton", "stepsList", "stepsReason", "saveButton".
#pragma once

#include <QWidget>

#include <memory>

class QComboBox;
class QVBoxLayout;

namespace camera {

class Camera;
class Program;
class Programs;
class StepsList;

class ProgrammedBracket : public QWidget {
    Q_OBJECT
public:
    // The store and the camera must outlive the panel.
    ProgrammedBracket(Programs& programs, Camera& camera, QWidget* parent = nullptr);

    Programs& programs;
    Camera& camera;

    // The list of the selected program's steps; null while none is selected.
    StepsList* stepsList() const { return stepsList_; }

private:
    void refillPicker();
    void showSelection();
    void choose(int index);
    void addStep();

    QComboBox* picker_;
    QWidget* addStep_;
    QWidget* section_;
    QVBoxLayout* sectionLayout_;
    StepsList* stepsList_ = nullptr;
    QWidget* stepsReason_ = nullptr;
};

} // namespace camera
