// The main window over the real model, bridge and simulated camera, in
// virtual time, driven through its widgets: connection, pickers, captures
// of each kind with their texts, cancel, the enable rules, and the
// live-view settings in a comma-decimal locale.
#include "window_test_support.h"

#include "app/ExposureBracketPanel.h"
#include "app/SidebarPanel.h"
#include "app/Symbols.h"
#include "camera/Programs.h"
#include "platform/UserDefaults.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace sim = SCRSDK::sim;
using camera::CameraState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using window_test::WindowTest;

namespace {

// The texts one label showed, in order, sampled whenever the model changed.
class LabelRecord : public QObject {
public:
    // The record is the receiver's context object, so Qt drops the connection when the record is
    // destroyed. A record made inside a loop, as in the status test, stops sampling when its
    // iteration ends.
    LabelRecord(camera::Camera& camera, QLabel* label) {
        connect(&camera, &camera::Camera::objectChanged, this, [this, label] {
            // A label hidden within its window is sampled as empty text. A capture therefore reads
            // as "", its texts, then "" again.
            const QString text = label->isVisibleTo(label->window()) ? label->text() : QString();
            // Only changes are appended. A model change that leaves the text as it was adds
            // nothing, so repeated samples of the same text give one entry.
            if (texts.empty() || texts.back() != text.toStdString()) {
                texts.push_back(text.toStdString());
            }
        });
    }
    std::vector<std::string> texts;
};

} // namespace

TEST_F(WindowTest, ConnectingFillsThePickersAndAChoiceSetsTheCamera) {
    startWindow();
    EXPECT_EQ(textOf("sdkVersionLabel"), camera->sdkVersion());
    EXPECT_EQ(textOf("cameraNameLabel"), "KV-100 (USB)");
    EXPECT_EQ(textOf("connectButton"), "Connect to KV-100 (USB)");
    EXPECT_FALSE(shown("scanButton"));
    auto* shutter = find<QComboBox>("shutterSpeedPicker");
    EXPECT_EQ(shutter->count(), 0);

    click(find("connectButton"));
    // For a second the model is still connecting.
    advance(0.5);
    EXPECT_EQ(camera->state(), CameraState::connecting);
    EXPECT_FALSE(exists("layerView"));
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));

    // Each picker is paired with the model's published label, which its current text must match
    // once the lists are filled.
    const std::pair<const char*, const platform::Published<QString>*> pickers[] = {
        {"shutterSpeedPicker", &camera->shutterSpeedLabel},
        {"aperturePicker", &camera->apertureLabel},
        {"isoPicker", &camera->isoLabel},
    };
    for (const auto& [name, label] : pickers) {
        auto* picker = find<QComboBox>(name);
        EXPECT_GT(picker->count(), 3) << name;
        EXPECT_EQ(picker->currentText(), (*label)()) << name;
    }
    EXPECT_EQ(shutter->count(), camera->ssValues().size());
    EXPECT_TRUE(shown("layerView"));
    EXPECT_TRUE(shown("exposureReadout"));
    EXPECT_EQ(textOf("shutterSpeedReadout"), camera->shutterSpeedLabel());

    // The user's choice writes the position, which goes to the camera.
    log.clear();
    // The Down key moves the combo one item on, so the expected position is one past the current
    // one.
    const int chosen = shutter->currentIndex() + 1;
    shutter->setFocus();
    QTest::keyClick(shutter, Qt::Key_Down);
    EXPECT_EQ(camera->shutterSpeed(), chosen);
    EXPECT_EQ(camera->shutterSpeedLabel(), shutter->itemText(chosen));
    EXPECT_EQ(textOf("shutterSpeedReadout"), shutter->itemText(chosen));
    // The simulated camera's value for this property, read back and formatted by hex, must appear
    // in exactly one logged write.
    EXPECT_EQ(log.count("set shutter=" + camera_test::hex(sim::propertyValue(0x103))), 1);
}

TEST_F(WindowTest, RefillingAPickerNeverWritesItsPosition) {
    startWindowAndConnect();
    auto* iso = find<QComboBox>("isoPicker");
    // The position is set before the log is cleared, so any write it causes is not counted by the
    // check at the end.
    camera->iso = 2;
    log.clear();

    // An empty list shows no selection and leaves the position.
    camera->isoValues = QStringList();
    EXPECT_EQ(iso->count(), 0);
    // -1 is Qt's index for "no current item".
    EXPECT_EQ(iso->currentIndex(), -1);
    EXPECT_EQ(camera->iso(), 2);
    // A new list shows the position it holds, still without writing it.
    camera->isoValues = QStringList{"ISO 1", "ISO 2", "ISO 3", "ISO 4"};
    // The model holds position 2, the third entry, so the picker shows "ISO 3" while the model
    // still holds 2.
    EXPECT_EQ(iso->currentText(), "ISO 3");
    EXPECT_EQ(camera->iso(), 2);
    // Nothing at all was logged since the clear, so neither refill wrote to the camera.
    EXPECT_TRUE(log.events().empty());
}

