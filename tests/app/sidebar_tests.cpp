// The sidebar as a user sees it, over the real model, bridge and simulated
// camera in virtual time: number fields that take their entry when editing
// ends, give back the stored value on Escape and refuse counts a capture
// cannot use, status texts shown whole with the capture buttons in place,
// the sidebar scrolling above a footer that stays in sight, and the program
// editor's rows whole in it.
#include "window_test_support.h"

#include "app/SidebarPanel.h"
#include "app/Style.h"
#include "camera/ElidingText.h"
#include "camera/Programs.h"
#include "camera/StepView.h"
#include "camera/StepsList.h"
#include "support/spin_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolBar>

#include <functional>
#include <memory>

using camera::CaptureType;
using window_test::WindowTest;

namespace {

// How the user ends editing a field.
enum class End { returnKey, tab, clickElsewhere };

// A bound number field: its stored key and its property.
struct Field {
    const char* name;
    const char* key;
    std::function<double(const camera::Camera&)> value;
    std::function<const platform::PublishedSignal&(const camera::Camera&)> property;
};

class SidebarTest : public WindowTest {
protected:
    void TearDown() override {
        WindowTest::TearDown();
        QLocale::setDefault(savedLocale_);
    }

    void showLiveViewSettings() {
        if (!shown("refreshIntervalField")) {
            click(find("liveViewSettingsToggle"));
        }
    }

    // A program of `steps` steps at the camera's positions, selected in the
    // editor's picker.
    std::shared_ptr<camera::Program> chooseProgram(int steps) {
        click(find("captureTypePicker_3"));
        camera->programs->addProgram();
        std::shared_ptr<camera::Program> program = camera->programs->programs().back();
        for (int i = 0; i < steps; ++i) {
            program->addStep(camera->shutterSpeed(), camera->iso(), camera->aperture(), 1.0);
        }
        auto* picker = find<QComboBox>("programPicker");
        const int index = picker->findText(program->name());
        picker->setCurrentIndex(index);
        emit picker->activated(index);
        pump();
        return program;
    }

    camera::StepsList* stepsList() { return find<camera::StepsList>("stepsList"); }

    // Ends editing the field the given way; `elsewhere` is what a click
    // elsewhere clicks.
    static void endEditing(QWidget* field, End end, QWidget* elsewhere) {
        switch (end) {
        case End::returnKey:
            QTest::keyClick(field, Qt::Key_Return);
            break;
        case End::tab:
            QTest::keyClick(field, Qt::Key_Tab);
            break;
        case End::clickElsewhere:
            click(elsewhere);
            break;
        }
    }

    // Whether the label shows all lines of its text: as high as its text
    // needs at its width, and not cut by the sidebar's sections (which
    // scroll) or, in the footer, by the sidebar.
    void expectWhole(const QLabel* label) {
        ASSERT_NE(label, nullptr);
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_TRUE(label->isVisible());
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        const QWidget* content = find("sidebarContent");
        const QWidget* within = content->isAncestorOf(label) ? content : find("sidebarPanel");
        const QRect inside(label->mapTo(within, QPoint(0, 0)), label->size());
        EXPECT_TRUE(within->rect().contains(inside));
    }

