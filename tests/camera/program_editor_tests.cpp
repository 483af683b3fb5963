// The program editor's panel, steps list and step rows, driven through their
// widgets over the real camera model, bridge and simulated camera (in
// virtual time) with a private user-defaults store.
#include "camera_test_support.h"

#include "camera/ElidingText.h"
#include "camera/NumberFormatters.h"
#include "camera/ProgrammedBracket.h"
#include "camera/StepView.h"
#include "camera/StepsList.h"
#include "support/spin_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using camera::ElidingCheckBox;
using camera::ElidingLabel;
using camera::Program;
using camera::ProgrammedBracket;
using camera::Step;
using camera::StepsList;
using camera::StepView;
using camera_test::CameraTest;

namespace {

// Builds one step the way the store saves it under "Programs". The three numbers are positions in
// the camera's value lists: for example, shutterSpeed 3 shows ssValues().at(3). For a bulb step,
// the shutter-speed number is read as seconds. The delay is always 1.0, so every row shows "1.0".
QVariantMap storedStep(qint64 id, qint64 shutterSpeed, qint64 iso, qint64 fNumber,
                       bool isBulb = false) {
    return QVariantMap{{"id", id},
                       {"isBulb", isBulb},
                       {"shutterSpeed", shutterSpeed},
                       {"isoSensitivity", iso},
                       {"fNumber", fNumber},
                       {"delay", 1.0}};
}

// Looks up a widget by object name. EXPECT is used instead of ASSERT because gtest's ASSERT macros
// can only return from void functions. On a miss the result is null, so callers must check it.
template <typename T> T* child(const QWidget& root, const char* name) {
    T* widget = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// A missing label yields "<missing>", which fails the comparison instead of dereferencing a null
// pointer.
QString textOf(const QWidget& root, const char* name) {
    const QLabel* label = child<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("<missing>");
}

QStringList pickerItems(const QComboBox& picker) {
    QStringList items;
    for (int i = 0; i < picker.count(); ++i) {
        items.append(picker.itemText(i));
    }
    return items;
}

// What a choice in the picker's pop-up does.
void choose(QComboBox& picker, const QString& name) {
    // An ASSERT here only leaves choose. The signal is emitted by hand because setCurrentIndex
    // alone never emits activated; Qt emits it only for a user's choice.
    const int index = picker.findText(name);
    ASSERT_GE(index, 0) << name.toStdString();
    picker.setCurrentIndex(index);
    emit picker.activated(index);
}

// This defaults() hides CameraTest's version, so store() and the contains() checks go to the
// programs file instead of the main defaults.
class ProgramEditorTest : public CameraTest {
protected:
    // The stored programs live in a file of their own.
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardPrograms(); }
    // The editor is built over camera->programs and *camera, so it is destroyed before the base
    // tear-down ends the model. The default locale is restored last, since one test switches it to
    // German.
    void TearDown() override {
        editor.reset();
        CameraTest::TearDown();
        QLocale::setDefault(savedLocale_);
    }

    // An ASSERT here only returns from store, so a failed write shows up as a failure, and the
    // test's later checks then fail on the missing programs.
    static void store(const QVariantMap& programs) {
        ASSERT_TRUE(defaults().setValue("Programs", programs));
    }

    // The panel over the model's store, shown in an active window of
    // sidebar size.
    ProgrammedBracket& openEditor() {
        // The window must be active so that the key clicks and focus changes in the tests reach
        // the editor's fields.
        editor = std::make_unique<ProgrammedBracket>(*camera->programs, *camera);
        editor->resize(280, 520);
        editor->show();
        editor->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(editor.get(), kWaitLimitMs));
        return *editor;
    }

    QComboBox& picker() { return *child<QComboBox>(*editor, "programPicker"); }
    QWidget& section() { return *child<QWidget>(*editor, "programSection"); }
    // With no program selected there is no steps list, so this returns an empty list.
    QList<StepView*> stepViews() {
        return editor->stepsList() ? editor->stepsList()->stepViews() : QList<StepView*>();
    }
    // A missing button is already reported by child; this call then does nothing.
    static void click(const QWidget& root, const char* name) {
        if (auto* button = child<QAbstractButton>(root, name)) {
            button->click();
        }
    }

    std::unique_ptr<ProgrammedBracket> editor;

private:
    QLocale savedLocale_;
};