TEST_F(WindowTest, ASimulatedFocusBracketShowsItsTextsAndEndsCompleted) {
    startWindowAndConnect();
    enter(find("numberOfImagesField"), "3");
    EXPECT_EQ(camera->numberOfImages(), 3);
    EXPECT_EQ(textOf("totalLabel"), "Total of 3 images");
    // Both records start before the capture, so their first entry is the empty text of the hidden
    // overlay.
    LabelRecord overlay(*camera, find<QLabel>("overlayProgressLabel"));
    LabelRecord countdown(*camera, find<QLabel>("overlayCountdownLabel"));
    const int focusBefore = sim::focusPosition();

    click(find("simulateButton"));
    EXPECT_TRUE(shown("captureOverlay"));
    EXPECT_FALSE(enabled("simulateButton"));
    EXPECT_FALSE(enabled("captureButton"));
    EXPECT_TRUE(enabled("cancelButton"));
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));

    EXPECT_THAT(overlay.texts,
                ElementsAre("", "Simulating 1 of 3", "Simulating 2 of 3", "Simulating 3 of 3", ""));
    // The countdown counts shots remaining, the current one included: 3 at the first shot, 1 at
    // the last.
    EXPECT_THAT(countdown.texts, ElementsAre("", "3", "2", "1", ""));
    EXPECT_EQ(textOf("captureProgressLabel"), "Simulation completed.");
    EXPECT_FALSE(shown("captureOverlay"));
    EXPECT_TRUE(enabled("simulateButton"));
    EXPECT_FALSE(enabled("cancelButton"));
    // The focus moved, the shutter never did.
    EXPECT_NE(sim::focusPosition(), focusBefore);
    // No saved picture proves that no press reached the camera.
    EXPECT_TRUE(sim::savedPictures().empty());
}

TEST_F(WindowTest, ARealFocusBracketLeavesItsShotsInTheWorkingDirectory) {
    QTemporaryDir working;
    ASSERT_TRUE(working.isValid());
    const QString previous = QDir::currentPath();
    // The test moves into a temporary directory for the capture. The shots are then looked for
    // there as *.JPG files.
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    sim::setCaptureFolderOverride("");

    startWindowAndConnect();
    enter(find("numberOfImagesField"), "4");
    click(find("captureButton"));
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
    EXPECT_EQ(textOf("captureProgressLabel"), "Capture completed.");
    // The previous directory is restored once the capture has ended, before the files are counted.
    QDir::setCurrent(previous);

    const QStringList shots = QDir(working.path()).entryList({"*.JPG"}, QDir::Files);
    // Four files, one for each of the four images entered.
    EXPECT_EQ(shots.size(), 4) << shots.join(' ').toStdString();
}

