// The model's persisted settings (round trips through a private store, and
// stored values it cannot use), its change rules, the value lists read at
// each connection with the positions sent back, the bracket drive modes and
// the shot totals.
#include "camera_test_support.h"

#include "device/SDKProxy.h"

#include <QFile>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <utility>

namespace sim = SCRSDK::sim;
using camera::CameraState;
using camera::CaptureType;
using camera_test::CameraTest;
using camera_test::hex;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using CameraSettingsTest = CameraTest;

// Each getter is read right after start-up, before any connection, so every value here is the
// model's own fallback and not one taken from a camera.
TEST_F(CameraSettingsTest, AnEmptyStoreGivesTheDefaultsAndIsFilledAtStartUp) {
    startUp();
    EXPECT_EQ(camera->numberOfImages(), 10);
    EXPECT_EQ(camera->focusBracketingOffset(), 4);
    EXPECT_EQ(camera->focusBracketingDirection(), 1);
    EXPECT_EQ(camera->focusBracketingDelay(), 0.5);
    EXPECT_EQ(camera->liveViewRefreshInterval(), 0.5);
    EXPECT_EQ(camera->liveViewCaptureRefreshInterval(), 1.0);
    EXPECT_EQ(camera->captureType(), CaptureType::focus);
    EXPECT_FALSE(camera->isBracketISO());

    // The start-up copy-back wrote each key with its default, typed.
    const struct {
        // The stored keys do not match the getter names letter for letter: some begin with a
        // capital. The table names each key exactly as it is written, with an integer as qint64
        // and an interval as double.
        const char* key;
        QVariant value;
    } stored[] = {
        {"isBracketISO", false},
        {"numberOfImages", qint64(10)},
        {"FocusBracketingOffset", qint64(4)},
        {"FocusBracketingDirection", qint64(1)},
        {"FocusBracketingDelay", 0.5},
        {"LiveViewRefreshInterval", 0.5},
        {"LiveViewCaptureRefreshInterval", 1.0},
        {"captureType", qint64(0)},
    };
    // SCOPED_TRACE puts the key in any failure message, so one loop can check all eight entries.
    for (const auto& s : stored) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(defaults().objectForKey(s.key), s.value);
    }
    // The connection's copy-back has not happened yet.
    EXPECT_FALSE(defaults().contains("nearIso"));
    EXPECT_FALSE(defaults().contains("exposureBracketCaptureMode"));
}

// A start with every key already stored writes the same values back: the
// file is left as it is.
TEST_F(CameraSettingsTest, AStartWithEveryKeyStoredWritesNothing) {
    // The lambda pairs the inode with the modification time in nanoseconds. A rewrite that
    // replaces the file changes the inode, and a write in place changes the time, so an equal pair
    // means the file was not written.
    const auto fileStamp = [](const QString& path) {
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        return std::pair(status.st_ino,
                         status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec);
    };
    startUp(); // fills the store
    // The first model is destroyed and the store is flushed before the stamp is taken. The stamp
    // then covers everything the first start wrote, and the second start is the only thing that
    // can change it.
    destroyCamera();
    const QString path = defaults().filePath();
    ASSERT_TRUE(defaults().synchronize());
    const auto written = fileStamp(path);

    platform::UserDefaults::setStandardPath(path); // read again, as at a start
    startUp();
    ASSERT_TRUE(defaults().synchronize());
    // After the second start and its own flush the stamp is unchanged, so writing back values
    // equal to the stored ones did not touch the file.
    EXPECT_EQ(fileStamp(path), written);
    EXPECT_EQ(defaults().integerForKey("numberOfImages"), 10);
}

