// The device's capture commands: the shutter, pauses and holds, bursts in
// the bracket drive modes, bulb exposures, exposure and focus writes, and
// the waits on the camera (its shooting status, values in force, pictures).
#include "device/CameraDevice.h"

#include "device/PropertyText.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace cli {

namespace {

// Drives the camera's shutter and settings through the SDK, and waits on the camera by polling it.
// Most waits go through waitWhileShooting or settle. Each round, these read a property from the
// camera again, test a condition and sleep on the device clock. They stop when the condition ends,
// a time cap passes, or a stop test or clock interruption fires. Every press goes through
// pressShutter. It retries while the camera answers busy and stores the shutter time in force in
// lastExposure_, which later waits use to size their margins. Picture reports arrive through
// pictureReported and are counted past a baseline that beginPictureCount sets under
// picturesMutex_. Bracket captures set a drive mode, wait until the camera shows it, press, hold
// until the burst ends, then write the drive mode back.
constexpr double kCapturePause = 0.035;
// Before the press of an in-camera bracket, and after its release.
constexpr double kBracketPause = 1.0;

// Seconds of a shutter-speed value (numerator in the upper 16 bits,
// denominator in the lower ones); 0 for Bulb.
double shutterSeconds(std::uint32_t value) {
    // For example, 0x0001000A splits into numerator 1 and denominator 10, giving 0.1 seconds.
    const std::uint32_t denominator = value & 0xFFFF;
    return denominator == 0 ? 0.0 : double(value >> 16) / double(denominator);
}

// Pictures one press takes in a drive mode: the count of a continuous
// bracket ("CrDrive_Continuous_Bracket_03Ev_5pics"), otherwise 1.
std::int32_t picturesOfMode(std::uint32_t mode) {
    static constexpr std::string_view prefix = "CrDrive_Continuous_Bracket_";
    static constexpr std::string_view suffix = "pics";
    const std::string name = formatStillCaptureMode(mode);
    const std::string_view text(name);
    if (!text.starts_with(prefix) || !text.ends_with(suffix)) {
        return 1;
    }
    const std::string_view head = text.substr(0, text.size() - suffix.size());
    // The prefix holds underscores, so find_last_of always finds one. For "..._03Ev_5pics", the
    // head ends "_03Ev_5" and the count is "5".
    const std::string_view count = head.substr(head.find_last_of('_') + 1);
    std::int32_t pictures = 1;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), pictures);
    // The count falls back to 1 when it is not all digits, is zero or negative, or overflows
    // std::int32_t.
    return error == std::errc() && end == count.data() + count.size() && pictures > 0 ? pictures
                                                                                      : 1;
}

// A negative index or one past the list gives nullopt. Nothing is locked here, so a caller reading
// propertyCache directly holds cacheMutex_ around this.
template <typename T> std::optional<T> valueAt(const CachedProperty<T>& entry, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= entry.possible.size()) {
        return std::nullopt;
    }
    return entry.possible[static_cast<std::size_t>(index)];
}

} // namespace

bool CameraDevice::stopped(const StopTest& stop, const platform::Clock& clock) {
    // An empty stop test never stops; only the clock's interruption counts then.
    return clock.isInterrupted() || (stop && stop());
}

// Bulb entries count as 0 seconds, so the result is the larger of the last press's exposure and
// the longest timed speed the camera lists. If 30/1 is listed, it is at least 30.
double CameraDevice::longestExposure() const {
    double longest = lastExposure_.load();
    std::lock_guard lock(cacheMutex_);
    for (const std::uint32_t value : propertyCache.shutterSpeed.possible) {
        longest = std::max(longest, shutterSeconds(value));
    }
    return longest;
}

