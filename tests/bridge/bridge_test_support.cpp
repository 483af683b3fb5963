/*
 * Shared fixture and helpers for the bridge tests. SetUp resets the bridge and the simulated SDK,
 * gives the simulator instant timings and the test clock as its time source, and installs the
 * observers before it creates the proxy. Journal entries pass through describe(), which filters
 * and rewrites them according to the sdkEvents mode, into the same EventLog that RecordingDelegate
 * fills with one text line per delegate call, so tests compare a single ordered list. Log records
 * go to a separate list of lines, and TearDown runs the clock dry before it removes the observers
 * and resets both sides.
 */
#include "bridge_test_support.h"

#include <QImage>

#include <cstdio>
#include <map>
#include <regex>

namespace sim = SCRSDK::sim;

namespace bridge_test {

namespace {

// Short names for the property codes in "set" events; a code that is not listed keeps its hex
// text.
const std::map<unsigned long long, std::string>& propertyNames() {
    static const std::map<unsigned long long, std::string> names = {
        {0x100, "fNumber"},   {0x103, "shutter"},         {0x104, "iso"},
        {0x10E, "driveMode"}, {0x11A, "positionKey"},     {0x11D, "magnifier"},
        {0x11F, "nearFar"},   {0x508, "liveViewQuality"}, {0x706, "liveViewStatus"},
    };
    return names;
}

// The journal entry as the event list shows it, or empty to leave it out.
std::string describe(const sim::JournalEntry& entry, SdkEvents mode) {
    if (mode == SdkEvents::None || entry.onLibraryThread) {
        return {};
    }
    if (entry.call == "SendCommand") {
        // Only command 0 with a parameter of 0 or 1 is a shutter event, and any other command
        // falls through to its raw text.
        static const std::regex shutter(R"(^command=0 param=([01])$)");
        std::smatch m;
        if (std::regex_search(entry.args, m, shutter)) {
            return m[1] == "1" ? "press" : "release";
        }
        return entry.call + " " + entry.args;
    }
    if (entry.call == "SetDeviceProperty") {
        static const std::regex property(R"(code=(0x[0-9a-fA-F]+) value=(0x[0-9a-fA-F]+))");
        std::smatch m;
        if (std::regex_search(entry.args, m, property)) {
            // Parsing the code as a number lets upper-case and lower-case hex find the same name.
            const unsigned long long code = std::stoull(m[1].str(), nullptr, 16);
            const auto name = propertyNames().find(code);
            return "set " + (name != propertyNames().end() ? name->second : m[1].str()) + "=" +
                   m[2].str();
        }
        return entry.call + " " + entry.args;
    }
    if (mode == SdkEvents::Commands) {
        static const std::vector<std::string> kept = {"Init", "Release", "EnumCameraObjects",
                                                      "Connect", "Disconnect"};
        if (std::find(kept.begin(), kept.end(), entry.call) == kept.end()) {
            return {};
        }
    }
    return entry.call;
}

} // namespace

// ---------------------------------------------------------------------------

void EventLog::add(const std::string& event) {
    // The hook is copied under the lock and called after the lock is released, so a hook may read
    // the log or cause further events without deadlocking, and a setHook() call on another thread
    // cannot change the hook in the middle of a call.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        hook = hook_;
    }
    if (hook) {
        hook(event);
    }
}

// Returns a copy, so callers can iterate over it while other threads keep adding events.
std::vector<std::string> EventLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void EventLog::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

int EventLog::count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return int(std::count(events_.begin(), events_.end(), event));
}

int EventLog::countStarting(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return int(std::count_if(events_.begin(), events_.end(),
                             [&](const std::string& event) { return event.starts_with(prefix); }));
}