TEST_F(CameraSettingsTest, SettingsSurviveARestart) {
    startUp();
    // Each assignment writes through to the store at once, as the reads just below check while the
    // first model still exists.
    camera->numberOfImages = 25;
    camera->focusBracketingOffset = 7;
    camera->focusBracketingDirection = 0;
    camera->focusBracketingDelay = 1.25;
    camera->liveViewRefreshInterval = 2.0;
    camera->liveViewCaptureRefreshInterval = 3.5;
    camera->isBracketISO = true;
    camera->captureType = CaptureType::combined;
    // Position 12 indexes the camera's full drive-mode list. In the simulated camera's default
    // list it is a continuous five-picture bracket mode, as the check after the restart shows.
    camera->bracketCaptureModeValue = 12;
    camera->nearIso = 3;
    camera->farIso = 1;
    EXPECT_EQ(defaults().objectForKey("LiveViewRefreshInterval"), QVariant(2.0));
    EXPECT_EQ(defaults().objectForKey("captureType"), QVariant(qint64(2)));
    destroyCamera();

    // A connection is needed here because the bracket mode and the ISO span are restored only once
    // the camera's lists are read.
    startUpAndConnect();
    EXPECT_EQ(camera->numberOfImages(), 25);
    EXPECT_EQ(camera->focusBracketingOffset(), 7);
    EXPECT_EQ(camera->focusBracketingDirection(), 0);
    EXPECT_EQ(camera->focusBracketingDelay(), 1.25);
    EXPECT_EQ(camera->liveViewRefreshInterval(), 2.0);
    EXPECT_EQ(camera->liveViewCaptureRefreshInterval(), 3.5);
    EXPECT_TRUE(camera->isBracketISO());
    EXPECT_EQ(camera->captureType(), CaptureType::combined);
    // Restored at the connection: a mode the camera lists.
    EXPECT_EQ(camera->bracketCaptureModeValue(), 12);
    EXPECT_EQ(camera->stillCaptureModeValues.at(12), "CrDrive_Continuous_Bracket_05Ev_5pics");
    EXPECT_EQ(camera->nearIso(), 3);
    EXPECT_EQ(camera->farIso(), 1);
    // The mode gives 5 exposure pictures, and a combined capture multiplies them by the 25 focus
    // images: 25 × 5 = 125.
    EXPECT_EQ(camera->exposureBracketCount(), 5);
    EXPECT_EQ(camera->totalBracketCount(), 125);
}