// floor is the least time the loop keeps polling. Each round reads the shooting status before
// calling more(), so more() can act on that fresh status, as waitForExposureEnd does. When more()
// presses, as in pressShutter, each press follows a status read.
double CameraDevice::waitWhileShooting(const std::function<bool()>& more, double floor, double poll,
                                       bool whileBusy, const StopTest& stop) {
    platform::Clock& clock = *clock_.load();
    const double start = clock.now();
    // However long the camera says it works, not beyond its longest
    // shutter time and the margin after it.
    const double cap = start + std::max(floor, longestExposure() + busyMargin);
    double end = start + floor;
    for (;;) {
        const ShootingStatus status = readShootingStatus();
        // A false answer ends the wait at once, even inside the floor. A successful press
        // therefore returns without waiting any longer.
        if (!more()) {
            break;
        }
        const double now = clock.now();
        if (status == ShootingStatus::exposing || (whileBusy && status == ShootingStatus::busy)) {
            // While the camera reports exposing (or busy, when whileBusy), the end moves to
            // busyMargin past now, but never beyond cap.
            end = std::max(end, std::min(cap, now + busyMargin));
        }
        // With a floor of 0 and no exposing status, this ends the wait after the first round.
        if (now >= end || stopped(stop, clock)) {
            break;
        }
        clock.sleep(poll);
        if (stopped(stop, clock)) {
            break;
        }
    }
    // The time returned includes every status read and sleep.
    return clock.now() - start;
}

ShotOutcome CameraDevice::pressShutter(const StopTest& stop, double& waited) {
    // The outcome stays busy if the floor and any extension run out while the camera keeps
    // answering busy.
    ShotOutcome outcome = ShotOutcome::busy;
    // Presses; true when the camera answered busy.
    const auto pressedBusy = [&] {
        const SCRSDK::CrError result = SCRSDK::SendCommand(deviceHandle.load(), 0, 1);
        if (result == 0) {
            // The speed comes from the cache, not from the camera. A Bulb setting records 0.
            const std::uint32_t shutter = cachedEntry(&PropertyCache::shutterSpeed).current;
            lastExposure_ = shutterSeconds(shutter);
            outcome = ShotOutcome::taken;
            return false;
        }
        // Any other error ends the retries with refused. Only the busy answer is tried again.
        if (result != SCRSDK::CrError_Adaptor_DeviceBusy) {
            outcome = ShotOutcome::refused;
            return false;
        }
        return true;
    };
    // The exposure the camera may still be busy with, and its picture.
    waited =
        waitWhileShooting(pressedBusy, lastExposure_.load() + busyMargin, busyPoll, false, stop);
    // A busy outcome becomes stopped only when the stop test or interruption fired. Otherwise it
    // is returned as busy.
    if (outcome == ShotOutcome::busy && stopped(stop, *clock_.load())) {
        outcome = ShotOutcome::stopped;
    }
    return outcome;
}

void CameraDevice::releaseShutter() {
    SCRSDK::SendCommand(deviceHandle.load(), 0, 0);
}

// With a wake object, the sleep reports itself whether it ran its full length. Without one, the
// clock's interruption flag decides.
double CameraDevice::pause(double seconds, platform::SleepInterruption* wake) {
    platform::Clock& clock = *clock_.load();
    const double start = clock.now();
    bool whole = true;
    if (wake) {
        whole = clock.interruptibleSleep(seconds, *wake);
    } else {
        clock.sleep(seconds);
        whole = !clock.isInterrupted();
    }
    const double asked = platform::Clock::pauseLength(seconds);
    // As asked, however late the wake-up; as long as it lasted when it was ended early.
    return whole ? asked : std::min(clock.now() - start, asked);
}

// The callback, the hold and the release happen only after a taken press. A press that is refused,
// busy or stopped returns with just its waited time.
ShotResult CameraDevice::pressAndHold(double seconds, const StopTest& stop,
                                      platform::SleepInterruption* wake,
                                      const std::function<void()>& pressed) {
    ShotResult shot;
    shot.outcome = pressShutter(stop, shot.waited);
    if (shot.outcome != ShotOutcome::taken) {
        return shot;
    }
    if (pressed) {
        pressed();
    }
    // A zero or negative hold skips the pause, so the release follows the press at once.
    if (seconds > 0) {
        shot.paused = pause(seconds, wake);
    }
    // A camera that dropped the connection has nothing to release.
    if (isConnected()) {
        releaseShutter();
    }
    return shot;
}