    QPoint positionOf(const char* name) { return find(name)->mapTo(view.get(), QPoint(0, 0)); }

private:
    QLocale savedLocale_;
};

TEST_F(SidebarTest, NumberFieldsTakeTheirEntryWhenEditingEnds) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const Field refresh{"refreshIntervalField", "LiveViewRefreshInterval",
                        [](const camera::Camera& c) { return c.liveViewRefreshInterval(); },
                        [](const camera::Camera& c) -> const platform::PublishedSignal& {
                            return c.liveViewRefreshInterval;
                        }};
    const Field captureRefresh{
        "captureRefreshIntervalField", "LiveViewCaptureRefreshInterval",
        [](const camera::Camera& c) { return c.liveViewCaptureRefreshInterval(); },
        [](const camera::Camera& c) -> const platform::PublishedSignal& {
            return c.liveViewCaptureRefreshInterval;
        }};
    const Field images{"numberOfImagesField", "numberOfImages",
                       [](const camera::Camera& c) { return double(c.numberOfImages()); },
                       [](const camera::Camera& c) -> const platform::PublishedSignal& {
                           return c.numberOfImages;
                       }};
    const Field delay{"delayBetweenField", "FocusBracketingDelay",
                      [](const camera::Camera& c) { return c.focusBracketingDelay(); },
                      [](const camera::Camera& c) -> const platform::PublishedSignal& {
                          return c.focusBracketingDelay;
                      }};
    const struct {
        const QLocale& locale;
        const Field& field;
        const char* entry;
        End end;
        bool taken;
        double stored; // the property afterwards
        const char* shown;
    } cases[] = {
        // Out of range: the "6" on the way to "61" is never taken.
        {english, refresh, "61", End::returnKey, false, 0.5, "0.5"},
        {english, refresh, "60", End::tab, true, 60, "60.0"},
        {english, refresh, "0.05", End::clickElsewhere, false, 60, "60.0"},
        // A comma is no decimal separator here: not 0, not 5, nothing.
        {english, refresh, "0,5", End::returnKey, false, 60, "60.0"},
        {english, refresh, "0.1", End::clickElsewhere, true, 0.1, "0.1"},
        {english, captureRefresh, "", End::returnKey, false, 1.0, "1.0"},
        {english, captureRefresh, "-", End::tab, false, 1.0, "1.0"},
        {english, images, "2147483647", End::returnKey, true, 2147483647.0, "2,147,483,647"},
        {english, images, "2147483648", End::returnKey, false, 2147483647.0, "2,147,483,647"},
        {english, images, "2.5", End::tab, false, 2147483647.0, "2,147,483,647"},
        {english, images, "12", End::clickElsewhere, true, 12, "12"},
        {english, delay, "-1", End::returnKey, false, 0.5, "0.5"},
        {english, delay, "1,000.5", End::tab, true, 1000.5, "1,000.5"},
        // A point groups thousands here: "2.5" is refused, not read as 2 or 25.
        {german, refresh, "2.5", End::returnKey, false, 0.1, "0,1"},
        {german, refresh, "2,5", End::tab, true, 2.5, "2,5"},
        {german, delay, "1.000,25", End::clickElsewhere, true, 1000.25, "1.000,25"},
    };
    startWindow();
    showLiveViewSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field.name) + " \"" + c.entry + "\" in " +
                     c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        auto* field = find<QLineEdit>(c.field.name);
        int writes = 0;
        QObject counter;
        QObject::connect(&c.field.property(*camera), &platform::PublishedSignal::changed, &counter,
                         [&writes] { ++writes; });
        const double before = c.field.value(*camera);
        const QVariant storedBefore = defaults().objectForKey(QString::fromLatin1(c.field.key));

        type(field, QString::fromLatin1(c.entry));
        // Every keystroke is kept and nothing is written on the way.
        EXPECT_EQ(field->text(), QString::fromLatin1(c.entry));
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(c.field.value(*camera), before);
        EXPECT_EQ(defaults().objectForKey(QString::fromLatin1(c.field.key)), storedBefore);

        endEditing(field, c.end,
                   find(c.field.name == images.name ? "delayBetweenField" : "numberOfImagesField"));
        pump();
        EXPECT_EQ(field->hasFocus(), c.end == End::returnKey);
        EXPECT_EQ(c.field.value(*camera), c.stored);
        EXPECT_EQ(field->text(), QString::fromUtf8(c.shown));
        if (c.taken) {
            EXPECT_EQ(writes, 1);
            EXPECT_EQ(defaults().objectForKey(QString::fromLatin1(c.field.key)).toDouble(),
                      c.stored);
        } else {
            EXPECT_EQ(writes, 0);
            EXPECT_EQ(defaults().objectForKey(QString::fromLatin1(c.field.key)), storedBefore);
        }
    }
}