// Starting from an empty store, only the title label is visible. Each add creates the next
// "Program n" but leaves the selection empty, so the steps section stays hidden.
TEST_F(ProgramEditorTest, AnEmptyStoreShowsTitleAndEmptyPickerAndAddsProgramsUnselected) {
    startUp();
    openEditor();
    QStringList labels;
    for (const QLabel* label : editor->findChildren<QLabel*>()) {
        // Only labels visible to the editor are counted; the hidden steps section has labels of
        // its own.
        if (label->isVisibleTo(editor.get())) {
            labels.append(label->text());
        }
    }
    EXPECT_EQ(labels, QStringList{"Programmed Bracket"});
    EXPECT_EQ(picker().count(), 0);
    EXPECT_EQ(picker().currentIndex(), -1);
    EXPECT_FALSE(section().isVisibleTo(editor.get()));
    EXPECT_EQ(editor->stepsList(), nullptr);

    click(*editor, "addProgramButton");
    click(*editor, "addProgramButton");
    EXPECT_EQ(pickerItems(picker()), (QStringList{"Program 1", "Program 2"}));
    EXPECT_EQ(picker().currentIndex(), -1);
    EXPECT_EQ(picker().currentText(), QString());
    EXPECT_EQ(camera->programs->selectedProgram(), nullptr);
    EXPECT_FALSE(section().isVisibleTo(editor.get()));
    // Nothing is saved until "save".
    EXPECT_FALSE(defaults().contains("Programs"));
}

// The stored ids 7, 2 and 2 appear as they are. Steps are not renumbered, and both steps with id 2
// get a row. The empty program shows the section with no rows.
TEST_F(ProgramEditorTest, ChoosingAProgramShowsTheStepsSectionWithTheStoredNumbers) {
    store({{"Trip",
            QVariantList{storedStep(7, 1, 1, 1), storedStep(2, 2, 2, 2), storedStep(2, 3, 3, 3)}},
           {"Empty", QVariantList{}}});
    startUp();
    openEditor();
    EXPECT_EQ(picker().count(), 2);
    EXPECT_EQ(picker().currentIndex(), -1);

    // A keyboard choice in the picker selects the next program.
    QTest::keyClick(&picker(), Qt::Key_Down);
    // Down from index -1 moves to the first item. The test checks that the selection follows the
    // picker, not which name comes first.
    ASSERT_NE(camera->programs->selectedProgram(), nullptr);
    EXPECT_EQ(camera->programs->selectedProgram()->name(), picker().itemText(0));

    choose(picker(), "Trip");
    const std::shared_ptr<Program> trip = camera->programs->selectedProgram();
    ASSERT_NE(trip, nullptr);
    EXPECT_EQ(trip->name(), "Trip");
    EXPECT_EQ(picker().currentText(), "Trip");
    ASSERT_TRUE(section().isVisibleTo(editor.get()));
    // The first direct QFrame child of the section is its horizontal divider.
    const QFrame* divider = section().findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->frameShape(), QFrame::HLine);
    QStringList sectionLabels;
    for (const QLabel* label :
         section().findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->isVisibleTo(editor.get())) {
            sectionLabels.append(label->text());
        }
    }
    EXPECT_EQ(sectionLabels, QStringList{"Steps"});
    EXPECT_TRUE(child<QWidget>(*editor, "addStepButton")->isVisibleTo(editor.get()));
    EXPECT_EQ(child<QToolButton>(*editor, "saveButton")->text(), "save");

    // Step numbers are the stored ids; steps sharing an id are each shown once.
    QStringList numbers;
    for (const StepView* view : stepViews()) {
        EXPECT_TRUE(view->isVisibleTo(editor.get()));
        numbers.append(textOf(*view, "stepNumber"));
    }
    EXPECT_EQ(numbers, (QStringList{"7", "2", "2"}));

    choose(picker(), "Empty");
    EXPECT_TRUE(section().isVisibleTo(editor.get()));
    EXPECT_TRUE(stepViews().isEmpty());
    // The steps list follows the selection, even when the selected program has no steps.
    EXPECT_EQ(editor->stepsList()->program, camera->programs->selectedProgram());
}