// Only these four codes have a value here. Any other code gives nullopt and never equals a written
// value, so waitForValues would poll until settleLimit and report notSet.
std::optional<std::uint64_t> CameraDevice::cachedSettingValue(DevicePropertyCode code) const {
    std::lock_guard lock(cacheMutex_);
    switch (code) {
    case DevicePropertyCode::fNumber:
        return propertyCache.fNumber.current;
    case DevicePropertyCode::isoSensitivity:
        return propertyCache.isoSensitivity.current;
    case DevicePropertyCode::shutterSpeed:
        return propertyCache.shutterSpeed.current;
    case DevicePropertyCode::stillCaptureMode:
        return propertyCache.stillCaptureMode.current;
    default:
        return std::nullopt;
    }
}

// Each round reloads the listed codes before testing. A condition met on the first load returns
// with only the load time waited. The outcome is left as ShotResult's default when inForce holds.
ShotResult CameraDevice::settle(const std::vector<std::uint32_t>& codes,
                                const std::function<bool()>& inForce, const StopTest& stop) {
    ShotResult shot;
    platform::Clock& clock = *clock_.load();
    const double start = clock.now();
    for (;;) {
        loadProperties(static_cast<std::uint32_t>(codes.size()), codes.data());
        if (inForce()) {
            break;
        }
        // The limit is checked before the stop test, so a run that both times out and is stopped
        // reports notSet.
        if (clock.now() - start >= settleLimit) {
            shot.outcome = ShotOutcome::notSet;
            break;
        }
        if (stopped(stop, clock)) {
            shot.outcome = ShotOutcome::stopped;
            break;
        }
        clock.sleep(settlePoll);
    }
    shot.waited = clock.now() - start;
    return shot;
}

ShotResult
CameraDevice::waitForValues(std::initializer_list<std::pair<DevicePropertyCode, ValueWrite>> writes,
                            const StopTest& stop) {
    ShotResult shot;
    std::vector<std::uint32_t> codes;
    for (const auto& [code, write] : writes) {
        // Writes with no value were never sent and are left out of both the reload and the test.
        if (!write.value) {
            continue;
        }
        if (write.result != 0) {
            shot.outcome = ShotOutcome::notSet; // the camera keeps its value
            return shot;
        }
        codes.push_back(static_cast<std::uint32_t>(code));
    }
    // If nothing was written, there is nothing to wait for: the default result returns without
    // loading any property.
    if (codes.empty()) {
        return shot;
    }
    return settle(
        codes,
        [this, &writes] {
            // Every written value must match its cached current value in the same round. A value
            // the camera changes again later would restart the match.
            return std::all_of(writes.begin(), writes.end(), [this](const auto& w) {
                return !w.second.value || cachedSettingValue(w.first) == w.second.value;
            });
        },
        stop);
}

std::optional<std::int32_t> CameraDevice::readFocusPosition() {
    const auto code = static_cast<std::uint32_t>(DevicePropertyCode::focusPosition);
    // Unknown unless the camera answers now.
    focusPosition_ = kNoFocusPosition;
    loadProperties(1, &code);
    const std::int64_t position = focusPosition_.load();
    return position == kNoFocusPosition ? std::nullopt
                                        : std::optional<std::int32_t>(std::int32_t(position));
}

ShotResult CameraDevice::waitForFocus(std::int64_t position, const StopTest& stop) {
    return settle(
        {static_cast<std::uint32_t>(DevicePropertyCode::focusPosition)},
        [this, position] { return focusPosition_.load() == position; }, stop);
}

void CameraDevice::pictureReported(bool stored) {
    std::lock_guard lock(picturesMutex_);
    // Reports come in the order of the presses.
    if (++picturesSeen_ <= countFrom_) {
        return;
    }
    ++(stored ? counted_.received : counted_.notStored);
}

void CameraDevice::expectPictures(std::uint64_t count) {
    std::lock_guard lock(picturesMutex_);
    // Expectations add up across calls. beginPictureCount is the only place that lowers them.
    picturesExpected_ += count;
}

