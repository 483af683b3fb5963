// The window's controls as the photographer sees and uses them, over the
// real model, bridge and simulated camera: the zoom buttons and the scroll
// group at each magnifier level, what each focus and scroll button sends,
// the capture overlay in place of the connection prompt, the panels of each
// capture type with the focus offset and direction pickers, the total's
// digits in locales that group thousands, and the mouse wheel, which changes
// no control that the user has not given the keyboard focus.
#include "window_test_support.h"

#include "app/Symbols.h"
#include "camera/Programs.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>

namespace sim = SCRSDK::sim;
using camera::CaptureType;
using camera_test::hex;
using ::testing::ElementsAre;
using window_test::WindowTest;

namespace {

constexpr std::uint32_t kMagnifier = 0x11D;

// The camera's focus magnifier: ratio and the position of the magnified area.
struct Magnifier {
    std::uint32_t ratio;
    std::uint16_t x;
    std::uint16_t y;
};

Magnifier magnifier() {
    const std::uint64_t value = sim::propertyValue(kMagnifier);
    return {std::uint32_t(value >> 32), std::uint16_t(value >> 16), std::uint16_t(value)};
}

const char* const kZoomButtons[] = {"zoomOff", "zoom1x", "zoom4x", "zoom8x"};
const char* const kScrollButtons[] = {"chevron.left", "chevron.up", "chevron.down",
                                      "chevron.right"};

// The events of the SDK command list that begin with `prefix`.
std::vector<std::string> commandsOf(const std::vector<std::string>& events,
                                    const std::string& prefix) {
    std::vector<std::string> kept;
    for (const std::string& event : events) {
        if (event.rfind(prefix, 0) == 0) {
            kept.push_back(event);
        }
    }
    return kept;
}

// Turns the mouse wheel by whole notches (positive: away from the user) with
// the pointer over the middle of the widget, as the window system delivers
// it: to the widget under the pointer, then to its parents while none takes it.
void turnWheel(QWidget* widget, int notches) {
    ASSERT_NE(widget, nullptr);
    const QPoint local = widget->rect().center();
    QWheelEvent event(QPointF(local), QPointF(widget->mapToGlobal(local)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(widget, &event);
}

// The nearest scrolling area around the widget.
QAbstractScrollArea* scrollAreaAround(QWidget* widget) {
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
            return area;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(WindowTest, EachZoomLevelDisablesItsOwnButtonAndScrollingNeedsFourTimes) {
    startWindowAndConnect();
    const auto expectLevel = [this](int level, bool scrolling) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(enabled(kZoomButtons[i]), i != level) << kZoomButtons[i] << " at " << level;
        }
        EXPECT_EQ(enabled("scrollControls"), scrolling) << level;
        for (const char* scroll : kScrollButtons) {
            EXPECT_EQ(enabled(scroll), scrolling) << scroll << " at " << level;
        }
    };
    expectLevel(0, false);

    struct Level {
        int level;
        std::uint32_t ratio; // as the camera offers it
        bool scrolling;
    };
    // Each level reached from another one.
    for (const Level& c :
         {Level{1, 10, false}, Level{3, 80, true}, Level{2, 40, true}, Level{0, 0, false}}) {
        const Magnifier before = magnifier();
        log.clear();
        click(find(kZoomButtons[c.level]));
        advance(0.1);
        EXPECT_EQ(camera->magnification(), c.level);
        expectLevel(c.level, c.scrolling);
        // One magnifier write: the level's ratio, the area where it was.
        EXPECT_EQ(commandsOf(log.events(), "set magnifier").size(), 1u) << c.level;
        EXPECT_EQ(magnifier().ratio, c.ratio) << c.level;
        EXPECT_EQ(magnifier().x, before.x) << c.level;
        EXPECT_EQ(magnifier().y, before.y) << c.level;
    }
}

TEST_F(WindowTest, EachScrollButtonMovesTheMagnifiedAreaAndKeepsTheLevel) {
    startWindowAndConnect();
    click(find("zoom8x"));
    advance(0.1);
    struct Scroll {
        const char* button;
        int dx;
        int dy;
    };
    for (const Scroll& c : {Scroll{"chevron.left", -5, 0}, Scroll{"chevron.right", 5, 0},
                            Scroll{"chevron.up", 0, -5}, Scroll{"chevron.down", 0, 5}}) {
        const Magnifier before = magnifier();
        click(find(c.button));
        advance(0.1);
        // The camera takes the offsets away from the area's position.
        EXPECT_EQ(magnifier().x, before.x - c.dx) << c.button;
        EXPECT_EQ(magnifier().y, before.y - c.dy) << c.button;
        EXPECT_EQ(magnifier().ratio, 80u) << c.button;
        EXPECT_EQ(camera->magnification(), 3) << c.button;
    }
}

TEST_F(WindowTest, EachFocusButtonSendsItsStepsOnEveryClick) {
    startWindowAndConnect();
    const std::pair<const char*, int> buttons[] = {
        {"person", -7},         {"chevron.backward.2", -4}, {"chevron.backward", -1},
        {"chevron.forward", 1}, {"chevron.forward.2", 4},   {"cloud", 7},
    };
    for (const auto& [button, steps] : buttons) {
        EXPECT_TRUE(enabled(button)) << button;
        log.clear();
        click(find(button));
        click(find(button));
        advance(0.1);
        const std::string sent = "set nearFar=" + hex(steps);
        EXPECT_THAT(commandsOf(log.events(), "set nearFar"), ElementsAre(sent, sent)) << button;
    }
}

TEST_F(WindowTest, WhileACaptureRunsWithoutTheCameraTheOverlayTakesThePromptsPlace) {
    startWindowAndConnect();
    camera->focusBracketingDelay = 30.0;
    click(find("simulateButton"));
    ASSERT_TRUE(advanceUntil([this] { return camera->captureCountdown() == "10"; }));
    QWidget* statusArea = find("cameraStatusArea");
    auto* overlay = statusArea->findChild<QWidget*>("captureOverlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(statusArea->isVisible());

    // The camera goes away in the middle of the capture.
    sim::dropConnection();
    ASSERT_TRUE(advanceUntil([this] { return !camera->isConnected(); }));
    ASSERT_TRUE(camera->isBusyCapturing());
    EXPECT_FALSE(exists("layerView"));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_FALSE(shown("connectPrompt"));
    EXPECT_EQ(overlay->findChild<QLabel*>("overlayProgressLabel")->text(),
              camera->captureProgress());

    // The capture's end brings the prompt back.
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(shown("connectPrompt"));
}

TEST_F(WindowTest, EachCaptureTypeShowsItsPanels) {
    startWindow();
    struct Panels {
        CaptureType type;
        bool focus;
        bool exposure;
        bool program;
    };
    // Each type reached from another one.
    for (const Panels& c : {Panels{CaptureType::combined, true, true, false},
                            Panels{CaptureType::program, false, false, true},
                            Panels{CaptureType::exposure, false, true, false},
                            Panels{CaptureType::focus, true, false, false}}) {
        const int value = int(camera::rawValue(c.type));
        click(find(QStringLiteral("captureTypePicker_%1").arg(value)));
        EXPECT_EQ(camera->captureType(), c.type) << value;
        EXPECT_EQ(defaults().integerForKey("captureType"), value);
        for (int segment = 0; segment < 4; ++segment) {
            EXPECT_EQ(find<QAbstractButton>(QStringLiteral("captureTypePicker_%1").arg(segment))
                          ->isChecked(),
                      segment == value)
                << value;
        }
        EXPECT_EQ(shown("focusBracketPanel"), c.focus) << value;
        EXPECT_EQ(shown("exposureBracketPanel"), c.exposure) << value;
        EXPECT_EQ(shown("programmedBracket"), c.program) << value;
        EXPECT_TRUE(shown("captureFooter")) << value;
    }

    // Combined: the focus panel above the exposure panel.
    click(find("captureTypePicker_2"));
    EXPECT_LT(find("focusBracketPanel")->mapTo(view.get(), QPoint()).y(),
              find("exposureBracketPanel")->mapTo(view.get(), QPoint()).y());
}

TEST_F(WindowTest, TheFocusOffsetOffersZeroToSevenAndTheDirectionSegmentsAreZeroAndOne) {
    startWindow();
    auto* offset = find<QComboBox>("focusOffsetPicker");
    ASSERT_EQ(offset->count(), 8);
    for (int value = 0; value < 8; ++value) {
        EXPECT_EQ(offset->itemText(value), QString::number(value));
    }
    EXPECT_EQ(offset->currentText(), "4");
    for (int value : {7, 0, 3}) {
        offset->setFocus();
        QTest::keyClick(offset, Qt::Key_Home);
        for (int i = 0; i < value; ++i) {
            QTest::keyClick(offset, Qt::Key_Down);
        }
        EXPECT_EQ(camera->focusBracketingOffset(), value);
        EXPECT_EQ(defaults().integerForKey("FocusBracketingOffset"), value);
    }
    camera->focusBracketingOffset = 6;
    EXPECT_EQ(offset->currentText(), "6");

    struct Segment {
        const char* name;
        const char* symbol;
        int value;
    };
    for (const Segment& c :
         {Segment{"directionPicker_0", "person", 0}, Segment{"directionPicker_1", "cloud", 1}}) {
        auto* segment = find<QAbstractButton>(c.name);
        EXPECT_EQ(app::symbolOf(segment), c.symbol);
        click(segment);
        EXPECT_EQ(camera->focusBracketingDirection(), c.value) << c.name;
        EXPECT_EQ(defaults().integerForKey("FocusBracketingDirection"), c.value);
        EXPECT_TRUE(segment->isChecked()) << c.name;
    }
    // The model's value chooses the segment.
    camera->focusBracketingDirection = 0;
    EXPECT_TRUE(find<QAbstractButton>("directionPicker_0")->isChecked());
    EXPECT_FALSE(find<QAbstractButton>("directionPicker_1")->isChecked());
}

TEST_F(WindowTest, TheTotalShowsItsDigitsUngroupedInLocalesThatGroupThousands) {
    const QLocale previous;
    startWindow();
    for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        camera->numberOfImages = 1234567;
        EXPECT_EQ(textOf("totalLabel"), "Total of 1234567 images") << locale.name().toStdString();
    }
    QLocale::setDefault(previous);
}

TEST_F(WindowTest, TheWheelScrollsPastEveryControlWithoutFocusAndChangesNothing) {
    startWindowAndConnect();
    ASSERT_FALSE(camera->bracketCaptureModeValues().isEmpty());
    // A window low enough for the sidebar to scroll; every kind of control
    // in view: the interval fields, the focus and exposure panels, then the
    // program editor with two programs and a bulb step in a long program.
    view->resize(1100, 500);
    click(find("liveViewSettingsToggle"));
    camera->programs->addProgram();
    camera->programs->addProgram();
    const std::shared_ptr<camera::Program> program = camera->programs->programs().back();
    for (int i = 0; i < 10; ++i) {
        program->addStep(camera->shutterSpeed(), camera->iso(), camera->aperture(), 1.0);
    }
    program->steps().front()->isBulb = true;
    program->steps().front()->shutterSpeed = 5;

    // Everything the window shows and the model holds.
    const auto everything = [this] {
        QStringList state{
            QString::number(camera->shutterSpeed()),
            QString::number(camera->aperture()),
            QString::number(camera->iso()),
            QString::number(camera->focusBracketingOffset()),
            QString::number(camera->focusBracketingDirection()),
            QString::number(camera::rawValue(camera->captureType())),
            QString::number(camera->bracketCaptureModeValue()),
            QString::number(camera->numberOfImages()),
            QString::number(camera->focusBracketingDelay()),
            QString::number(camera->liveViewRefreshInterval()),
            QString::number(camera->liveViewCaptureRefreshInterval()),
            camera->programs->selectedProgram() ? camera->programs->selectedProgram()->name()
                                                : QStringLiteral("none"),
            QString::number(
                camera->programs->selectedProgram()
                    ? camera->programs->selectedProgram()->steps().front()->shutterSpeed()
                    : -1)};
        for (const QComboBox* picker : view->findChildren<QComboBox*>()) {
            state.append(picker->objectName() + QStringLiteral("=") + picker->currentText());
        }
        for (const QLineEdit* field : view->findChildren<QLineEdit*>()) {
            if (!field->isVisible()) {
                continue; // a step row built as it comes into view, not a bulb step
            }
            state.append(field->objectName() + QStringLiteral("=") + field->text());
        }
        for (const QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
            if (button->isChecked()) {
                state.append(button->objectName());
            }
        }
        return state.join(QStringLiteral("; ")).toStdString();
    };

    const struct {
        CaptureType type;
        const char* control;
    } cases[] = {
        {CaptureType::combined, "refreshIntervalField"},
        {CaptureType::combined, "captureRefreshIntervalField"},
        {CaptureType::combined, "shutterSpeedPicker"},
        {CaptureType::combined, "aperturePicker"},
        {CaptureType::combined, "isoPicker"},
        {CaptureType::combined, "captureTypePicker_1"},
        {CaptureType::combined, "numberOfImagesField"},
        {CaptureType::combined, "focusOffsetPicker"},
        {CaptureType::combined, "directionPicker_0"},
        {CaptureType::combined, "delayBetweenField"},
        {CaptureType::combined, "bracketModePicker"},
        {CaptureType::program, "programPicker"},
        {CaptureType::program, "bulbSecondsField"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        if (camera->captureType() != c.type) {
            click(find(QStringLiteral("captureTypePicker_%1").arg(camera::rawValue(c.type))));
        }
        if (c.type == CaptureType::program && !camera->programs->selectedProgram()) {
            auto* picker = find<QComboBox>("programPicker");
            picker->setCurrentIndex(1);
            emit picker->activated(1);
        }
        pump();
        QWidget* control = find(c.control);
        ASSERT_NE(control, nullptr);
        // In view, without the keyboard focus, with room to scroll both ways
        // where the area allows.
        QAbstractScrollArea* area = scrollAreaAround(control);
        ASSERT_NE(area, nullptr);
        for (QAbstractScrollArea* around = area; around; around = scrollAreaAround(around)) {
            if (auto* scroll = qobject_cast<QScrollArea*>(around)) {
                scroll->ensureWidgetVisible(control, 0, control->height());
            }
        }
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
        }
        pump();
        ASSERT_FALSE(control->hasFocus());
        QScrollBar* bar = area->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        const int scrolled = bar->value();
        const std::string before = everything();

        turnWheel(control, scrolled < bar->maximum() ? -1 : 1);
        pump();
        EXPECT_EQ(everything(), before);
        EXPECT_NE(bar->value(), scrolled);
        EXPECT_FALSE(control->hasFocus());
    }

    // With the keyboard focus, a picker takes the wheel, the usual way.
    click(find("captureTypePicker_0"));
    auto* iso = find<QComboBox>("isoPicker");
    iso->setFocus(Qt::TabFocusReason);
    const std::int64_t isoBefore = camera->iso();
    turnWheel(iso, isoBefore > 0 ? 1 : -1);
    EXPECT_EQ(camera->iso(), isoBefore > 0 ? isoBefore - 1 : isoBefore + 1);
    EXPECT_EQ(iso->currentIndex(), camera->iso());
}