TEST_F(SidebarTest, EscapeGivesBackTheStoredValueAndStoresNothing) {
    startWindow();
    showLiveViewSettings();
    const std::shared_ptr<camera::Program> program = chooseProgram(2);
    camera::Step& bulbStep = *program->steps().front();
    bulbStep.isBulb = true;
    bulbStep.shutterSpeed = 5;
    click(find("captureTypePicker_0"));

    const struct {
        CaptureType type;
        const char* name;
        const platform::PublishedSignal& property;
        std::function<double()> value;
    } cases[] = {
        {CaptureType::focus, "refreshIntervalField", camera->liveViewRefreshInterval,
         [this] { return camera->liveViewRefreshInterval(); }},
        {CaptureType::focus, "captureRefreshIntervalField", camera->liveViewCaptureRefreshInterval,
         [this] { return camera->liveViewCaptureRefreshInterval(); }},
        {CaptureType::focus, "numberOfImagesField", camera->numberOfImages,
         [this] { return double(camera->numberOfImages()); }},
        {CaptureType::focus, "delayBetweenField", camera->focusBracketingDelay,
         [this] { return camera->focusBracketingDelay(); }},
        {CaptureType::program, "bulbSecondsField", bulbStep.shutterSpeed,
         [&bulbStep] { return double(bulbStep.shutterSpeed()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(find(QStringLiteral("captureTypePicker_%1").arg(camera::rawValue(c.type))));
        auto* field = find<QLineEdit>(c.name);
        ASSERT_NE(field, nullptr);
        const QString stored = field->text();
        const double before = c.value();
        int writes = 0;
        QObject counter;
        QObject::connect(&c.property, &platform::PublishedSignal::changed, &counter,
                         [&writes] { ++writes; });

        type(field, "7");
        ASSERT_EQ(field->text(), "7");
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_EQ(field->text(), stored);
        EXPECT_TRUE(field->hasFocus());
        // Neither Return nor leaving the field afterwards stores the entry.
        QTest::keyClick(field, Qt::Key_Return);
        click(find("captureTypePicker_3"));
        pump();
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(c.value(), before);
        EXPECT_EQ(field->text(), stored);

        // The next entry is taken as usual.
        click(find(QStringLiteral("captureTypePicker_%1").arg(camera::rawValue(c.type))));
        enter(field, "8");
        EXPECT_EQ(c.value(), 8);
        EXPECT_EQ(writes, 1);
    }
}

// Each refusal is said under its own field (the bulb time's under the
// steps), goes with its cause, and never touches the connection status.
TEST_F(SidebarTest, CountsACaptureCannotUseAreRefusedAndSaidBesideTheirField) {
    startWindowAndConnect();
    showLiveViewSettings();
    const std::shared_ptr<camera::Program> program = chooseProgram(2);
    camera::Step& bulbStep = *program->steps().at(1);
    bulbStep.isBulb = true;
    bulbStep.shutterSpeed = 5;
    click(find("captureTypePicker_0"));
    enter(find("numberOfImagesField"), "3");
    const QString status = camera->message();
    ASSERT_FALSE(status.isEmpty());

    const QString images = "The number of images must be a whole number from 1 to 2,147,483,647.";
    const QString bulb =
        "The bulb time of step 2 must be a whole number of seconds from 1 to 2,147,483,647.";
    const struct {
        CaptureType type;
        const char* name;
        const char* entry;
        End end;
        double stored; // afterwards
        const char* shown;
        const QString& why; // empty when the entry is taken
    } cases[] = {
        {CaptureType::focus, "numberOfImagesField", "-5", End::returnKey, 3, "3", images},
        {CaptureType::focus, "numberOfImagesField", "0", End::clickElsewhere, 3, "3", images},
        {CaptureType::focus, "numberOfImagesField", "2.5", End::tab, 3, "3", images},
        {CaptureType::focus, "numberOfImagesField", "99999999999", End::returnKey, 3, "3", images},
        {CaptureType::focus, "numberOfImagesField", "1", End::returnKey, 1, "1", QString()},
        {CaptureType::program, "bulbSecondsField", "-3", End::returnKey, 5, "5.0", bulb},
        {CaptureType::program, "bulbSecondsField", "0", End::clickElsewhere, 5, "5.0", bulb},
        {CaptureType::program, "bulbSecondsField", "1", End::returnKey, 1, "1.0", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " \"" + c.entry + "\"");
        click(find(QStringLiteral("captureTypePicker_%1").arg(camera::rawValue(c.type))));
        QLineEdit* field = c.type == CaptureType::program
                               ? stepsList()->stepView(1)->findChild<QLineEdit*>("bulbSecondsField")
                               : find<QLineEdit>(c.name);
        ASSERT_NE(field, nullptr);
        const auto* reason = find<QLabel>(c.type == CaptureType::program
                                              ? QStringLiteral("stepsReason")
                                              : QStringLiteral("numberOfImagesFieldReason"));
        const auto value = [&] {
            return c.type == CaptureType::program ? double(bulbStep.shutterSpeed())
                                                  : double(camera->numberOfImages());
        };

        type(field, QString::fromLatin1(c.entry));
        endEditing(field, c.end, find("refreshIntervalField"));
        click(find("refreshIntervalField"));
        pump();
        EXPECT_EQ(value(), c.stored);
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(reason->text(), c.why);
        EXPECT_EQ(reason->isVisible(), !c.why.isEmpty());
        EXPECT_EQ(camera->message(), status);
    }

    // A capture runs with the counts taken.
    click(find("captureTypePicker_3"));
    click(find("simulateButton"));
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }, 600));
    EXPECT_EQ(textOf("captureProgressLabel"), "Simulation completed.");
}