void CameraDevice::beginPictureCount() {
    // A camera that has written every picture sends no more of them.
    const ShootingStatus status = readShootingStatus();
    // An unknown status is treated like ready, so a camera that does not answer drops any
    // outstanding expectation.
    const bool ready = status == ShootingStatus::ready || status == ShootingStatus::unknown;
    std::lock_guard lock(picturesMutex_);
    if (ready) {
        picturesExpected_ = picturesSeen_;
    }
    // With 5 seen and 8 expected while busy, the baseline is 8, so the next three reports, owed to
    // earlier presses, are skipped. If ready, the baseline is 5.
    countFrom_ = std::max(picturesSeen_, picturesExpected_);
    counted_ = {};
}

std::uint64_t CameraDevice::picturesBefore() const {
    std::lock_guard lock(picturesMutex_);
    // Pictures still expected count as already seen, so a burst's target lies beyond the pictures
    // owed to earlier presses.
    return std::max(picturesSeen_, picturesExpected_);
}

PictureCount CameraDevice::picturesCounted() const {
    std::lock_guard lock(picturesMutex_);
    return counted_;
}

double CameraDevice::waitForPictures(std::uint64_t count, const StopTest& stop) {
    // The busy status also extends the wait here, so a camera still writing pictures is waited on
    // up to the cap.
    return waitWhileShooting([&] { return picturesCounted().total() < count; },
                             lastExposure_.load() + busyMargin, busyPoll, true, stop);
}

ShootingStatus CameraDevice::readShootingStatus() {
    const auto code = static_cast<std::uint32_t>(DevicePropertyCode::shootingStatus);
    // Unknown unless the camera answers now: an earlier answer may be long out of date.
    shootingStatus_ = std::int32_t(ShootingStatus::unknown);
    loadProperties(1, &code);
    return shootingStatus();
}

double CameraDevice::waitForExposureEnd(const StopTest& stop) {
    // With a floor of 0, a first read that is not exposing returns at once.
    return waitWhileShooting([this] { return shootingStatus() == ShootingStatus::exposing; }, 0,
                             exposurePoll, false, stop);
}

std::int32_t CameraDevice::picturesPerPress(std::int32_t modeIndex) const {
    const CachedProperty<std::uint32_t> mode = cachedEntry(&PropertyCache::stillCaptureMode);
    // A negative index means the mode currently set. An index past the list gives 1 picture.
    if (modeIndex < 0) {
        return picturesOfMode(mode.current);
    }
    const std::optional<std::uint32_t> value = valueAt(mode, modeIndex);
    return value ? picturesOfMode(*value) : 1;
}

template <typename T>
ValueWrite CameraDevice::writeListValue(CachedProperty<T> PropertyCache::*entry,
                                        DevicePropertyCode code, SCRSDK::CrDataType type,
                                        std::int32_t index) {
    ValueWrite write;
    // An index outside the cached list leaves the value empty and sends no write. waitForValues
    // then skips it, and selectStillCaptureMode's callers read that as not set.
    if (const std::optional<T> value = valueAt(cachedEntry(entry), index)) {
        write.value = *value;
        write.result = writeValue(code, *value, type);
    }
    return write;
}

ValueWrite CameraDevice::setApertureIndex(std::int32_t index) {
    return writeListValue(&PropertyCache::fNumber, DevicePropertyCode::fNumber,
                          SCRSDK::CrDataType_Int16, index);
}

ValueWrite CameraDevice::setIsoIndex(std::int32_t index) {
    return writeListValue(&PropertyCache::isoSensitivity, DevicePropertyCode::isoSensitivity,
                          SCRSDK::CrDataType_Int32, index);
}

ValueWrite CameraDevice::setShutterSpeedIndex(std::int32_t index) {
    return writeListValue(&PropertyCache::shutterSpeed, DevicePropertyCode::shutterSpeed,
                          SCRSDK::CrDataType_Int32, index);
}