// The status line says a picture was not stored while the capture still
// runs, and takes it back once a picture is stored again; the end counts
// the pictures not saved. A write refused for permission is named as such.
TEST_F(WindowTest, PicturesThisComputerCouldNotStoreAreShownAsTheyHappenAndCounted) {
    // failures is passed to failPictureWrites. With -1, the expected end text counts all three
    // pictures as not saved. With 1, it counts only one.
    struct Case {
        int error;
        int failures;
        const char* status; // the status line while the capture runs
        const char* end;
    };
    const Case cases[] = {
        {ENOSPC, 1, "Pictures kept only on the camera's card: Host storage is full",
         "Capture completed: 1 of 3 pictures was not saved on this computer (kept only on the "
         "camera's card)."},
        {EACCES, -1, "Pictures kept only on the camera's card: No access permission",
         "Capture completed: 3 of 3 pictures were not saved on this computer (kept only on the "
         "camera's card)."},
    };
    startWindowAndConnect();
    // The connection's status text is the baseline that a failure replaces and that a later stored
    // picture brings back.
    const QString connected = textOf("statusMessageLabel");
    ASSERT_EQ(connected, "Connected to KV-100 (USB)");
    for (const Case& c : cases) {
        sim::failPictureWrites(c.error, c.failures);
        camera->numberOfImages = 3;
        // Each case gets a fresh record, destroyed at the end of its iteration. Its texts
        // therefore cover only that case's capture.
        LabelRecord status(*camera, find<QLabel>("statusMessageLabel"));
        click(find("captureButton"));
        // The loop waits for the status to leave the connection text, that is, for the first
        // failed write. The capture must still be running at that moment.
        ASSERT_TRUE(advanceUntil(
            [this] { return textOf("statusMessageLabel") != "Connected to KV-100 (USB)"; }));
        EXPECT_TRUE(camera->isBusyCapturing()) << c.error;
        EXPECT_THAT(textOf("statusMessageLabel").toStdString(), HasSubstr(c.status));
        ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
        EXPECT_EQ(textOf("captureProgressLabel"), c.end);
        // With one failure the status goes from connection to failure and back to connection,
        // which gives three distinct texts.
        if (c.failures > 0) {
            // The next picture was stored: the status is the connection's again.
            EXPECT_EQ(textOf("statusMessageLabel").toStdString(), connected.toStdString());
            EXPECT_EQ(status.texts.size(), 3u);
        } else {
            // When every write fails, the failure text stays after the capture ends.
            EXPECT_THAT(textOf("statusMessageLabel").toStdString(), HasSubstr(c.status));
        }
        // The injected failures are removed before the next case, so they do not carry over.
        sim::clearFailures();
    }
}

TEST_F(WindowTest, AProgramWithABulbStepShowsTheBulbTimer) {
    startWindowAndConnect();
    click(find("captureTypePicker_3"));
    EXPECT_EQ(camera->captureType(), camera::CaptureType::program);
    EXPECT_TRUE(shown("programmedBracket"));
    EXPECT_FALSE(shown("focusBracketPanel"));
    EXPECT_FALSE(shown("exposureBracketPanel"));

    // A program of two steps from the camera's values, the second a 3 s bulb.
    click(find("addProgramButton"));
    auto* picker = find<QComboBox>("programPicker");
    // Adding a program gives the picker exactly one entry.
    ASSERT_EQ(picker->count(), 1);
    picker->setFocus();
    // The Down key puts the picker on the program, which the model then holds as selectedProgram.
    QTest::keyClick(picker, Qt::Key_Down);
    ASSERT_TRUE(camera->programs->selectedProgram());
    click(find("addStepButton"));
    click(find("addStepButton"));
    // The step views are found by their shared object name under the steps list. There is one per
    // added step.
    const QList<QWidget*> steps = find("stepsList")->findChildren<QWidget*>("stepView");
    ASSERT_EQ(steps.size(), 2);
    // The footer counts the chosen program's steps before anything starts.
    EXPECT_EQ(textOf("totalLabel"), "Total of 2 images");
    // The bulb checkbox and the seconds field of the second step make it a 3 s bulb. The asserts
    // check that the model took both values.
    click(steps[1]->findChild<QWidget*>("bulbCheckBox"));
    auto* seconds = steps[1]->findChild<QLineEdit*>("bulbSecondsField");
    enter(seconds, "3");
    ASSERT_TRUE(camera->programs->selectedProgram()->steps().back()->isBulb());
    ASSERT_EQ(camera->programs->selectedProgram()->steps().back()->shutterSpeed(), 3);

    LabelRecord timer(*camera, find<QLabel>("overlayTimerLabel"));
    click(find("captureButton"));
    // The total is unchanged once the capture has started.
    EXPECT_EQ(textOf("totalLabel"), "Total of 2 images");
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }, 600));
    // Only the bulb step drives the timer: (3), (2), (1) for its three seconds. The normal step
    // adds no text.
    EXPECT_THAT(timer.texts, ElementsAre("", "(3)", "(2)", "(1)", ""));
    EXPECT_EQ(textOf("captureProgressLabel"), "Capture completed.");
    ASSERT_EQ(sim::savedPictures().size(), 2u);
    // The last saved picture is the bulb step's. Its exposure must be close to the 3 s entered.
    EXPECT_NEAR(sim::savedPictures().back().exposureSeconds, 3.0, 0.5);
}

TEST_F(WindowTest, CancelStopsAFocusBracketAfterTheCurrentShot) {
    startWindowAndConnect();
    enter(find("numberOfImagesField"), "10");
    click(find("captureButton"));
    // A countdown of "8" out of 10 means the third shot is under way when Cancel is clicked.
    ASSERT_TRUE(advanceUntil([this] { return camera->captureCountdown() == "8"; }));
    click(find("cancelButton"));
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));

    // The end text keeps its fixed parts around the count of shots left, so only those parts are
    // matched.
    EXPECT_THAT(textOf("captureProgressLabel").toStdString(), HasSubstr("Capture cancelled, "));
    EXPECT_THAT(textOf("captureProgressLabel").toStdString(), HasSubstr(" left."));
    EXPECT_LT(sim::savedPictures().size(), 10u);
    EXPECT_TRUE(enabled("captureButton"));
}