// With ids 1, 5 and 9, the new step gets id 4: one more than the number of steps, not one more
// than the largest id. It copies the camera's current positions 3, 2 and 1.
TEST_F(ProgramEditorTest, AddingAStepNumbersItFourAndCopiesTheCameraCurrentValues) {
    store({{"Three",
            QVariantList{storedStep(1, 0, 0, 0), storedStep(5, 0, 0, 0), storedStep(9, 0, 0, 0)}}});
    startUpAndConnect();
    // These size checks make sure the positions written below fall inside the camera's lists.
    ASSERT_GT(camera->ssValues().size(), 3);
    ASSERT_GT(camera->isoValues().size(), 2);
    ASSERT_GT(camera->apertureValues().size(), 1);
    camera->shutterSpeed = 3;
    camera->iso = 2;
    camera->aperture = 1;
    // Virtual time passes with main-queue work run between steps, so the model holds the written
    // positions before the new step copies them.
    advance(0.5);
    openEditor();
    choose(picker(), "Three");
    const QList<StepView*> before = stepViews();
    ASSERT_EQ(before.size(), 3);

    click(*editor, "addStepButton");
    const QList<StepView*> after = stepViews();
    ASSERT_EQ(after.size(), 4);
    // The rows already shown are kept as they were.
    EXPECT_EQ(after.mid(0, 3), before);
    const StepView& added = *after[3];
    EXPECT_TRUE(added.isVisibleTo(editor.get()));
    EXPECT_EQ(textOf(added, "stepNumber"), "4");
    EXPECT_EQ(textOf(added, "shutterSpeedValue"), camera->ssValues().at(3));
    EXPECT_EQ(textOf(added, "isoValue"), camera->isoValues().at(2));
    EXPECT_EQ(textOf(added, "apertureValue"), camera->apertureValues().at(1));
    EXPECT_EQ(textOf(added, "delayValue"), "1.0");
    EXPECT_FALSE(child<QCheckBox>(added, "bulbCheckBox")->isChecked());
    const Step& step = *added.step;
    EXPECT_EQ(step.id(), 4);
    EXPECT_FALSE(step.isBulb());
    EXPECT_EQ(step.shutterSpeed(), 3);
    EXPECT_EQ(step.isoSensitivity(), 2);
    EXPECT_EQ(step.fNumber(), 1);
    EXPECT_EQ(step.delay(), 1.0);

    // A step taken out of the program loses its row; the others keep theirs.
    const std::shared_ptr<Program> program = camera->programs->selectedProgram();
    // The steps are written directly to the published property, with no widget involved. The list
    // still drops the removed step's row and keeps the other rows as they were.
    QList<std::shared_ptr<Step>> steps = program->steps();
    steps.removeAt(1);
    program->steps = steps;
    EXPECT_EQ(stepViews(), (QList<StepView*>{after[0], after[2], after[3]}));
}

// Bulb changes only how the stored number is read. Position 12 becomes "12.0" seconds in the
// field, and when bulb is cleared it shows ssValues().at(12) again. The field and the shutter
// label swap visibility each time.
TEST_F(ProgramEditorTest, BulbKeepsTheStoredNumberBothWays) {
    store({{"Bulb", QVariantList{storedStep(1, 12, 0, 0)}}});
    startUpAndConnect();
    ASSERT_GT(camera->ssValues().size(), 12);
    openEditor();
    choose(picker(), "Bulb");
    ASSERT_EQ(stepViews().size(), 1);
    const StepView& view = *stepViews().front();
    const Step& step = *view.step;
    auto* bulb = child<QCheckBox>(view, "bulbCheckBox");
    auto* field = child<QLineEdit>(view, "bulbSecondsField");
    const auto* label = child<QLabel>(view, "shutterSpeedLabel");
    EXPECT_EQ(bulb->text(), "Bulb");
    EXPECT_EQ(label->text(), "Shutter speed: ");
    EXPECT_EQ(field->placeholderText(), "Shutter speed:");

    EXPECT_TRUE(label->isVisibleTo(editor.get()));
    EXPECT_FALSE(field->isVisibleTo(editor.get()));
    EXPECT_EQ(textOf(view, "shutterSpeedValue"), camera->ssValues().at(12));

    bulb->click();
    EXPECT_TRUE(step.isBulb());
    EXPECT_EQ(step.shutterSpeed(), 12);
    EXPECT_TRUE(field->isVisibleTo(editor.get()));
    EXPECT_FALSE(label->isVisibleTo(editor.get()));
    EXPECT_EQ(field->text(), "12.0");

    bulb->click();
    EXPECT_FALSE(step.isBulb());
    EXPECT_EQ(step.shutterSpeed(), 12);
    EXPECT_FALSE(field->isVisibleTo(editor.get()));
    EXPECT_EQ(textOf(view, "shutterSpeedValue"), camera->ssValues().at(12));
}

// With startUp alone there is no connected camera, so its lists are empty. A position of 9999 or
// -1 has no entry, and its cell is empty. The stored numbers survive unchanged, and as bulb
// seconds 9999 shows grouped.
TEST_F(ProgramEditorTest, PositionsOutsideTheCameraListsShowEmptyCellsAndAreKept) {
    // Without a camera the lists are empty; a stored step can also point past them.
    store({{"Far", QVariantList{storedStep(1, 3, 2, 1), storedStep(2, 9999, -1, 9999)}}});
    startUp();
    ASSERT_TRUE(camera->ssValues().isEmpty());
    openEditor();
    choose(picker(), "Far");
    ASSERT_EQ(stepViews().size(), 2);
    for (const StepView* view : stepViews()) {
        EXPECT_EQ(textOf(*view, "shutterSpeedValue"), QString());
        EXPECT_EQ(textOf(*view, "isoValue"), QString());
        EXPECT_EQ(textOf(*view, "apertureValue"), QString());
        EXPECT_EQ(textOf(*view, "delayValue"), "1.0");
    }
    const StepView& far = *stepViews().at(1);
    child<QCheckBox>(far, "bulbCheckBox")->click();
    EXPECT_EQ(child<QLineEdit>(far, "bulbSecondsField")->text(), "9,999.0");
    EXPECT_EQ(far.step->shutterSpeed(), 9999);
    EXPECT_EQ(far.step->isoSensitivity(), -1);
    EXPECT_EQ(far.step->fNumber(), 9999);
}