// Every field says why it refuses an entry or a keystroke, in the user's
// locale; the reason goes on Escape, when the user types again and when an
// entry is taken.
TEST_F(SidebarTest, EveryFieldSaysWhyItRefusesAndTheReasonGoesWithItsCause) {
    const struct {
        const char* field;
        const char* refused;
        const char* taken;
        const char* why;
    } cases[] = {
        {"refreshIntervalField", "0.05", "0.2",
         "The refresh interval must be a number of seconds from 0.1 to 60.0."},
        {"refreshIntervalField", "61", "0.2",
         "The refresh interval must be a number of seconds from 0.1 to 60.0."},
        {"captureRefreshIntervalField", "0", "2",
         "The capture refresh interval must be a number of seconds from 0.1 to 60.0."},
        {"delayBetweenField", "-1", "1.5",
         "The delay between shots must be a number of seconds, at least 0.0."},
        {"numberOfImagesField", "2147483648", "12",
         "The number of images must be a whole number from 1 to 2,147,483,647."},
    };
    startWindowAndConnect();
    showLiveViewSettings();
    const QString status = camera->message();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " \"" + c.refused + "\"");
        auto* field = find<QLineEdit>(c.field);
        const auto* reason = find<QLabel>(QString::fromLatin1(c.field) + "Reason");
        ASSERT_NE(reason, nullptr);
        EXPECT_FALSE(reason->isVisible());

        // An entry out of range, at Return; Escape puts the reason away.
        enter(field, QString::fromLatin1(c.refused));
        EXPECT_TRUE(reason->isVisible());
        EXPECT_EQ(reason->text().toStdString(), c.why);
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_FALSE(reason->isVisible());

        // A letter is refused as it is typed, and said at once; the next
        // keystroke that changes the text takes the reason away.
        type(field, "1");
        QTest::keyClicks(field, "x");
        EXPECT_EQ(field->text(), "1");
        EXPECT_TRUE(reason->isVisible());
        EXPECT_EQ(reason->text().toStdString(), c.why);
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_FALSE(reason->isVisible());

        // Refused again, then an entry taken: the reason goes.
        enter(field, QString::fromLatin1(c.refused));
        EXPECT_TRUE(reason->isVisible());
        enter(field, QString::fromLatin1(c.taken));
        EXPECT_FALSE(reason->isVisible());
        // The status line keeps saying what it said.
        EXPECT_EQ(camera->message(), status);
    }

    // In the user's locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    enter(find("numberOfImagesField"), "0");
    EXPECT_EQ(textOf("numberOfImagesFieldReason"),
              "The number of images must be a whole number from 1 to 2.147.483.647.");
}