TEST_F(WindowTest, TheDisconnectRowAndTheCaptureButtonsFollowTheConnection) {
    startWindow();
    // Not connected: no disconnect button, no capture.
    EXPECT_FALSE(shown("disconnectButton"));
    // The row holding the hidden button still takes 30 pixels.
    EXPECT_EQ(find("disconnectButton")->parentWidget()->height(), 30);
    for (const char* name : {"simulateButton", "captureButton", "cancelButton"}) {
        EXPECT_FALSE(enabled(name)) << name;
    }

    click(find("connectButton"));
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_TRUE(shown("disconnectButton"));
    EXPECT_TRUE(enabled("disconnectButton"));
    EXPECT_EQ(textOf("disconnectButton"), "Disconnect from KV-100 (USB)");
    EXPECT_TRUE(enabled("simulateButton"));
    EXPECT_TRUE(enabled("captureButton"));
    EXPECT_FALSE(enabled("cancelButton"));
    EXPECT_FALSE(shown("connectPrompt"));

    // Capturing: only Cancel, and no disconnection.
    click(find("simulateButton"));
    EXPECT_FALSE(enabled("disconnectButton"));
    EXPECT_FALSE(enabled("simulateButton"));
    EXPECT_TRUE(enabled("cancelButton"));
    ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
    EXPECT_TRUE(enabled("disconnectButton"));

    click(find("disconnectButton"));
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::available; }));
    EXPECT_FALSE(shown("disconnectButton"));
    EXPECT_FALSE(exists("layerView"));
    EXPECT_FALSE(shown("exposureReadout"));
    EXPECT_TRUE(shown("connectPrompt"));
    EXPECT_EQ(textOf("connectButton"), "Connect to KV-100 (USB)");
    for (const char* name : {"simulateButton", "captureButton", "cancelButton"}) {
        EXPECT_FALSE(enabled(name)) << name;
    }

    // Connecting again, at once, builds a new live image. The camera has
    // yet to report the end of the first connection; the connect runs it up
    // to now, and the report comes in before the connect goes on, always
    // (the camera reports the new connection a moment later).
    sim::setConnectLatency(0.5);
    sim::setJournalObserver([](const sim::JournalEntry& entry) {
        if (entry.call == "Connect") {
            sim::waitForNotifications();
        }
    });
    click(find("connectButton"));
    sim::setJournalObserver(nullptr);
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_TRUE(shown("layerView"));
    EXPECT_EQ(textOf("statusMessageLabel"), "Connected to KV-100 (USB)");
}

TEST_F(WindowTest, WithoutACameraTheScanButtonIsOffered) {
    // An empty camera list gives the model the noCamera state, and with it the Scan button instead
    // of Connect.
    sim::setCameras({});
    startWindow();
    EXPECT_EQ(camera->state(), CameraState::noCamera);
    EXPECT_TRUE(shown("scanButton"));
    EXPECT_TRUE(enabled("scanButton"));
    EXPECT_FALSE(shown("connectButton"));
    EXPECT_EQ(textOf("cameraNameLabel"), "");

    sim::CameraSpec spec;
    spec.model = "KV-200";
    // A second model is offered before the rescan, so the Connect text must change to its name.
    sim::setCameras({spec});
    click(find("scanButton"));
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::available; }));
    EXPECT_EQ(textOf("connectButton"), "Connect to KV-200 (USB)");
    EXPECT_FALSE(shown("scanButton"));
}