// This checks every row's label text, the value shown for position 0, and the layout. The labels
// run top to bottom, and each value sits on its label's line, to the right of it.
TEST_F(ProgramEditorTest, RowLabelsAndTheValueTextsOfAStepAtTheFirstPositions) {
    // Positions 0 name the first entry of each of the camera's lists.
    store({{"First", QVariantList{storedStep(1, 0, 0, 0)}}});
    startUpAndConnect();
    ASSERT_FALSE(camera->ssValues().isEmpty());
    openEditor();
    // At 600 wide the labels have room, so their shown texts equal their full texts.
    editor->resize(600, 520);
    choose(picker(), "First");
    pump();
    ASSERT_EQ(stepViews().size(), 1);
    const StepView& view = *stepViews().front();

    // Row by row, top to bottom: each label and its value.
    const struct {
        const char* label;
        const char* text;
        const char* value;
        QString shown;
    } rows[] = {
        {"shutterSpeedLabel", "Shutter speed: ", "shutterSpeedValue", camera->ssValues().at(0)},
        {"isoLabel", "iso: ", "isoValue", camera->isoValues().at(0)},
        {"apertureLabel", "aperture: ", "apertureValue", camera->apertureValues().at(0)},
        {"delayLabel", "delay: ", "delayValue", "1.0"},
    };
    // The start of -1 lets the first label's y, which is at least 0, pass the ordering check.
    int above = -1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto* label = child<ElidingLabel>(view, row.label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromLatin1(row.text));
        EXPECT_EQ(label->shownText(), label->text());
        EXPECT_TRUE(label->isVisibleTo(&view));
        EXPECT_FALSE(row.shown.isEmpty());
        EXPECT_EQ(textOf(view, row.value), row.shown);
        const int y = label->mapTo(&view, QPoint(0, 0)).y();
        EXPECT_GT(y, above);
        above = y;
        // The value sits on its label's line, right of it.
        const auto* value = child<QLabel>(view, row.value);
        // Vertical centres are compared using integer halves of the heights.
        EXPECT_EQ(value->mapTo(&view, QPoint(0, 0)).y() + value->height() / 2,
                  label->mapTo(&view, QPoint(0, 0)).y() + label->height() / 2);
        EXPECT_GT(value->mapTo(&view, QPoint(0, 0)).x(), label->mapTo(&view, QPoint(0, 0)).x());
    }
    auto* bulb = child<ElidingCheckBox>(view, "bulbCheckBox");
    EXPECT_EQ(bulb->text(), "Bulb");
    EXPECT_EQ(bulb->shownText(), "Bulb");
    EXPECT_EQ(child<QLineEdit>(view, "bulbSecondsField")->placeholderText(), "Shutter speed:");
    EXPECT_EQ(textOf(view, "stepNumber"), "1");
    // As a bulb step, position 0 is 0 seconds.
    bulb->click();
    EXPECT_EQ(child<QLineEdit>(view, "bulbSecondsField")->text(), "0.0");
}

// The program has 100 steps, and every tenth one is bulb. Rows are built only as they scroll into
// view. The content still has the full height, so the scroll range is right from the start. For
// example, with a rowHeight of 60 and a rowSpacing of 4, the pitch is 64 and the content is
// 100·64−4 = 6396 high.
TEST_F(ProgramEditorTest, ALongProgramBuildsTheRowsAsTheyComeIntoView) {
    QVariantList steps;
    for (int id = 1; id <= 100; ++id) {
        steps.append(storedStep(id, id % 7, id % 3, id % 5, id % 10 == 0));
    }
    store({{"Long", steps}});
    startUpAndConnect();
    openEditor();
    choose(picker(), "Long");
    pump();
    StepsList& list = *editor->stepsList();
    const int pitch = list.rowHeight() + StepsList::rowSpacing;
    // The "+1" counts a partly shown row at the bottom.
    const int inView = list.viewport()->height() / pitch + 1;
    // The rows in view and one beyond; not a row per step.
    EXPECT_LE(stepViews().size(), inView + 1);
    EXPECT_GE(stepViews().size(), inView);
    EXPECT_EQ(list.widget()->height(), 100 * pitch - StepsList::rowSpacing);

    // Scrolled to its end, the list builds the last rows, each in its place.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    pump();
    StepView* last = list.stepView(99);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(stepViews().contains(last));
    EXPECT_EQ(textOf(*last, "stepNumber"), "100");
    EXPECT_TRUE(last->isVisibleTo(editor.get()));
    // Rows built near the top may stay after the scroll, so up to twice the visible count is
    // allowed.
    EXPECT_LE(stepViews().size(), 2 * (inView + 1));
    const QList<std::shared_ptr<Step>> all = list.program->steps();
    for (StepView* view : stepViews()) {
        // Each row's place follows from its step's index in the program: y is position·pitch, and
        // the row spans the content's width.
        const qsizetype position = all.indexOf(view->step);
        SCOPED_TRACE(position);
        // Bulb rows (every tenth) are as high as the others.
        EXPECT_EQ(view->sizeHint().height(), list.rowHeight());
        EXPECT_EQ(view->geometry(),
                  QRect(0, int(position) * pitch, list.widget()->width(), list.rowHeight()));
        // One number column for all: as wide as "100".
        EXPECT_EQ(child<QLabel>(*view, "stepNumber")->width(),
                  child<QLabel>(*last, "stepNumber")->width());
    }
    EXPECT_GE(child<QLabel>(*last, "stepNumber")->width(),
              last->fontMetrics().horizontalAdvance(QStringLiteral("100")));

    // A row asked for is built where it belongs; a step taken out loses its row.
    StepView* middle = list.stepView(50);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->step, all.at(50));
    EXPECT_EQ(middle->y(), 50 * pitch);
    EXPECT_EQ(list.stepView(100), nullptr);
    // Removing step 50 removes its row. Later rows move up one pitch, so the last row is now index
    // 98, at 98·pitch.
    QList<std::shared_ptr<Step>> fewer = all;
    fewer.removeAt(50);
    list.program->steps = fewer;
    EXPECT_FALSE(stepViews().contains(middle));
    EXPECT_EQ(list.stepView(98), last);
    EXPECT_EQ(last->y(), 98 * pitch);
}