TEST_F(CameraSettingsTest, StoredValuesTheSettingsCannotTakeReadAsTheirDefaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each read renders its field as text, so one table can cover integer, double and enum
    // settings and compare them with a single string.
    struct Case {
        const char* key;
        QVariant stored;
        std::function<std::string(const camera::Camera&)> read;
        std::string expected;
    };
    const auto images = [](const camera::Camera& c) {
        return camera_test::text(c.numberOfImages());
    };
    const auto delay = [](const camera::Camera& c) {
        return camera_test::text(c.focusBracketingDelay());
    };
    const auto refresh = [](const camera::Camera& c) {
        return camera_test::text(c.liveViewRefreshInterval());
    };
    const auto captureRefresh = [](const camera::Camera& c) {
        return camera_test::text(c.liveViewCaptureRefreshInterval());
    };
    const auto type = [](const camera::Camera& c) { return camera_test::text(c.captureType()); };
    // The accepted values show the limits: -3 images, a whole 12.0, a delay of 0, intervals of 2
    // and 60, and type 3. The rejected ones are strings, 2^40, 12.5, NaN, infinities, a negative
    // delay, intervals of 0.05 and 100, a bool, and types 7 and -1.
    const std::vector<Case> cases = {
        // Taken as stored: values the fields themselves accept.
        {"numberOfImages", qint64(-3), images, "-3"},
        {"numberOfImages", 12.0, images, "12"},
        {"FocusBracketingDelay", 0.0, delay, "0"},
        {"LiveViewRefreshInterval", 60.0, refresh, "60"},
        {"LiveViewRefreshInterval", qint64(2), refresh, "2"},
        {"captureType", qint64(3), type, "program"},
        // Read as the default.
        {"numberOfImages", QStringLiteral("12"), images, "10"},
        {"numberOfImages", qint64(1) << 40, images, "10"},
        {"numberOfImages", 12.5, images, "10"},
        {"numberOfImages", nan, images, "10"},
        {"FocusBracketingDelay", nan, delay, "0.5"},
        {"FocusBracketingDelay", inf, delay, "0.5"},
        {"FocusBracketingDelay", -1.0, delay, "0.5"},
        {"LiveViewRefreshInterval", 0.05, refresh, "0.5"},
        {"LiveViewRefreshInterval", 100.0, refresh, "0.5"},
        {"LiveViewRefreshInterval", true, refresh, "0.5"},
        {"LiveViewCaptureRefreshInterval", 0.0, captureRefresh, "1"},
        {"LiveViewCaptureRefreshInterval", -inf, captureRefresh, "1"},
        {"captureType", qint64(7), type, "focus"},
        {"captureType", qint64(-1), type, "focus"},
        {"captureType", qint64(1) << 40, type, "focus"},
        {"captureType", QStringLiteral("1"), type, "focus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.stored.toString().toStdString());
        // The value is stored while no model exists, so the next startUp is the first reader of
        // it, as a fresh launch would be.
        destroyCamera();
        ASSERT_TRUE(defaults().setValue(c.key, c.stored));
        startUp();
        EXPECT_EQ(c.read(*camera), c.expected);
        // The start-up copy-back stored the value read.
        EXPECT_EQ(defaults().objectForKey(c.key).toString().toStdString(),
                  c.expected == "program" ? "3"
                  : c.expected == "focus" ? "0"
                                          : c.expected);
    }
}

TEST_F(CameraSettingsTest, BracketSettingsStoredDamagedReadAsTheirDefaultsAtConnection) {
    // The three damaged values are a string for an integer, 2^33, and a double far beyond any
    // index. Each one must fall back rather than be truncated.
    defaults().setValue("nearIso", QStringLiteral("two"));
    defaults().setValue("farIso", qint64(1) << 33);
    defaults().setValue("exposureBracketCaptureMode", 1e20);
    startUpAndConnect();
    EXPECT_EQ(camera->nearIso(), 0);
    EXPECT_EQ(camera->farIso(), 0);
    // The default mode 0 is no bracket mode: the camera's first one is used.
    EXPECT_EQ(camera->bracketCaptureModeValue(), camera->bracketCaptureModeValues().at(0).index);
    // The count of 3 follows from the first bracket mode the simulated camera lists, which
    // replaced the default 0.
    EXPECT_EQ(camera->exposureBracketCount(), 3);
    // The connection's copy-back replaced the oversized stored value with the default it used.
    EXPECT_EQ(defaults().objectForKey("farIso"), QVariant(qint64(0)));
}

TEST_F(CameraSettingsTest, EveryWriteRunsItsRuleEvenWhenTheValueIsUnchanged) {
    startUpAndConnect();
    log.clear();
    const std::int64_t position = camera->shutterSpeed();
    // The same position is written twice, and each write produces one set command. The model does
    // not skip a write whose value has not changed.
    camera->shutterSpeed = position;
    camera->shutterSpeed = position;
    const std::string sent =
        "set shutter=" + hex(cli::currentCameraDevice()->cacheSnapshot().shutterSpeed.current);
    EXPECT_THAT(sdkCommands(), ElementsAre(sent, sent));

    // The store is changed behind the model's back. Writing the model's own value of 10 puts 10
    // back, which shows the write rule ran even though the property did not change.
    defaults().setValue("numberOfImages", qint64(99));
    camera->numberOfImages = camera->numberOfImages();
    EXPECT_EQ(defaults().integerForKey("numberOfImages"), 10);

    // Properties without a rule change nothing else.
    const QStringList keys = defaults().keys();
    changes.clear();
    log.clear();
    camera->magnification = 3;
    camera->captureProgress = QStringLiteral("x");
    camera->timerProgress = QStringLiteral("(9)");
    EXPECT_EQ(defaults().keys(), keys);
    EXPECT_THAT(sdkCommands(), IsEmpty());
    // The writes to the three rule-less properties must not announce a change of state, total or
    // message.
    EXPECT_THAT(changes.ofAll({"state", "totalBracketCount", "message"}), IsEmpty());
}

TEST_F(CameraSettingsTest, EachPublishedWriteAnnouncesTheModelChange) {
    startUp();
    int announced = 0;
    // recordContext is the receiver context, so the connection is dropped when that object goes
    // away.
    QObject::connect(camera.get(), &camera::Camera::objectChanged, &recordContext,
                     [&] { ++announced; });
    camera->magnification = 1;
    EXPECT_EQ(announced, 1);
    camera->numberOfImages = 5; // the property, then the total it recomputes
    // The count goes from 1 to 3: the numberOfImages write announces itself once, and the total it
    // recomputes announces once more.
    EXPECT_EQ(announced, 3);
}

TEST_F(CameraSettingsTest, ValueListsComeFromTheCameraWithItsCurrentPositions) {
    startUpAndConnect();
    // The device's exposure map is the reference for the checks: each list and current label in
    // the model must equal the entries the device reports.
    const QVariantMap exposure = cli::currentCameraDevice()->exposureValues();
    const QStringList apertures = exposure.value("aperture_values").toStringList();
    const QStringList isos = exposure.value("iso_values").toStringList();
    const QStringList speeds = exposure.value("shutter_speed_values").toStringList();
    ASSERT_FALSE(speeds.isEmpty());
    EXPECT_EQ(camera->apertureValues(), apertures);
    EXPECT_EQ(camera->isoValues(), isos);
    EXPECT_EQ(camera->ssValues(), speeds);
    EXPECT_EQ(camera->apertureLabel(), exposure.value("aperture_current_value").toString());
    EXPECT_EQ(camera->isoLabel(), exposure.value("iso_current_value").toString());
    EXPECT_EQ(camera->shutterSpeedLabel(),
              exposure.value("shutter_speed_current_value").toString());
    // A position is the index of the current label in its list.
    EXPECT_EQ(camera->aperture(), apertures.indexOf(camera->apertureLabel()));

    // A choice in a picker goes to the camera and shows its text.
    log.clear();
    camera->shutterSpeed = 3;
    EXPECT_EQ(camera->shutterSpeedLabel(), speeds.at(3));
    const cli::PropertyCache cache = cli::currentCameraDevice()->cacheSnapshot();
    // Position 3 is translated to the cache's fourth possible raw value before it is sent.
    EXPECT_THAT(sdkCommands(),
                ElementsAre("set shutter=" + hex(cache.shutterSpeed.possible.at(3))));

    // A position outside the list shows no text; one outside 32 bits is not sent.
    log.clear();
    // Here the position is one past the last entry, so there is no text to show.
    camera->iso = isos.size();
    EXPECT_EQ(camera->isoLabel(), "");
    camera->iso = std::int64_t(1) << 40;
    EXPECT_EQ(camera->isoLabel(), "");
    // Neither of the two out-of-range ISO writes reached the camera.
    EXPECT_THAT(sdkCommands(), IsEmpty()); // the device writes no value it does not list
}

TEST_F(CameraSettingsTest, ACurrentTextMissingFromItsListSelectsTheFirstEntry) {
    // Three shutter speeds, the camera on the second.
    const std::vector<std::uint64_t> speeds = {0x0001000A, 0x0001007D, 0x000100FA};
    // These are the raw values the simulated camera offers for the shutter list, given in the
    // test's own order.
    sim::setPropertyValues(0x103, speeds);
    sim::setPropertyValue(0x103, speeds[1]);
    startUpAndConnect();
    EXPECT_EQ(camera->ssValues().size(), 3);
    EXPECT_EQ(camera->shutterSpeed(), 1);
    EXPECT_EQ(camera->shutterSpeedLabel(), camera->ssValues().at(1));
    // At connection the model sends the camera's current position back to it as a set command.
    EXPECT_THAT(sdkCommands(), Contains("set shutter=" + hex(speeds[1])));

    camera->disconnectCamera();
    // The simulator's pending notifications are drained and Qt's events are pumped, so the model
    // has fully handled the disconnect before the camera's value changes.
    sim::waitForNotifications();
    pump();
    sim::setPropertyValue(0x103, 0x00010FA0); // 1/4000: not in the list
    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    // With the current value absent from the list, the position falls back to 0 rather than
    // keeping 1.
    EXPECT_EQ(camera->shutterSpeed(), 0);
    EXPECT_EQ(camera->shutterSpeedLabel(), camera->ssValues().at(0));
}

TEST_F(CameraSettingsTest, AnEmptyListLeavesItsPositionAndLabelAndSendsNothing) {
    startUpAndConnect();
    // Position 5 is chosen while the list is full, so the test can later show that an empty list
    // leaves it alone.
    camera->shutterSpeed = 5;
    const QString label = camera->shutterSpeedLabel();
    camera->disconnectCamera();
    sim::waitForNotifications();
    pump();
    sim::setPropertyValues(0x103, {});
    // A new scan makes a new device object, whose cache starts empty.
    camera->scanForCameras();
    ASSERT_TRUE(advanceUntil([this] { return !camera->isScanning(); }));
    log.clear();
    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_THAT(camera->ssValues(), IsEmpty());
    EXPECT_EQ(camera->shutterSpeed(), 5);
    EXPECT_EQ(camera->shutterSpeedLabel(), label);
    // rfind with a start of 0 tests whether the command begins with the prefix, so any shutter
    // set, whatever its value, fails the check.
    for (const std::string& command : sdkCommands()) {
        EXPECT_EQ(command.rfind("set shutter=", 0), std::string::npos) << command;
    }
    // Only the shutter list was emptied; the aperture list still comes through at the same
    // connection.
    EXPECT_FALSE(camera->apertureValues().isEmpty());
}

TEST_F(CameraSettingsTest, OnlyContinuousBracketModesAreOffered) {
    sim::setPropertyValues(0x10E, {0x1, 0x10001, 0x40301, 0x50001, 0x40308});
    // Index 4 is stored, and it is one of the two continuous bracket entries in the list set
    // above.
    defaults().setValue("exposureBracketCaptureMode", qint64(4));
    startUpAndConnect();
    EXPECT_EQ(
        camera->stillCaptureModeValues,
        QStringList({"CrDrive_Single", "CrDrive_Continuous_Hi",
                     "CrDrive_Continuous_Bracket_03Ev_3pics", "CrDrive_Single_Bracket_03Ev_3pics",
                     "CrDrive_Continuous_Bracket_07Ev_5pics"}));
    // Each offered mode keeps its index into the full drive list. The single-shot bracket at 3 and
    // the two plain drive modes are left out.
    EXPECT_EQ(camera->bracketCaptureModeValues(),
              QList<camera::BracketMode>({{2, "CrDrive_Continuous_Bracket_03Ev_3pics"},
                                          {4, "CrDrive_Continuous_Bracket_07Ev_5pics"}}));
    EXPECT_EQ(camera->bracketCaptureModeValue(), 4);
}

TEST_F(CameraSettingsTest, TotalsFollowTheCaptureTypeAndTheChosenMode) {
    defaults().setValue("nearIso", qint64(2));
    defaults().setValue("farIso", qint64(5));
    defaults().setValue("exposureBracketCaptureMode", qint64(10)); // 0.3 EV, 9 pictures
    startUp();
    // Until the first connection no bracket mode is listed: no exposure shots.
    camera->captureType = CaptureType::exposure;
    // Before the first connection no mode is listed, so the exposure count is 0. Combined is 10 ×
    // 0, and only focus gives its 10 images.
    EXPECT_EQ(camera->totalBracketCount(), 0);
    camera->captureType = CaptureType::combined;
    EXPECT_EQ(camera->totalBracketCount(), 0);
    camera->captureType = CaptureType::focus;
    EXPECT_EQ(camera->totalBracketCount(), 10);

    camera->connectCamera();
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::connected; }));
    EXPECT_EQ(camera->exposureBracketCount(), 9);
    camera->captureType = CaptureType::exposure;
    EXPECT_EQ(camera->totalBracketCount(), 9);
    camera->captureType = CaptureType::combined;
    // A combined capture multiplies the two: 10 focus images × 9 exposures = 90.
    EXPECT_EQ(camera->totalBracketCount(), 90);
    // The stored span counts nothing; the mode does.
    camera->farIso = 0;
    EXPECT_EQ(camera->totalBracketCount(), 90);
    camera->bracketCaptureModeValue = 11; // 0.5 EV, 3 pictures
    // With the 3-picture mode the total is 10 × 3 = 30.
    EXPECT_EQ(camera->totalBracketCount(), 30);
    camera->numberOfImages = std::numeric_limits<std::int64_t>::max(); // saturates
    // The multiplication max × 3 would overflow, so the total stops at the largest int64 instead.
    EXPECT_EQ(camera->totalBracketCount(), std::numeric_limits<std::int64_t>::max());

    // A program's total is its number of steps: it follows the program
    // chosen and the steps added or removed, also when chosen after the type.
    camera->captureType = CaptureType::program;
    // With no program selected, a program capture counts 0 shots.
    EXPECT_EQ(camera->totalBracketCount(), 0);
    camera->programs->addProgram();
    const std::shared_ptr<camera::Program> program = camera->programs->programs().back();
    program->addStep(1, 1, 1, 1.0);
    program->addStep(2, 2, 2, 1.0);
    camera->programs->selectedProgram = program;
    // The total counts the selected program's steps: two so far.
    EXPECT_EQ(camera->totalBracketCount(), 2);
    program->addStep(3, 3, 3, 1.0);
    EXPECT_EQ(camera->totalBracketCount(), 3);
    camera->programs->addProgram();
    const std::shared_ptr<camera::Program> other = camera->programs->programs().back();
    other->addStep(1, 1, 1, 1.0);
    camera->programs->selectedProgram = other;
    EXPECT_EQ(camera->totalBracketCount(), 1);
    program->addStep(4, 4, 4, 1.0); // no longer the chosen one
    EXPECT_EQ(camera->totalBracketCount(), 1);
    camera->programs->selectedProgram = nullptr;
    // Clearing the selection gives 0 again, as at the start of this section.
    EXPECT_EQ(camera->totalBracketCount(), 0);
    // Another capture type keeps its own total.
    camera->captureType = CaptureType::focus;
    camera->programs->selectedProgram = program;
    program->addStep(5, 5, 5, 1.0);
    // Under focus the program's new step does not count. The total stays the saturated
    // numberOfImages set earlier.
    EXPECT_EQ(camera->totalBracketCount(), camera->numberOfImages());
    camera->captureType = CaptureType::program;
    // Back on program the total is the steps added to it so far: five.
    EXPECT_EQ(camera->totalBracketCount(), 5);
}