TEST_F(WindowTest, ZoomFocusAndScrollButtonsDriveTheCamera) {
    startWindowAndConnect();
    // At start, zoom-off is disabled, the 4x zoom is offered, and scrolling is disabled.
    EXPECT_FALSE(enabled("zoomOff"));
    EXPECT_TRUE(enabled("zoom4x"));
    EXPECT_FALSE(enabled("scrollControls"));

    const int focus = sim::focusPosition();
    // The two clicks together move the simulated focus to a larger position within one second of
    // virtual time.
    click(find("cloud"));
    click(find("chevron.backward"));
    advance(1);
    EXPECT_GT(sim::focusPosition(), focus);

    log.clear();
    click(find("zoom4x"));
    // The 4x button sets magnification position 2. It then disables itself and enables zoom-off
    // and the scroll controls.
    EXPECT_EQ(camera->magnification(), 2);
    EXPECT_FALSE(enabled("zoom4x"));
    EXPECT_TRUE(enabled("zoomOff"));
    EXPECT_TRUE(enabled("scrollControls"));
    click(find("chevron.up"));
    advance(1);
    // Scrolling leaves the magnification as it was. The test looks only for a logged magnifier
    // write, matched by its prefix (rfind at 0), because the value depends on the position.
    EXPECT_EQ(camera->magnification(), 2);
    const std::vector<std::string> events = log.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("set magnifier", 0) == 0; }));
}

TEST_F(WindowTest, AnIntervalTypedInACommaDecimalLocale) {
    // The default locale is saved here and restored at the end, so the comma-decimal setting does
    // not reach later tests.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    startWindow();
    EXPECT_EQ(textOf("liveViewSettingsToggle"), "Show");
    EXPECT_FALSE(shown("refreshIntervalField"));
    click(find("liveViewSettingsToggle"));
    EXPECT_EQ(textOf("liveViewSettingsToggle"), "Hide");
    EXPECT_TRUE(shown("refreshIntervalField"));
    // The stored intervals are shown with the locale's decimal comma.
    EXPECT_EQ(textOf("refreshIntervalField"), "0,5");
    EXPECT_EQ(textOf("captureRefreshIntervalField"), "1,0");

    // An entry in the user's form is taken when editing ends (what else
    // the fields take and refuse: sidebar_tests.cpp).
    enter(find("refreshIntervalField"), "2,5");
    // "2,5" is parsed as 2.5 in the German locale and stored both in the model and in the user
    // defaults.
    EXPECT_EQ(camera->liveViewRefreshInterval(), 2.5);
    EXPECT_EQ(defaults().doubleForKey("LiveViewRefreshInterval"), 2.5);
    EXPECT_EQ(textOf("refreshIntervalField"), "2,5");

    click(find("liveViewSettingsToggle"));
    EXPECT_FALSE(shown("refreshIntervalField"));
    QLocale::setDefault(previous);
}

TEST_F(WindowTest, TheSidebarSideIsStoredAndSwapsThePanes) {
    startWindow();
    QWidget* sidebar = find("sidebarPanel");
    QWidget* pane = find("liveViewPane");
    auto* toggle = find<QAbstractButton>("toggleSidebarPosition");
    // At start the sidebar lies left of the live-view pane, and the toggle shows the symbol for
    // moving it right.
    EXPECT_LT(sidebar->mapTo(view.get(), QPoint()).x(), pane->mapTo(view.get(), QPoint()).x());
    EXPECT_EQ(app::symbolOf(toggle), "sidebar.right");
    EXPECT_EQ(toggle->toolTip(), "Click to toggle sidebar position");

    click(toggle);
    pump();
    // After the toggle the sidebar lies to the right, and the choice is stored as isSidebarLeft
    // false.
    EXPECT_GT(sidebar->mapTo(view.get(), QPoint()).x(), pane->mapTo(view.get(), QPoint()).x());
    EXPECT_EQ(app::symbolOf(toggle), "sidebar.left");
    EXPECT_EQ(defaults().objectForKey("isSidebarLeft"), QVariant(false));
    // The sidebar's width is its content width plus the scroll bar's width.
    EXPECT_EQ(sidebar->width(), app::SidebarPanel::contentWidth +
                                    qobject_cast<app::SidebarPanel*>(sidebar)->scrollBarWidth());
}

TEST(BracketModeLabel, StepAndPictureCount) {
    // The first three cases turn the step digits into a decimal with one digit after the point
    // ("03" gives 0.3, "10" gives 1.0). The last two fix the output for keys without those parts,
    // where the fixed text around the pieces remains.
    const std::pair<const char*, const char*> cases[] = {
        {"CrDrive_Continuous_Bracket_03Ev_5pics", "0.3ev 5 pics"},
        {"CrDrive_Continuous_Bracket_10Ev_9pics", "1.0ev 9 pics"},
        {"CrDrive_Continuous_Bracket_30Ev_3pics", "3.0ev 3 pics"},
        {"", ".ev  pics"},
        {"X", "X.Xev X pics"},
    };
    for (const auto& [key, label] : cases) {
        EXPECT_EQ(app::bracketModeLabel(QString::fromLatin1(key)), QString::fromLatin1(label))
            << key;
    }
}