// A fraction is accepted only when it is zero ("30.0" gives 30), and grouping is read in the
// locale's own form. "2.5", empty text, letters, exponents and a 20-digit overflow are refused.
// 9007199254740992 (2 to the 53rd) comes back exactly.
TEST(WholeSeconds, TakesWholeNumbersInTheLocaleAndRefusesTheRest) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        const char* entry;
        const QLocale& locale;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"30", english, 30},
        {"30.0", english, 30},
        {"1,000", english, 1000},
        {"0", english, 0},
        {"2.5", english, {}},
        {"30,0", german, 30},
        {"1.000", german, 1000},
        {"2,5", german, {}},
        {"", english, {}},
        {"abc", english, {}},
        {"1e3", english, {}},
        {"99999999999999999999", english, {}},
        {"9007199254740992", english, 9007199254740992LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(camera::wholeSeconds(QString::fromLatin1(c.entry), c.locale), c.seconds);
    }
}

TEST_F(ProgramEditorTest, BulbSecondsAreTypedInTheUserLocaleAsWholeSeconds) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    store({{"Bulb", QVariantList{storedStep(1, 12, 0, 0, true)}}});
    startUp();
    openEditor();
    choose(picker(), "Bulb");
    ASSERT_EQ(stepViews().size(), 1);
    const StepView& view = *stepViews().front();
    const Step& step = *view.step;
    auto* field = child<QLineEdit>(view, "bulbSecondsField");
    auto* bulb = child<QCheckBox>(view, "bulbCheckBox");
    EXPECT_EQ(field->text(), "12,0");

    // A refused entry is explained under the steps, naming the step by its
    // number; the camera's status text stays as it is.
    const QString why =
        "The bulb time of step 1 must be a whole number of seconds from 1 to 2.147.483.647.";
    const QLabel* reason = child<QLabel>(*editor, "stepsReason");
    const struct {
        const char* entry;
        bool leave; // leave the field instead of pressing Return
        std::int64_t seconds;
        const char* shown;
        bool refused;
    } cases[] = {
        {"30", false, 30, "30,0", false},
        {"2,5", false, 30, "30,0", true}, // fractions are refused
        {"1.000", false, 1000, "1.000,0", false},
        {"45", true, 45, "45,0", false},
        {"", true, 45, "45,0", true},
        {"7,5", true, 45, "45,0", true},
        {"0", false, 45, "45,0", true},
        {"-3", true, 45, "45,0", true},
        {"8,0", true, 8, "8,0", false},
        {"2.147.483.648", false, 8, "8,0", true},
        {"2.147.483.647", true, 2147483647, "2.147.483.647,0", false},
        {"1", false, 1, "1,0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The status message is reset each time to show that a refusal writes only to the steps
        // reason, never to the camera's message.
        camera->message = QStringLiteral("Ready.");
        field->setFocus();
        // The field is cleared with keys rather than setText, so the validator sees each edit as
        // typing.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QString::fromLatin1(c.entry));
        // Every entry can be typed, including ones that will be refused. The validator never
        // blocks them, and the check happens on commit.
        EXPECT_EQ(field->text(), QString::fromLatin1(c.entry));
        if (c.leave) {
            bulb->setFocus();
        } else {
            QTest::keyClick(field, Qt::Key_Return);
        }
        // This runs any main-queue work that the commit posted before the results are read.
        pump();
        EXPECT_EQ(step.shutterSpeed(), c.seconds);
        EXPECT_EQ(field->text(), QString::fromUtf8(c.shown));
        EXPECT_TRUE(step.isBulb());
        EXPECT_EQ(reason->text(), c.refused ? why : QString());
        EXPECT_EQ(reason->isVisibleTo(editor.get()), c.refused);
        EXPECT_EQ(camera->message(), QStringLiteral("Ready."));
    }
    // The delay follows the locale too.
    EXPECT_EQ(textOf(view, "delayValue"), "1,0");
}