// After Return, the entry is read: a value that changes while the field
// keeps the focus shows, and leaving the field writes nothing over it; also
// when the entry already showed as typed (nothing to redraw after Return).
TEST_F(SidebarTest, AfterReturnAValueChangedElsewhereShowsAndLeavingKeepsIt) {
    startWindow();
    auto* field = find<QLineEdit>("numberOfImagesField");
    for (const char* entry : {"7", "10", "0010"}) {
        SCOPED_TRACE(entry);
        camera->numberOfImages = 10;
        type(field, QString::fromLatin1(entry));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(field->hasFocus());
        const std::int64_t taken = QString::fromLatin1(entry).toLongLong();
        EXPECT_EQ(camera->numberOfImages(), taken);

        camera->numberOfImages = 20;
        EXPECT_EQ(field->text(), "20");
        click(find("delayBetweenField"));
        EXPECT_EQ(camera->numberOfImages(), 20);
        EXPECT_EQ(field->text(), "20");
    }
}

TEST_F(SidebarTest, AFieldShowsEachStoredValueExceptWhileTheUserEditsIt) {
    startWindow();
    auto* field = find<QLineEdit>("numberOfImagesField");
    camera->numberOfImages = 15;
    EXPECT_EQ(field->text(), "15");

    // The entry in progress stays; ending the editing takes it.
    type(field, "7");
    camera->numberOfImages = 12;
    EXPECT_EQ(field->text(), "7");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(camera->numberOfImages(), 7);

    // Focused but untouched, the field follows the property.
    camera->numberOfImages = 20;
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), "20");
    // Leaving it unchanged writes nothing.
    int writes = 0;
    camera->numberOfImages.observe(field, [&writes] { ++writes; });
    click(find("delayBetweenField"));
    EXPECT_EQ(writes, 0);
}

TEST_F(SidebarTest, ANumberFieldShowsATenDigitCountWhole) {
    startWindow();
    auto* field = find<QLineEdit>("numberOfImagesField");
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        // The widest count: typed, or stored by an earlier version that
        // took negative counts.
        for (const qint64 stored : {2147483647LL, 8888888888LL, -8888888888LL}) {
            const QString count = locale.toString(stored);
            if (stored >= camera::Camera::leastNumberOfImages &&
                stored <= camera::Camera::mostNumberOfImages) {
                enter(field, count);
            } else {
                camera->numberOfImages = stored;
            }
            ASSERT_EQ(camera->numberOfImages(), stored);
            EXPECT_EQ(field->text(), count);
            // From its start to the cursor at its end, the text lies in the field.
            field->end(false);
            const int end = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            EXPECT_GE(end - field->fontMetrics().horizontalAdvance(count), 0);
            EXPECT_LT(end, field->width());
        }
    }
}