// After each connection the Mode picker shows a mode the camera lists, and a
// capture shoots it: a stored mode the camera does not list gives way to its
// first one, which is stored. A camera that lists none keeps the stored mode
// for later and refuses the bracket.
TEST_F(CameraSettingsTest, AStoredBracketModeTheCameraDoesNotListGivesWayToItsFirst) {
    const std::vector<std::uint64_t> someModes = {0x1, 0x10001, 0x40301, 0x50001, 0x40308};
    struct Case {
        const char* name;
        std::optional<qint64> stored;
        std::vector<std::uint64_t> modes; // empty: the camera's own list
        std::int64_t chosen;
        std::int64_t pictures;
    };
    // When nothing is stored, the camera's own list yields mode 8 with 3 pictures. A single-shot
    // bracket, a plain continuous mode, and an index beyond the list all give way to the first
    // continuous bracket, 2. Stored 12 is kept when no bracket mode is listed, and then the total
    // is 0.
    const Case cases[] = {
        {"nothing stored", std::nullopt, {}, 8, 3},
        {"a listed mode", 2, someModes, 2, 3},
        {"another listed mode", 4, someModes, 4, 5},
        {"a single-shot bracket mode", 3, someModes, 2, 3},
        {"a continuous mode", 1, someModes, 2, 3},
        {"beyond the list", 40, someModes, 2, 3},
        {"no bracket mode listed", 12, {0x1, 0x10001, 0x50001}, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store outlives each model, so the key is removed at the start of every pass; a case
        // without a stored mode then really starts without one.
        defaults().removeObject("exposureBracketCaptureMode");
        if (c.stored) {
            defaults().setValue("exposureBracketCaptureMode", *c.stored);
        }
        // The camera's own list first, then others.
        if (!c.modes.empty()) {
            // The simulated list set here stays for later passes, which is why the case using the
            // camera's own list must come first.
            sim::setPropertyValues(0x10E, c.modes);
        }
        startUpAndConnect();
        EXPECT_EQ(camera->bracketCaptureModeValue(), c.chosen);
        EXPECT_EQ(defaults().objectForKey("exposureBracketCaptureMode"),
                  QVariant(qint64(c.chosen)));
        camera->captureType = CaptureType::exposure;
        EXPECT_EQ(camera->totalBracketCount(), c.pictures);

        // The capture shoots the mode shown, or is refused.
        log.clear();
        // The device trace is emptied so the check below only sees the mode line written by this
        // capture.
        deviceTrace.str({});
        camera->startCapture(1, 1, false, 0.1);
        // A refused capture is turned down inside startCapture: the model is not busy right after
        // the call, and nothing was sent.
        if (c.pictures == 0) {
            EXPECT_FALSE(camera->isBusyCapturing());
            EXPECT_EQ(camera->captureProgress().toStdString(),
                      "Cannot capture: the bracket mode is not in the camera's list.");
            EXPECT_THAT(sdkCommands(), IsEmpty());
        } else {
            ASSERT_TRUE(advanceUntil([this] { return !camera->isBusyCapturing(); }));
            EXPECT_EQ(camera->captureProgress().toStdString(), "Capture completed.");
            EXPECT_THAT(deviceTrace.str(),
                        testing::HasSubstr("Capture Mode index" + std::to_string(c.chosen) + "\n"));
        }
        camera->disconnectCamera();
        // The test waits until the camera is available again before destroying the model, so the
        // next pass connects from a settled state.
        ASSERT_TRUE(advanceUntil([this] { return camera->state() == CameraState::available; }));
        destroyCamera();
    }
}

TEST_F(CameraSettingsTest, TheMagnifierMovesKeepingItsLevel) {
    startUpAndConnect();
    log.clear();
    camera->moveMagnifier(std::int64_t(1) << 31, 0); // refused: outside 32 bits
    camera->moveMagnifier(5, -3);
    advance(0.1);
    const std::vector<std::string> commands = sdkCommands();
    // A single command shows that the move outside 32 bits sent nothing, while the valid move was
    // sent once.
    ASSERT_EQ(commands.size(), 1u);
    // Ratio kept (0), x 320 - 5, y 240 + 3.
    EXPECT_EQ(commands[0], "set magnifier=" + hex(std::uint64_t(315) << 16 | 243));
}

TEST(CameraTypesTest, EnumerationsComeFromTheirIntegersOnly) {
    using camera::cameraStateFromRawValue;
    using camera::captureStateFromRawValue;
    using camera::captureTypeFromRawValue;
    // Each conversion accepts only the integers of its enumerators. The value one past the last
    // and negative values give nullopt rather than a cast.
    EXPECT_EQ(captureTypeFromRawValue(3), CaptureType::program);
    EXPECT_EQ(captureTypeFromRawValue(4), std::nullopt);
    EXPECT_EQ(captureTypeFromRawValue(-1), std::nullopt);
    EXPECT_EQ(cameraStateFromRawValue(8), CameraState::disconnecting);
    EXPECT_EQ(cameraStateFromRawValue(9), std::nullopt);
    EXPECT_EQ(captureStateFromRawValue(3), camera::CaptureState::unavailable);
    EXPECT_EQ(captureStateFromRawValue(4), std::nullopt);
    // CaptureType hashes as its integer, and combined is 2, so it hashes like qint64(2) with the
    // same seed.
    EXPECT_EQ(camera::qHash(CaptureType::combined, 0), ::qHash(qint64(2), 0));
}

} // namespace