// Save writes every program, including the empty "Program 1". Without a connected camera the steps
// copy position 0. The ids are 1 and 2, and the second step was switched to bulb.
TEST_F(ProgramEditorTest, SaveWritesTheWholeStore) {
    startUp();
    openEditor();
    click(*editor, "addProgramButton");
    click(*editor, "addProgramButton");
    choose(picker(), "Program 2");
    click(*editor, "addStepButton");
    click(*editor, "addStepButton");
    ASSERT_EQ(stepViews().size(), 2);
    child<QCheckBox>(*stepViews().at(1), "bulbCheckBox")->click();
    EXPECT_FALSE(defaults().contains("Programs"));

    click(*editor, "saveButton");
    const QVariantMap expected{
        {"Program 1", QVariantList{}},
        {"Program 2", QVariantList{storedStep(1, 0, 0, 0), storedStep(2, 0, 0, 0, true)}}};
    EXPECT_EQ(defaults().objectForKey("Programs"), QVariant(expected));
}

// Refilling the picker after the program list changes must not write the selection. The observer
// counts writes: choosing writes once, and adding a program or emptying and restoring the list
// adds none. A write from outside moves the picker and the steps list and adds one.
TEST_F(ProgramEditorTest, RefillingThePickerNeverWritesTheSelection) {
    startUp();
    openEditor();
    camera::Programs& store = *camera->programs;
    store.addProgram();
    store.addProgram();
    int selectionWrites = 0;
    // The observer is tied to recordContext, so it stops when the fixture ends.
    store.selectedProgram.observe(&recordContext, [&selectionWrites] { ++selectionWrites; });

    choose(picker(), "Program 2");
    const std::shared_ptr<Program> second = store.selectedProgram();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(selectionWrites, 1);

    store.addProgram();
    EXPECT_EQ(pickerItems(picker()), (QStringList{"Program 1", "Program 2", "Program 3"}));
    EXPECT_EQ(picker().currentText(), "Program 2");

    // An empty list leaves the selection (and its steps) as they were.
    const QList<std::shared_ptr<Program>> all = store.programs();
    // An empty list empties the picker, but the selection and its visible steps section stay.
    store.programs = QList<std::shared_ptr<Program>>();
    EXPECT_EQ(picker().count(), 0);
    EXPECT_EQ(picker().currentIndex(), -1);
    EXPECT_EQ(store.selectedProgram(), second);
    EXPECT_TRUE(section().isVisibleTo(editor.get()));

    store.programs = all;
    EXPECT_EQ(picker().currentText(), "Program 2");
    EXPECT_EQ(selectionWrites, 1);

    // A selection written elsewhere moves the picker and the steps list.
    store.selectedProgram = all[0];
    EXPECT_EQ(picker().currentText(), "Program 1");
    ASSERT_NE(editor->stepsList(), nullptr);
    EXPECT_EQ(editor->stepsList()->program, all[0]);
    EXPECT_EQ(selectionWrites, 2);
}

// Each row's outline is checked in the grabbed image. If KV_EDITOR_SCREENSHOT names a path, the
// image is saved there for a look.
TEST_F(ProgramEditorTest, EachStepRowIsOutlined) {
    store({{"Night", QVariantList{storedStep(1, 10, 1, 2), storedStep(2, 30, 0, 0, true),
                                  storedStep(3, 5, 3, 4)}}});
    startUpAndConnect();
    openEditor();
    choose(picker(), "Night");
    ASSERT_EQ(stepViews().size(), 3);
    const QImage image = editor->grab().toImage();
    if (const QByteArray path = qgetenv("KV_EDITOR_SCREENSHOT"); !path.isEmpty()) {
        image.save(QString::fromLocal8Bit(path));
    }
    // The outline's line lies 1 point inside the row; the row's edge and the
    // space just inside the line show the background. The image has the
    // screen's pixels; each sample is taken at the middle of its point.
    const double scale = image.devicePixelRatio();
    const auto pixel = [&image, scale](double x, double y) {
        // Point coordinates are scaled to image pixels, and the +0.5 samples the middle of the
        // point. For example, at ratio 2, point 1 reads pixel int(1.5·2) = 3.
        return image.pixel(int((x + 0.5) * scale), int((y + 0.5) * scale));
    };
    // Samples are taken at the row's vertical middle. The left edge (x+0) and x+3 must match,
    // while the line at x+1 must differ from them.
    for (const StepView* view : stepViews()) {
        const QPoint origin = view->mapTo(editor.get(), QPoint(0, 0));
        const int y = origin.y() + view->height() / 2;
        const QRgb edge = pixel(origin.x(), y);
        const QRgb line = pixel(origin.x() + 1, y);
        const QRgb inside = pixel(origin.x() + 3, y);
        EXPECT_EQ(edge, inside);
        EXPECT_NE(line, inside);
    }
}