TEST_F(SidebarTest, StatusTextsShowWholeAndTheCaptureButtonsStayInPlace) {
    startWindowAndConnect();
    // A refusal of three lines, in the focus panel and in the program editor
    // (where the steps list takes the height the sections leave), in a
    // window of the test's size and in a full-screen one.
    for (const QSize size : {view->size(), QSize(1920, 1200)}) {
        view->resize(size);
        for (const CaptureType type : {CaptureType::focus, CaptureType::program}) {
            SCOPED_TRACE(std::to_string(size.height()) + " " +
                         std::to_string(camera::rawValue(type)));
            if (type == CaptureType::program) {
                chooseProgram(3)->steps().at(2)->fNumber = 2147483648LL;
            } else {
                click(find("captureTypePicker_0"));
                // As an earlier version stored it: the field takes no such count.
                camera->numberOfImages = 2147483648LL;
            }
            camera->captureProgress = QString();
            pump();
            const QPoint capture = positionOf("captureButton");
            const QPoint total = positionOf("totalLabel");

            click(find("captureButton"));
            pump();
            const auto* progress = find<QLabel>("captureProgressLabel");
            EXPECT_TRUE(progress->text().startsWith("Cannot capture: "))
                << progress->text().toStdString();
            EXPECT_GE(progress->heightForWidth(progress->width()),
                      2 * progress->fontMetrics().lineSpacing());
            expectWhole(progress);
            EXPECT_EQ(positionOf("captureButton"), capture);
            EXPECT_EQ(positionOf("totalLabel"), total);
        }
    }

    // Longer texts take more lines, still whole; so does the status text.
    camera->captureProgress = QString("A long text of many words. ").repeated(12);
    camera->message = QString("A status text of many words. ").repeated(8);
    pump();
    expectWhole(find<QLabel>("captureProgressLabel"));
    expectWhole(find<QLabel>("statusMessageLabel"));
}

TEST_F(SidebarTest, OurRefusalsUseAPhotographersWordsAndTheEditorsStepNumbers) {
    startWindowAndConnect();
    const std::shared_ptr<camera::Program> program = chooseProgram(3);
    program->steps().at(1)->isBulb = true;
    program->steps().at(1)->shutterSpeed = 4294967296LL;
    click(find("captureButton"));
    EXPECT_EQ(textOf("captureProgressLabel"),
              "Cannot capture: the bulb time 4294967296 of step 2 is out of range.");
    // The number the editor shows for the step.
    const camera::StepView* row = stepsList()->stepView(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>("stepNumber")->text(), "2");
}

TEST_F(SidebarTest, ALowWindowScrollsTheSidebarAndKeepsThreeStepRows) {
    startWindowAndConnect();
    view->resize(1100, 500);
    chooseProgram(100);
    QWidget* sidebar = find("sidebarPanel");
    auto* area = find<QScrollArea>("sidebarScrollArea");
    QWidget* content = find("sidebarContent");
    camera::StepsList* list = stepsList();
    ASSERT_NE(list, nullptr);
    QScrollBar* bar = area->verticalScrollBar();

    // The list shows three rows; the sidebar scrolls to show it all.
    const int threeRows = 3 * list->rowHeight() + 2 * camera::StepsList::rowSpacing;
    EXPECT_GE(list->viewport()->height(), threeRows);
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_GE(content->height(), content->heightForWidth(content->width()));
    // Room is kept for the scroll bar: the bar shows beside the content,
    // which keeps its width and shows whole across, and the sidebar keeps
    // its own width whether the bar shows or not.
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->width(), 0);
    const QRect barInSidebar(bar->mapTo(sidebar, QPoint(0, 0)), bar->size());
    const QRect contentShown =
        content->visibleRegion().boundingRect().translated(content->mapTo(sidebar, QPoint(0, 0)));
    EXPECT_EQ(content->width(), app::SidebarPanel::contentWidth);
    EXPECT_EQ(contentShown.width(), content->width());
    EXPECT_FALSE(contentShown.intersects(barInSidebar));
    EXPECT_LE(barInSidebar.right(), sidebar->width() - 1);
    const int sidebarWidth = sidebar->width();
    EXPECT_EQ(sidebarWidth, app::SidebarPanel::contentWidth + bar->width());
    QWidget* pane = find("liveViewPane");
    const int paneLeft = pane->mapTo(view.get(), QPoint()).x();
    area->ensureWidgetVisible(list);
    pump();
    const QRect listInViewport(list->mapTo(area->viewport(), QPoint(0, 0)), list->size());
    EXPECT_TRUE(area->viewport()->rect().contains(listInViewport));

    // In a tall window the list takes the height left and nothing scrolls.
    view->resize(1100, 1400);
    pump();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(sidebar->width(), sidebarWidth);
    EXPECT_EQ(content->width(), app::SidebarPanel::contentWidth);
    EXPECT_EQ(pane->mapTo(view.get(), QPoint()).x(), paneLeft);
    EXPECT_GT(list->viewport()->height(), threeRows);
}