SCRSDK::CrError CameraDevice::stepFocus(std::int32_t step) {
    return writeValue(DevicePropertyCode::nearFar,
                      static_cast<std::uint64_t>(static_cast<std::int64_t>(step)),
                      SCRSDK::CrDataType_Int32);
}

ShotResult CameraDevice::captureImage(const StopTest& stop, platform::SleepInterruption* wake) {
    // The shutter is held for kCapturePause, 0.035 seconds, between press and release.
    return pressAndHold(kCapturePause, stop, wake);
}

ShotResult CameraDevice::captureBulb(std::int32_t seconds, const StopTest& stop,
                                     platform::SleepInterruption* wake,
                                     const std::function<void()>& pressed) {
    ValueWrite bulb;
    bulb.value = 0;
    // Writing 0 selects Bulb, and the press waits until the cache shows 0. A failed write makes
    // waitForValues return notSet at once.
    bulb.result = writeValue(DevicePropertyCode::shutterSpeed, 0, SCRSDK::CrDataType_Int32);
    const ShotResult settled = waitForValues({{DevicePropertyCode::shutterSpeed, bulb}}, stop);
    if (settled.outcome != ShotOutcome::taken) {
        return settled;
    }
    // An exposure that would end as soon as it began is not started.
    if (stopped(stop, *clock_.load())) {
        ShotResult shot = settled;
        shot.outcome = ShotOutcome::stopped;
        return shot;
    }
    // The hold lasts the requested seconds. The reported wait adds the settling time to the
    // press's retries.
    ShotResult shot = pressAndHold(seconds, stop, wake, pressed);
    shot.waited += settled.waited;
    return shot;
}

ShotResult CameraDevice::captureLongPress(std::int32_t pictures, const StopTest& stop,
                                          platform::SleepInterruption* wake) {
    ShotResult shot;
    const std::uint64_t before = picturesBefore();
    shot.outcome = pressShutter(stop, shot.waited);
    if (shot.outcome != ShotOutcome::taken) {
        return shot;
    }
    // With 10 pictures already accounted for and a burst of 5, the target is 15. A count of zero
    // or less still expects one picture.
    shot.paused = holdBurst(pictures, before + std::uint64_t(std::max(pictures, 1)), wake);
    // A camera that dropped the connection has nothing to release.
    if (isConnected()) {
        releaseShutter();
    }
    return shot;
}

// Holds the pressed shutter until the burst ends. A ready status ends it. An unknown status ends
// it only once picture reports reach the target. Busy or exposing keeps polling until the limit or
// a wake-up.
double CameraDevice::holdBurst(std::int32_t pictures, std::uint64_t target,
                               platform::SleepInterruption* wake) {
    platform::Clock& clock = *clock_.load();
    const double start = clock.now();
    // The burst's own length, and the margin after it.
    const double limit =
        start + double(std::max(pictures, 1)) * (lastExposure_.load() + burstInterval) + busyMargin;
    const auto woken = [&] { return clock.isInterrupted() || (wake && wake->isRaised()); };
    for (;;) {
        const ShootingStatus status = readShootingStatus();
        if (status == ShootingStatus::ready) {
            break;
        }
        if (status == ShootingStatus::unknown) {
            std::lock_guard lock(picturesMutex_);
            if (picturesSeen_ >= target) {
                break;
            }
        }
        if (clock.now() >= limit || woken()) {
            break;
        }
        // Polling through pause lets a raised wake object cut the hold short.
        pause(exposurePoll, wake);
        if (woken()) {
            break;
        }
    }
    return clock.now() - start;
}

bool CameraDevice::selectPriorityKey() {
    // The value written and its meaning are the camera's. A failure stops every caller that
    // changes the drive mode before it writes.
    if (writeValue(DevicePropertyCode::positionKeySetting, 2, SCRSDK::CrDataType_Int32) != 0) {
        print("Priority Key setting FAILED\n");
        return false;
    }
    print("Priority Key setting SUCCESS\n");
    return true;
}

