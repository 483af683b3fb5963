/*
 * Builds the programmed-bracket panel: a title row with the unsaved marker and add-program button,
 * a program picker, and a section holding the selected program's steps list, its reason label and
 * a save button. The panel reads and writes the Programs model. It observes the program list, the
 * selection, the unsaved flag and the camera's capture state. It rebuilds the steps list only when
 * the selected Program object itself changes. Picker activation writes the selection back, and the
 * plus and save buttons call into Programs or the selected Program.
 */
#include "camera/ProgrammedBracket.h"

#include "camera/Camera.h"
#include "camera/ElidingText.h"
#include "camera/NumberFormatters.h"
#include "camera/Programs.h"
#include "camera/StepView.h"
#include "camera/StepsList.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace camera {
namespace {

// A borderless button for the "plus" symbol: it shows "+" until the window
// gives it the symbol's image. (No icon-theme lookup: reading the theme's
// index costs the window's start-up more than a dozen milliseconds.)
QToolButton* plusButton(const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setText(QStringLiteral("+"));
    return button;
}

} // namespace

ProgrammedBracket::ProgrammedBracket(Programs& programs, Camera& camera, QWidget* parent)
    : QWidget(parent), programs(programs), camera(camera) {
    setObjectName(QStringLiteral("programmedBracket"));
    // Expands across the available width and keeps its preferred height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(4, 4, 4, 4);

    auto* title = new QHBoxLayout;
    title->addWidget(new QLabel(QStringLiteral("Programmed Bracket"), this));
    title->addStretch();
    // Cut rather than widen the panel beyond the sidebar.
    auto* unsaved = new ElidingLabel(QStringLiteral("Not saved"), this);
    unsaved->setObjectName(QStringLiteral("unsavedLabel"));
    unsaved->setFont(subheadlineFont(unsaved->font()));
    title->addWidget(unsaved);
    QToolButton* addProgram = plusButton(QStringLiteral("addProgramButton"), this);
    title->addWidget(addProgram);
    panel->addLayout(title);

    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("programPicker"));
    picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    panel->addWidget(picker_);

    // The section is hidden while no program is selected (showSelection).
    section_ = new QWidget(this);
    section_->setObjectName(QStringLiteral("programSection"));
    sectionLayout_ = new QVBoxLayout(section_);
    sectionLayout_->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame(section_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    sectionLayout_->addWidget(divider);
    auto* stepsRow = new QHBoxLayout;
    stepsRow->addWidget(new QLabel(QStringLiteral("Steps"), section_));
    stepsRow->addStretch();
    QToolButton* addStep = plusButton(QStringLiteral("addStepButton"), section_);
    addStep_ = addStep;
    stepsRow->addWidget(addStep);
    // The save row stays the layout's last item; showSelection inserts the steps list and its
    // reason just before it.
    sectionLayout_->addLayout(stepsRow);
    // The steps list goes here, between the "Steps" row and the save row.
    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch();
    auto* save = new QToolButton(section_);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setText(QStringLiteral("save"));
    save->setAutoRaise(true);
    // The small control size.
    save->setFont(subheadlineFont(save->font()));
    saveRow->addWidget(save);
    sectionLayout_->addLayout(saveRow);
    panel->addWidget(section_);

    connect(addProgram, &QToolButton::clicked, this, [this] { this->programs.addProgram(); });
    connect(addStep, &QToolButton::clicked, this, &ProgrammedBracket::addStep);
    connect(save, &QToolButton::clicked, this, [this] { this->programs.savePrograms(); });
    // activated fires only on a user's choice, never on setCurrentIndex, so the panel's own index
    // changes do not write the selection back.
    connect(picker_, &QComboBox::activated, this, &ProgrammedBracket::choose);

    // A list change refills the picker; a selection change re-syncs it and swaps the steps list.
    programs.programs.observe(this, [this] { refillPicker(); });
    programs.selectedProgram.observe(this, [this] { showSelection(); });
    const auto showUnsaved = [this, unsaved] {
        unsaved->setVisible(this->programs.hasUnsavedChanges());
    };
    programs.hasUnsavedChanges.observe(this, showUnsaved);
    showUnsaved();
    // While a capture runs, the picker and add-step button are disabled, so neither the selection
    // nor the steps can be changed from here.
    const auto followCapture = [this] {
        const bool idle = !this->camera.isBusyCapturing();
        picker_->setEnabled(idle);
        addStep_->setEnabled(idle);
    };
    camera.isBusyCapturing.observe(this, followCapture);
    // The current states are applied once here, so the panel starts in step with the model.
    followCapture();
    refillPicker();
    showSelection();
}

void ProgrammedBracket::refillPicker() {
    // The rebuild's index-change signals are held back.
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    for (const std::shared_ptr<Program>& program : programs.programs()) {
        picker_->addItem(program->name(), program->id());
    }
    const std::shared_ptr<Program> selected = programs.selectedProgram();
    // findData gives -1 when the selected id is not listed, so the picker shows no item, as it
    // does with nothing selected.
    picker_->setCurrentIndex(selected ? picker_->findData(selected->id()) : -1);
}

void ProgrammedBracket::showSelection() {
    const std::shared_ptr<Program> selected = programs.selectedProgram();
    {
        const QSignalBlocker blocker(picker_);
        picker_->setCurrentIndex(selected ? picker_->findData(selected->id()) : -1);
    }
    section_->setVisible(selected != nullptr);
    // The same Program object (shared_ptr comparison) keeps the existing list, so a selection
    // change that leaves the program unchanged keeps any edit in progress in its steps.
    if (stepsList_ && stepsList_->program == selected) {
        return;
    }
    // Deleting a null pointer does nothing. The old reason label goes with the old list, so it
    // never outlives the published reason it reads by reference.
    delete stepsList_;
    stepsList_ = nullptr;
    delete stepsReason_;
    stepsReason_ = nullptr;
    if (selected) {
        stepsList_ = new StepsList(selected, camera, section_);
        // count() - 1 is the save row's position, so the list goes just above it.
        sectionLayout_->insertWidget(sectionLayout_->count() - 1, stepsList_);
        stepsList_->show();
        QLabel* reason = reasonLabel(stepsList_->reason, section_);
        reason->setObjectName(QStringLiteral("stepsReason"));
        reason->setFont(subheadlineFont(reason->font()));
        stepsReason_ = reason;
        // Inserted at the new count() - 1, which is after the steps list and still before the save
        // row.
        sectionLayout_->insertWidget(sectionLayout_->count() - 1, reason);
    }
}

void ProgrammedBracket::choose(int index) {
    // Items carry program ids. An id not in the current list leaves the selection unchanged.
    const QUuid id = picker_->itemData(index).toUuid();
    for (const std::shared_ptr<Program>& program : programs.programs()) {
        if (program->id() == id) {
            programs.selectedProgram = program;
            return;
        }
    }
}

void ProgrammedBracket::addStep() {
    if (const std::shared_ptr<Program> program = programs.selectedProgram()) {
        // The new step starts from the camera's current shutter speed, ISO and aperture. With no
        // program selected, nothing is added.
        program->addStep(camera.shutterSpeed(), camera.iso(), camera.aperture(), 1.0);
    }
}

} // namespace camera