TEST_F(SidebarTest, TheFooterStaysInSightBelowTheScrollingSectionsAtEveryHeight) {
    startWindowAndConnect();
    chooseProgram(10);
    const char* const footer[] = {"totalLabel", "simulateButton", "captureButton", "cancelButton",
                                  "captureProgressLabel"};
    const auto expectInSight = [this, &footer] {
        for (const char* name : footer) {
            SCOPED_TRACE(name);
            QWidget* widget = find(name);
            ASSERT_NE(widget, nullptr);
            EXPECT_TRUE(widget->isVisible());
            EXPECT_EQ(widget->visibleRegion(), QRegion(widget->rect()));
            EXPECT_TRUE(
                view->rect().contains(QRect(widget->mapTo(view.get(), QPoint()), widget->size())));
        }
    };
    const auto positions = [this, &footer] {
        QList<QPoint> at;
        for (const char* name : footer) {
            at.append(positionOf(name));
        }
        return at;
    };

    // The least height the window allows, heights around a window's usual
    // opening height, and a tall one.
    view->resize(1100, 1);
    pump();
    const int least = view->height();
    for (const int height : {least, least + 37, 540, 800, 1400}) {
        for (const CaptureType type : {CaptureType::program, CaptureType::focus}) {
            SCOPED_TRACE(std::to_string(height) + " " + std::to_string(camera::rawValue(type)));
            click(find(QStringLiteral("captureTypePicker_%1").arg(camera::rawValue(type))));
            view->resize(1100, height);
            pump();
            expectInSight();
            // At the bottom of the sidebar, across its whole width, and not
            // moved by scrolling the sections above it.
            QWidget* sidebar = find("sidebarPanel");
            QWidget* bottom = find("captureFooter");
            EXPECT_EQ(bottom->mapTo(sidebar, QPoint(0, bottom->height())).y(), sidebar->height());
            EXPECT_EQ(bottom->width(), sidebar->width());
            QScrollBar* bar = find<QScrollArea>("sidebarScrollArea")->verticalScrollBar();
            const QList<QPoint> before = positions();
            bar->setValue(bar->maximum());
            pump();
            EXPECT_EQ(positions(), before);
            bar->setValue(0);
        }
    }

    // During a capture of the program and after it.
    click(find("captureTypePicker_3"));
    view->resize(1100, 540);
    pump();
    click(find("simulateButton"));
    ASSERT_TRUE(advanceUntil(
        [this] { return textOf("captureProgressLabel").startsWith("Simulating 2 of 10"); }));
    EXPECT_TRUE(enabled("cancelButton"));
    expectInSight();
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }, 600));
    EXPECT_EQ(textOf("captureProgressLabel"), "Simulation completed.");
    expectInSight();
}

TEST_F(SidebarTest, TheProgramEditorRowsShowTheirTextsWholeInTheSidebar) {
    startWindowAndConnect();
    const std::shared_ptr<camera::Program> program = chooseProgram(100);
    program->steps().at(1)->isBulb = true;
    camera::StepsList* list = stepsList();
    // The last rows carry three-digit numbers.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    pump();
    const QList<camera::StepView*> rows = list->stepViews();
    ASSERT_GE(rows.size(), 5);
    ASSERT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [](const camera::StepView* row) { return row->step->isBulb(); }));
    for (const camera::StepView* row : rows) {
        SCOPED_TRACE(row->step->id());
        const QLabel* number = row->findChild<QLabel*>("stepNumber");
        EXPECT_GE(number->width(), number->fontMetrics().horizontalAdvance(number->text()));
        for (const auto* label : row->findChildren<camera::ElidingLabel*>()) {
            if (label->isVisibleTo(row)) {
                EXPECT_FALSE(label->isElided()) << label->text().toStdString();
            }
        }
        const auto* bulb = row->findChild<camera::ElidingCheckBox*>("bulbCheckBox");
        EXPECT_FALSE(bulb->isElided());
        for (const char* name : {"shutterSpeedValue", "isoValue", "apertureValue", "delayValue"}) {
            const auto* value = row->findChild<QLabel*>(name);
            if (value->isVisibleTo(row)) {
                EXPECT_FALSE(value->text().isEmpty()) << name;
                EXPECT_LE(value->fontMetrics().horizontalAdvance(value->text()), value->width())
                    << name;
            }
        }
    }
}