// An empty result means either the priority key failed or the index is outside the cached modes.
// Only a present value with a result of 0 means the mode was accepted.
ValueWrite CameraDevice::selectStillCaptureMode(std::int32_t modeIndex) {
    ValueWrite write;
    if (!selectPriorityKey()) {
        return write;
    }
    std::optional<std::uint32_t> mode;
    {
        std::lock_guard lock(cacheMutex_);
        mode = valueAt(propertyCache.stillCaptureMode, modeIndex);
    }
    if (!mode) {
        return write;
    }
    print("Capture Mode index" + std::to_string(modeIndex) + "\n");
    write.value = *mode;
    write.result =
        writeValue(DevicePropertyCode::stillCaptureMode, *mode, SCRSDK::CrDataType_Int32);
    print(write.result != 0 ? "Still Capture Mode setting FAILED\n"
                            : "Still Capture Mode setting SUCCESS\n");
    return write;
}

ShotResult CameraDevice::captureBracket(std::int32_t modeIndex, const StopTest& stop,
                                        platform::SleepInterruption* wake) {
    print("Capture image...\nBracketed Shooting\n");
    // Properties are reloaded first so the index and the picture count resolve against the
    // camera's current list of modes.
    loadProperties();
    ShotResult shot;
    shot.pictures = picturesPerPress(modeIndex);
    const ValueWrite mode = selectStillCaptureMode(modeIndex);
    // If the mode write fails, the capture returns before any pause, and the drive mode is not
    // written back.
    if (!mode.value || mode.result != 0) {
        shot.outcome = ShotOutcome::notSet;
        return shot;
    }
    platform::Clock& clock = *clock_.load();
    // This pause runs before the check for a wake-up, so the first pause happens even on the way
    // to stopped.
    shot.paused = pause(kBracketPause, wake);
    // A clock whose pauses were ended for good means the program is closing:
    // no new burst starts, but the drive mode is still set back.
    if (!clock.isInterrupted() && !(wake && wake->isRaised())) {
        // Pressed in any other mode, the camera would shoot one picture.
        const ShotResult settled =
            waitForValues({{DevicePropertyCode::stillCaptureMode, mode}}, stop);
        shot.waited = settled.waited;
        shot.outcome = settled.outcome;
        if (shot.outcome == ShotOutcome::taken) {
            print("Shutter down\n");
            double waited = 0;
            const std::uint64_t before = picturesBefore();
            shot.outcome = pressShutter(stop, waited);
            shot.waited += waited;
            if (shot.outcome == ShotOutcome::taken) {
                // The target counts pictures owed to earlier presses plus this burst, so stale
                // reports do not end the hold early.
                shot.paused +=
                    holdBurst(shot.pictures, before + std::uint64_t(shot.pictures), wake);
                print("Shutter up\n");
                if (isConnected()) {
                    releaseShutter();
                }
            }
        }
    } else {
        shot.outcome = ShotOutcome::stopped;
    }
    // This second pause and the write-back run on every path past a successful mode write,
    // including stopped and refused presses.
    shot.paused += pause(kBracketPause, wake);
    // The result of the write-back is only printed. The shot keeps the outcome of the press.
    if (writeValue(DevicePropertyCode::stillCaptureMode, 1, SCRSDK::CrDataType_Int32) != 0) {
        print("Still Capture Mode setting FAILED\n");
    } else {
        print("Still Capture Mode setting SUCCESS\n");
    }
    return shot;
}

ValueWrite CameraDevice::setStillCaptureMode(std::int32_t modeIndex) {
    print("Set capture mode...\n");
    // The reload lets the index resolve against the camera's current list rather than an older
    // one.
    loadProperties();
    return selectStillCaptureMode(modeIndex);
}

void CameraDevice::resetStillCaptureMode() {
    // Without the priority key, nothing is written, and the failure is only printed by
    // selectPriorityKey.
    if (!selectPriorityKey()) {
        return;
    }
    if (writeValue(DevicePropertyCode::stillCaptureMode, 1, SCRSDK::CrDataType_Int32) != 0) {
        print("Still Capture Mode setting FAILED\n");
    } else {
        print("Still Capture Mode setting SUCCESS\n");
    }
}

} // namespace cli