// A label and a check box cut their text to the width they get and show it
// whole again when it fits; the cut text's tooltip is the full text.
TEST(ElidingText, CutsTheTextToTheWidthAndShowsItWholeWhenItFits) {
    ElidingLabel label(QStringLiteral("Shutter speed: "));
    ElidingCheckBox bulb(QStringLiteral("Bulb"));
    // The check covers both widgets through a callable that returns the shown text. Requiring the
    // minimum width to be more than 10 below the hint makes the hint−10 width a partial cut that
    // keeps a prefix, not an empty text.
    const auto check = [](QWidget& widget, const QString& text, const auto& shownText) {
        SCOPED_TRACE(text.toStdString());
        const QSize hint = widget.sizeHint();
        widget.show();
        EXPECT_LT(widget.minimumSizeHint().width(), hint.width() - 10);
        widget.resize(hint);
        EXPECT_EQ(shownText(), text);
        EXPECT_EQ(widget.toolTip(), QString());

        widget.resize(hint.width() - 10, hint.height());
        const QString cut = shownText();
        // A cut text ends in "…" (U+2026), and what comes before it is a prefix of the full text.
        EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
        EXPECT_TRUE(text.startsWith(cut.chopped(1))) << cut.toStdString();
        EXPECT_EQ(widget.toolTip(), text);

        // At its least width only the text goes.
        widget.resize(widget.minimumSizeHint());
        EXPECT_EQ(shownText(), QString());
        EXPECT_EQ(widget.toolTip(), text);

        widget.resize(hint);
        EXPECT_EQ(shownText(), text);
        EXPECT_EQ(widget.toolTip(), QString());

        // A larger font at the same width cuts the text again.
        QFont larger = widget.font();
        // QFontInfo gives the real pixel size even when the font was set in points, so doubling it
        // always enlarges the font.
        larger.setPixelSize(2 * QFontInfo(larger).pixelSize());
        widget.setFont(larger);
        EXPECT_NE(shownText(), text);
        EXPECT_EQ(widget.toolTip(), text);
    };
    check(label, label.text(), [&label] { return label.shownText(); });
    check(bulb, bulb.text(), [&bulb] { return bulb.shownText(); });
    // The check box keeps its indicator and still toggles.
    EXPECT_GT(bulb.minimumSizeHint().width(), 0);
    bulb.click();
    EXPECT_TRUE(bulb.isChecked());
}

// A panel narrower than the rows' texts: the width it had in the window's
// first, 250-point sidebar less its 8-point margins. (In today's sidebar
// they show whole: sidebar_tests.cpp.)
constexpr int panelWidthInSidebar = 250 - 2 * 8;

// Every row spans the list's viewport and shows its number column and each
// value cell whole inside it; nothing scrolls sideways.
void expectRowsFit(StepsList& list) {
    // No row scrolls sideways. The content and each row are exactly the viewport's width, the
    // number column is 20 wide, and each visible value cell is 80. ensureWidgetVisible scrolls the
    // row into view, so the containment check tests the width. Whichever of the shutter value and
    // the bulb field is hidden is skipped.
    QWidget& viewport = *list.viewport();
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(list.widget()->width(), viewport.width());
    for (StepView* view : list.stepViews()) {
        SCOPED_TRACE(view->step->id());
        EXPECT_EQ(view->width(), viewport.width());
        EXPECT_EQ(child<QLabel>(*view, "stepNumber")->width(), 20);
        list.ensureWidgetVisible(view, 0, 0);
        for (const char* name :
             {"shutterSpeedValue", "bulbSecondsField", "isoValue", "apertureValue", "delayValue"}) {
            const QWidget* cell = child<QWidget>(*view, name);
            if (!cell || !cell->isVisibleTo(view)) {
                continue;
            }
            SCOPED_TRACE(name);
            EXPECT_EQ(cell->width(), 80);
            const QRect shown(cell->mapTo(&viewport, QPoint(0, 0)), cell->size());
            EXPECT_TRUE(viewport.rect().contains(shown))
                << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
                << " in " << viewport.width() << "x" << viewport.height();
        }
    }
}

// These are the four label names whose texts rowTextsWhole checks in each row.
const char* const rowLabels[] = {"shutterSpeedLabel", "isoLabel", "apertureLabel", "delayLabel"};