void EventLog::setHook(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// Uses QString's default number format, so 0.5 reads "0.5" and 1.0 reads "1".
std::string seconds(double value) {
    return QString::number(value).toStdString();
}

// Builds and starts a bridge outside the fixture. Each ASSERT returns from this function on
// failure and leaves proxy or device only as far as it got, so the caller must check for a fatal
// failure before using them.
void startBridgeOnTheRealClock(std::shared_ptr<cli::SDKDelegate> delegate, std::ostream& trace,
                               std::shared_ptr<cli::SDKProxy>& proxy, cli::CameraDevice*& device,
                               platform::Clock& clock) {
    proxy = cli::SDKProxy::create(clock);
    proxy->setDelegate(std::move(delegate));
    ASSERT_TRUE(proxy->initialiseSDK().has_value());
    ASSERT_FALSE(proxy->enumerateCameras().has_value());
    device = cli::currentCameraDevice();
    ASSERT_NE(device, nullptr);
    device->setOutput(trace);
}

// ---------------------------------------------------------------------------

void RecordingDelegate::setCamera(std::optional<QString> camera) {
    log_.add("camera " + (camera ? camera->toStdString() : std::string("<none>")));
}

void RecordingDelegate::setMessage(const QString& message) {
    log_.add("message " + message.toStdString());
}

void RecordingDelegate::onConnect(const QString& message, bool result) {
    log_.add("connect " + message.toStdString() + (result ? " true" : " false"));
}

void RecordingDelegate::onDisconnect(const QString& message, bool result) {
    log_.add("disconnect " + message.toStdString() + (result ? " true" : " false"));
}

// Null images are counted and logged apart from real frames, as "frame none".
void RecordingDelegate::onLiveViewImageChanged(const QImage& image) {
    if (image.isNull()) {
        ++nullFrames;
        log_.add("frame none");
    } else {
        ++frames;
        log_.add("frame");
    }
}

void RecordingDelegate::onCaptureProgress(std::int32_t progress) {
    log_.add("progress " + std::to_string(progress));
}

void RecordingDelegate::onTimerProgress(std::int32_t secondsLeft) {
    log_.add("timer " + std::to_string(secondsLeft));
}

void RecordingDelegate::onCaptureCompleted() {
    log_.add("completed");
}

void RecordingDelegate::onCaptureCancelled() {
    log_.add("cancelled");
}

void RecordingDelegate::onCaptureLost() {
    log_.add("capture lost");
}

// The base counts always appear, while each rarer kind is added only when it is above zero and the
// not-stored reason only when it is non-empty.
void RecordingDelegate::onShotsNotTaken(const cli::ShotsNotTaken& shots) {
    std::string text = "not taken " + std::to_string(shots.count()) + " of " +
                       std::to_string(shots.shots) + ": busy " + std::to_string(shots.busy) +
                       ", refused " + std::to_string(shots.refused) + ", not set " +
                       std::to_string(shots.notSet) + ", not stored " +
                       std::to_string(shots.notStored);
    if (shots.notShot > 0) {
        text += ", not shot " + std::to_string(shots.notShot);
    }
    if (shots.notSent > 0) {
        text += ", not sent " + std::to_string(shots.notSent);
    }
    if (shots.lostBeforeSent > 0) {
        text += ", lost before sent " + std::to_string(shots.lostBeforeSent);
    }
    if (shots.focusRefused > 0) {
        text += ", focus refused " + std::to_string(shots.focusRefused);
    }
    if (shots.stopped > 0) {
        text += ", stopped " + std::to_string(shots.stopped);
    }
    if (!shots.notStoredReason.isEmpty()) {
        text += " (" + shots.notStoredReason.toStdString() + ")";
    }
    log_.add(text);
}

void RecordingDelegate::onConnectionLost(const QString& message) {
    log_.add("lost " + message.toStdString());
}

// ---------------------------------------------------------------------------

void BridgeTest::SetUp() {
    // The bridge's globals and the simulator are both reset before anything else, so no state from
    // an earlier test reaches this one.
    cli::resetBridgeStateForTesting();
    sim::reset();
    // An instant camera, so that the lists of calls, pauses and reports
    // depend on the bridge alone; the tests of the realistic camera set its
    // timings back.
    sim::setTimings(sim::Timings::instant());
    ASSERT_TRUE(pictures_.isValid());
    sim::setCaptureFolderOverride(pictures_.path().toStdString());
    // The simulator reads its time from the test clock, so the camera's latencies pass in virtual
    // time.
    sim::setTimeSource([this] { return clock.now(); });
    sim::setJournalObserver([this](const sim::JournalEntry& entry) {
        const std::string text = describe(entry, sdkEvents.load());
        if (!text.empty()) {
            log.add(text);
        }
    });
    // Every pause begins with the camera caught up to the moment and its
    // notifications delivered (pictures reported, properties refreshed), as
    // a camera that keeps up would have it: what the bridge reads after the
    // pause does not depend on how fast the library's threads ran.
    clock.setSleepObserver([this](double, double length) {
        sim::waitForNotifications();
        log.add("sleep " + seconds(length));
    });
    // The previous sink is kept here and put back in TearDown.
    previousSink_ = platform::logging::setSink([this](const platform::logging::Record& record) {
        std::lock_guard lock(linesMutex_);
        lines_.append(record.message);
    });
    // The delegate writes to the same log as the journal observer, so SDK calls and reports
    // interleave in one list.
    delegate = std::make_shared<RecordingDelegate>(log);
    proxy = cli::SDKProxy::create(clock);
    proxy->setDelegate(delegate);
}

void BridgeTest::TearDown() {
    // End every live-view loop and sequence still running.
    log.setHook(nullptr);
    proxy->endBackgroundWork(0);
    clock.runUntilIdle();
    sim::setJournalObserver(nullptr);
    clock.setSleepObserver(nullptr);
    cli::resetBridgeStateForTesting();
    sim::reset();
    platform::logging::setSink(previousSink_);
}

void BridgeTest::startSdkAndEnumerate() {
    ASSERT_TRUE(proxy->initialiseSDK().has_value());
    ASSERT_FALSE(proxy->enumerateCameras().has_value());
    ASSERT_NE(cli::currentCameraDevice(), nullptr);
}

// Connects through the device rather than the proxy, so there is no delegate report and no
// live-view loop, only the connection and the loaded property cache that the value-list tests
// read.
void BridgeTest::connectDeviceQuietly() {
    startSdkAndEnumerate();
    cli::CameraDevice* device = cli::currentCameraDevice();
    ASSERT_TRUE(device->connect(0));
    sim::waitForNotifications();
    ASSERT_TRUE(device->isConnected());
    device->loadProperties();
    sim::waitForNotifications();
}

QStringList BridgeTest::logLines() const {
    std::lock_guard lock(linesMutex_);
    return lines_;
}

// Counts only the calls made outside the library's threads, as the event list would show them.
int BridgeTest::sdkCallCount(const std::string& call) const {
    int count = 0;
    for (const sim::JournalEntry& entry : sim::journal()) {
        if (!entry.onLibraryThread && entry.call == call) {
            ++count;
        }
    }
    return count;
}

// Moves the clock in steps of at most 0.01 s and waits for the camera's notifications before each
// step, so reports are handled no later than one step after they are due; advance(0.025) runs to
// +0.01, +0.02 and +0.025. betweenSteps() runs before the first step, after each step and at the
// end.
void BridgeTest::advance(double seconds) {
    constexpr double step = 0.01;
    const double end = clock.now() + seconds;
    betweenSteps();
    while (clock.now() < end) {
        sim::waitForNotifications();
        clock.runUntil(std::min(end, clock.now() + step));
        betweenSteps();
    }
    sim::waitForNotifications();
    betweenSteps();
}

} // namespace bridge_test