TEST_F(SidebarTest, AnUncheckedBulbBoxShowsOnTheDarkBackground) {
    // The window's style and palette, as the program sets them.
    const QString previousStyle = QApplication::style()->name();
    const QPalette previousPalette = QApplication::palette();
    QApplication::setStyle(app::style::windowStyle());
    QApplication::setPalette(app::style::windowPalette());
    startWindow();
    chooseProgram(1);
    camera::StepView* row = stepsList()->stepView(0);
    const auto* bulb = row->findChild<camera::ElidingCheckBox*>("bulbCheckBox");
    ASSERT_FALSE(bulb->isChecked());
    QStyleOptionButton option;
    option.initFrom(bulb);
    const QRect box = bulb->style()
                          ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, bulb)
                          .translated(bulb->mapTo(row, QPoint(0, 0)));
    const QImage image = row->grab().toImage();
    const double scale = image.devicePixelRatio();
    const auto grey = [&image, scale](int x, int y) {
        return qGray(image.pixel(int((x + 0.5) * scale), int((y + 0.5) * scale)));
    };
    // The box's left edge against the row's background left of it, and
    // against the box's inside.
    const int y = box.center().y();
    EXPECT_GE(std::abs(grey(box.left(), y) - grey(box.left() - 2, y)), 40);
    EXPECT_GE(std::abs(grey(box.left(), y) - grey(box.center().x(), y)), 40);
    view.reset();
    QApplication::setPalette(previousPalette);
    QApplication::setStyle(previousStyle);
}

} // namespace

TEST(WindowStyleTest, ToolBarExtensionsShowFusionsImagesReadWhenFirstDrawn) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const std::unique_ptr<QStyle> window(app::style::windowStyle());
    for (const QStyle::StandardPixmap standard :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
          QStyle::SP_DialogOkButton}) {
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            QStyleOption option;
            option.direction = direction;
            const QIcon expected = fusion->standardIcon(standard, &option);
            const QIcon shown = window->standardIcon(standard, &option);
            ASSERT_FALSE(expected.isNull());
            EXPECT_FALSE(shown.isNull()) << standard;
            EXPECT_EQ(shown.actualSize(QSize(16, 16)), expected.actualSize(QSize(16, 16)));
            EXPECT_EQ(shown.pixmap(16).toImage(), expected.pixmap(16).toImage())
                << standard << " " << direction;
        }
    }
}

TEST(WindowStyleTest, ToolBarsShowFusionsPixels) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const std::unique_ptr<QStyle> window(app::style::windowStyle());
    QMainWindow main;
    main.setPalette(app::style::windowPalette());
    auto* bar = new QToolBar(&main);
    main.addToolBar(Qt::TopToolBarArea, bar);
    bar->addWidget(new QLabel(QStringLiteral("Kelvadrome")));
    main.resize(803, 300); // strips of the bar's width and one narrower
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, kWaitLimitMs));
    bar->setStyle(fusion.get());
    const QImage expected = bar->grab().toImage();
    bar->setStyle(window.get());
    const QImage shown = bar->grab().toImage();
    EXPECT_GT(expected.width(), 700);
    EXPECT_EQ(shown, expected);
    bar->setStyle(nullptr);
}