// Whether the texts of every row's labels and "Bulb" check box show whole;
// a cut text ends in "…" and the full text is the tooltip.
bool rowTextsWhole(const StepsList& list) {
    // Returns false as soon as any text is cut, but still checks every cut text's form and tooltip
    // along the way.
    bool whole = true;
    const auto check = [&whole](const QWidget& widget, const QString& text, const QString& shown) {
        if (shown == text) {
            EXPECT_EQ(widget.toolTip(), QString()) << text.toStdString();
            return;
        }
        whole = false;
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(text.startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_EQ(widget.toolTip(), text);
    };
    for (const StepView* view : list.stepViews()) {
        for (const char* name : rowLabels) {
            if (const auto* label = child<ElidingLabel>(*view, name);
                label && label->isVisibleTo(view)) {
                check(*label, label->text(), label->shownText());
            }
        }
        if (const auto* bulb = child<ElidingCheckBox>(*view, "bulbCheckBox")) {
            check(*bulb, bulb->text(), bulb->shownText());
        }
    }
    return whole;
}

// This runs at the default font and at the sidebar's 11-pixel font. In a 234-wide panel (250 −
// 2·8) the list is 226 wide, and the texts are cut while the value cells stay whole. At 600 wide
// they show whole, and narrowing the panel cuts them again.
TEST_F(ProgramEditorTest, RowsFitTheSidebarWidthWithWholeValueCellsAndFollowItsChanges) {
    store({{"Night", QVariantList{storedStep(1, 10, 1, 2), storedStep(2, 30, 0, 0, true),
                                  storedStep(3, 5, 3, 4)}}});
    startUpAndConnect();
    // The window's sidebar draws its texts 11 pixels high; the default font
    // is larger and leaves the rows even less room.
    QFont sidebarFont = QApplication::font();
    sidebarFont.setPixelSize(11);
    for (const QFont& font : {QApplication::font(), sidebarFont}) {
        SCOPED_TRACE(font.toString().toStdString());
        // Replacing the unique_ptr destroys the previous font's editor before the new one is
        // shown.
        editor = std::make_unique<ProgrammedBracket>(*camera->programs, *camera);
        editor->setFont(font);
        editor->resize(panelWidthInSidebar, 520);
        editor->show();
        choose(picker(), "Night");
        pump();
        StepsList& list = *editor->stepsList();
        // The panel's 4-point inset on each side.
        EXPECT_EQ(list.width(), panelWidthInSidebar - 8);
        expectRowsFit(list);
        EXPECT_FALSE(rowTextsWhole(list));
        const auto* label = child<ElidingLabel>(*stepViews().front(), "shutterSpeedLabel");
        EXPECT_TRUE(label->isElided());

        // A wide panel shows every text whole; narrowed again, they are cut again.
        editor->resize(600, 520);
        pump();
        expectRowsFit(list);
        EXPECT_TRUE(rowTextsWhole(list));
        editor->resize(panelWidthInSidebar, 520);
        pump();
        expectRowsFit(list);
        EXPECT_FALSE(rowTextsWhole(list));
    }
}

// Adding steps until a vertical scroll bar appears narrows the viewport, and the rows must narrow
// with it. The loop stops at 20 steps, so a scroll bar that never appears ends in the ASSERT below
// instead of looping forever.
TEST_F(ProgramEditorTest, RowsFollowTheViewportAsTheScrollBarComesAndGoes) {
    store({{"Long", QVariantList{storedStep(1, 10, 1, 2)}}});
    startUpAndConnect();
    editor = std::make_unique<ProgrammedBracket>(*camera->programs, *camera);
    editor->resize(panelWidthInSidebar, 400);
    editor->show();
    choose(picker(), "Long");
    pump();
    StepsList& list = *editor->stepsList();
    ASSERT_FALSE(list.verticalScrollBar()->isVisible());
    expectRowsFit(list);
    const int fullWidth = list.viewport()->width();
    // With no scroll bar, the viewport fills the list's whole width. Later widths are compared
    // against this value.
    EXPECT_EQ(fullWidth, list.width());

    while (!list.verticalScrollBar()->isVisible() && stepViews().size() < 20) {
        click(*editor, "addStepButton");
        pump();
        expectRowsFit(list);
    }
    ASSERT_TRUE(list.verticalScrollBar()->isVisible());
    EXPECT_LT(list.viewport()->width(), fullWidth);
    // Switching the last row to bulb swaps its shutter value for the seconds field, which must
    // also fit.
    child<QCheckBox>(*stepViews().back(), "bulbCheckBox")->click();
    pump();
    expectRowsFit(list);

    // Taller, the list needs no scroll bar and the rows widen again.
    editor->resize(panelWidthInSidebar, 2000);
    pump();
    EXPECT_FALSE(list.verticalScrollBar()->isVisible());
    EXPECT_EQ(list.viewport()->width(), fullWidth);
    expectRowsFit(list);
}

} // namespace
