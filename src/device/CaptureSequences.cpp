// The bridge's capture sequences: the focus, exposure, combined and program
// captures, each run as one block on the bridge's queue, and the record of
// what each did not get.
#include "device/SDKProxy.h"

#include "device/CameraDevice.h"
#include "device/CustomStep.h"
#include "device/SdkErrors.h"
#include "platform/Log.h"
#include "platform/PauseSchedule.h"

#include <algorithm>
#include <utility>

namespace cli {

namespace {

void log(const QString& text) {
    platform::logging::message(text);
}

} // namespace

// One running capture sequence: its pauses, which end against deadlines
// counted from its start, what ends its waits and holds early, the record
// of the pictures it meant to take and did not get, and the loops of shots
// and program steps.
//
// Pictures are counted as the files are: a press of a bracket burst counts
// as many pictures as the drive mode takes per press.
class SDKProxy::Run {
public:
    using Command =
        std::function<ShotResult(CameraDevice&, const StopTest&, platform::SleepInterruption*)>;

    // `cancellable`: a cancel request ends the device's waits and a bulb
    // exposure.
    Run(SDKProxy& proxy, std::uint64_t losses, bool cancellable)
        : proxy_(proxy), pauses_(static_cast<platform::Clock&>(*proxy.pauses_)), schedule_(pauses_),
          losses_(losses), cancellable_(cancellable), device_(currentCameraDevice()) {
        if (device_) {
            device_->beginPictureCount();
        }
        {
            std::lock_guard lock(proxy_.runsMutex_);
            proxy_.runs_.push_back(this);
        }
        // Lost before this run could hear of it.
        if (proxy_.connectionLosses_.load() != losses_) {
            connectionLost();
        }
    }
    ~Run() {
        std::lock_guard lock(proxy_.runsMutex_);
        std::erase(proxy_.runs_, this);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Called by the bridge (any thread, under its runs lock).
    void cancelRequested() {
        if (cancellable_) {
            stopHold_.raise();
        }
    }
    // The run's pauses, holds and waits end at once: the camera is gone.
    void connectionLost() {
        lostHold_.raise();
        stopHold_.raise();
        pauses_.interrupt();
    }

    void pause(double seconds) { schedule_.pause(seconds); }
    void elapse(double seconds) { schedule_.elapse(seconds); }

    // Ends the device's waits: the background work ending, the connection
    // lost, and (when cancellable) a cancel request, which stays set for
    // the sequence's own cancel test.
    StopTest stopTest() const {
        return [this] { return lost() || (cancellable_ && proxy_.isCancelled()); };
    }

    // The shots of a focus or combined bracket: progress, focus step, shot,
    // pause, cancel test. True when the run was stopped (cancel request,
    // connection lost, background work ending). `pictures`: per press.
    bool runShots(std::int32_t count, std::int32_t focusOffset, double delayAfter, bool simulate,
                  std::int32_t pictures, const Command& command) {
        for (std::int32_t i = 0; i < count; ++i) {
            // Once the background work ends, neither the focus nor the
            // shutter moves again.
            if (proxy_.ending()) {
                return true;
            }
            proxy_.report([i](SDKDelegate& d) { d.onCaptureProgress(i); });
            bool focused = true;
            if (focusOffset != 0 && i > 0) {
                focused = stepFocus(focusOffset, simulate);
            }
            if (!focused) {
                // Not the position the shot is for.
                miss(pictures, &ShotsNotTaken::focusRefused);
            } else if (simulate) {
                missed_.shots += pictures;
            } else if (!proxy_.ending()) {
                shoot(command, pictures);
            }
            pause(delayAfter);
            if (proxy_.stopRequested(losses_)) {
                return true;
            }
        }
        return false;
    }

    // The steps of a program: progress, step, pause, cancel test. True when
    // the run was stopped.
    bool runSteps(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Once the background work ends, no step writes or shoots again.
            if (proxy_.ending()) {
                return true;
            }
            log(QString::asprintf("  step: %d", int(i)));
            proxy_.report([i](SDKDelegate& d) { d.onCaptureProgress(std::int32_t(i)); });
            const auto* step = qobject_cast<const CustomStep*>(steps[i].get());
            if (!step) {
                continue;
            }
            runStep(*step, simulate);
            if (proxy_.ending()) {
                return true;
            }
            pause(proxy_.captureDelay());
            if (proxy_.stopRequested(losses_)) {
                return true;
            }
        }
        return false;
    }

    // One press with the device's command, when a device object exists;
    // `pictures` it takes unless the command tells. A lost connection ends
    // the shutter's hold.
    void shoot(const Command& command, std::int32_t pictures) {
        if (CameraDevice* device = currentCameraDevice()) {
            record(command(*device, stopTest(), &lostHold_), pictures);
        }
    }

    // The drive mode of a combined bracket: true once the camera reports
    // the mode written in force (waited for, bounded). Otherwise no burst
    // would be the bracket it is meant to be: each of the `count` shots of
    // `pictures` is counted not set (none when the wait was stopped).
    bool driveModeInForce(const ValueWrite& mode, std::int32_t count, std::int32_t pictures) {
        CameraDevice* device = currentCameraDevice();
        if (!device) {
            return true;
        }
        ShotResult settled;
        if (!mode.value || mode.result != 0) {
            settled.outcome = ShotOutcome::notSet;
        } else {
            settled =
                device->waitForValues({{DevicePropertyCode::stillCaptureMode, mode}}, stopTest());
            elapse(settled.waited);
        }
        if (settled.outcome == ShotOutcome::notSet) {
            const std::int32_t all =
                clamped(std::uint64_t(std::max(count, 0)) * std::uint64_t(std::max(pictures, 1)));
            missed_.notSet = all;
            missed_.shots = all;
        }
        return settled.outcome == ShotOutcome::taken;
    }

    // Sends onShotsNotTaken when a picture was not taken, not sent or not
    // stored, and always when the connection was lost (the model counts
    // what was left from it). First waits (bounded) until the camera has
    // reported the picture of every press the run made, when pictures come
    // to this computer at all: also after a cancel, which stops the run
    // but not the pictures of its presses; not after a lost connection.
    // Pictures that do not come are not shot when the camera then reports
    // itself ready (it has nothing more to send), not sent while it still
    // works, and lost before they were sent when the connection went.
    void reportShots() {
        if (!device_) {
            return;
        }
        const bool pictures = !device_->unusableSaveFolder();
        if (pictures && expected_ > 0 && !lost()) {
            elapse(device_->waitForPictures(expected_, [this] { return lost(); }));
        }
        const PictureCount counted = device_->picturesCounted();
        ShotsNotTaken missed = missed_;
        missed.notStored = clamped(counted.notStored);
        const std::uint64_t missing = expected_ > counted.total() ? expected_ - counted.total() : 0;
        if (pictures && missing > 0) {
            if (lost()) {
                missed.lostBeforeSent = clamped(missing);
            } else if (device_->readShootingStatus() == ShootingStatus::ready) {
                missed.notShot = clamped(missing);
            } else {
                missed.notSent = clamped(missing);
            }
        }
        const bool connectionLost = proxy_.connectionLosses_.load() != losses_;
        if (missed.count() == 0 && missed.stopped == 0 && !connectionLost) {
            return;
        }
        if (missed.notStored > 0) {
            missed.notStoredReason = sdkErrorMessage(device_->lastStorageError());
        }
        proxy_.report([&missed](SDKDelegate& d) { d.onShotsNotTaken(missed); });
    }

private:
    // What a bulb step and its countdown share.
    struct BulbState {
        explicit BulbState(platform::Clock& clock) : ticks(clock) {}
        std::atomic<bool> bulbDone{false};
        std::atomic<std::int32_t> bulbSecondsLeft{0};
        // The exposure ended early: the countdown says 0 and ends at once.
        std::atomic<bool> cut{false};
        platform::InterruptibleClock ticks;
    };

    static std::int32_t clamped(std::uint64_t value) {
        return std::int32_t(std::min<std::uint64_t>(value, INT32_MAX));
    }

    // The connection was lost since the run started, or the background
    // work is ending.
    bool lost() const { return proxy_.ending() || proxy_.connectionLosses_.load() != losses_; }

    // `pictures` not taken for the reason, unless the run is being stopped:
    // then the shot is counted as stopped (it belongs to what the capture
    // has left).
    void miss(std::int32_t pictures, std::int32_t ShotsNotTaken::*reason) {
        if (stopTest()()) {
            ++missed_.stopped;
            return;
        }
        missed_.*reason += pictures;
        missed_.shots += pictures;
    }

    // The device's answer for one press; its pauses and waits move the
    // deadlines on.
    void record(const ShotResult& shot, std::int32_t pictures) {
        elapse(shot.paused + shot.waited);
        if (shot.pictures > 0) {
            pictures = shot.pictures;
        }
        switch (shot.outcome) {
        case ShotOutcome::taken:
            expected_ += std::uint64_t(pictures);
            if (device_) {
                device_->expectPictures(std::uint64_t(pictures));
            }
            missed_.shots += pictures;
            break;
        case ShotOutcome::busy:
            miss(pictures, &ShotsNotTaken::busy);
            break;
        case ShotOutcome::refused:
            miss(pictures, &ShotsNotTaken::refused);
            break;
        case ShotOutcome::notSet:
            miss(pictures, &ShotsNotTaken::notSet);
            break;
        case ShotOutcome::stopped:
            ++missed_.stopped; // cancelled or closing: left, not missed
            break;
        }
    }

    // A focus step, once the camera no longer exposes the previous shot,
    // and the pause after it; then, for a shot, until the camera reports
    // its focus where the step takes it (bounded; not looked for from a
    // camera that reports no focus position). A cancel request ends
    // neither wait: the shot after the step is still taken. False when the
    // camera refused the step or did not make it.
    bool stepFocus(std::int32_t offset, bool simulate) {
        CameraDevice* device = currentCameraDevice();
        if (!device) {
            pause(proxy_.focusDelay());
            return true;
        }
        const StopTest whileConnected = [this] { return lost(); };
        std::optional<std::int32_t> from;
        if (!simulate) {
            elapse(device->waitForExposureEnd(whileConnected));
            from = device->readFocusPosition();
        }
        const bool accepted = device->stepFocus(offset) == 0;
        pause(proxy_.focusDelay());
        if (!accepted || !from) {
            return accepted;
        }
        const ShotResult moved = device->waitForFocus(std::int64_t(*from) + offset, whileConnected);
        elapse(moved.waited);
        return moved.outcome == ShotOutcome::taken;
    }

    void runStep(const CustomStep& step, bool simulate) {
        log(QString::asprintf("    aperture: %d", int(step.fNumber())));
        log(QString::asprintf("         iso: %d", int(step.iso())));
        const ValueWrite aperture = write(&CameraDevice::setApertureIndex, step.fNumber());
        pause(proxy_.focusDelay());
        if (proxy_.ending()) {
            return;
        }
        const ValueWrite iso = write(&CameraDevice::setIsoIndex, step.iso());
        pause(proxy_.focusDelay());
        if (proxy_.ending()) {
            return;
        }
        // A shot only at the exposure the step asks for: once the camera
        // reports every value written, after the pauses or a little later.
        const auto settled = [&](CameraDevice& camera, const ValueWrite& shutter) {
            const ShotResult settle =
                camera.waitForValues({{DevicePropertyCode::fNumber, aperture},
                                      {DevicePropertyCode::isoSensitivity, iso},
                                      {DevicePropertyCode::shutterSpeed, shutter}},
                                     stopTest());
            if (settle.outcome == ShotOutcome::taken) {
                elapse(settle.waited);
                return true;
            }
            record(settle, 1);
            return false;
        };
        if (step.isBulb()) {
            log(QStringLiteral("    isBulb: true"));
            log(QStringLiteral("      shutter open"));
            runBulb(step.shutterSpeed(), simulate, settled);
            log(QStringLiteral("      shutter closed"));
            return;
        }
        log(QStringLiteral("    isBulb: false"));
        const ValueWrite shutter = write(&CameraDevice::setShutterSpeedIndex, step.shutterSpeed());
        pause(proxy_.focusDelay());
        CameraDevice* device = currentCameraDevice();
        if (simulate) {
            missed_.shots += 1;
        } else if (!proxy_.ending() && device && settled(*device, shutter)) {
            record(device->captureImage(stopTest(), &lostHold_), 1);
        }
    }

    // A bulb exposure of `seconds`, and the second after it. The countdown
    // runs from the press; a cancel request or a lost connection ends the
    // exposure (and the countdown) at once.
    template <typename Settled> void runBulb(std::int32_t seconds, bool simulate, Settled settled) {
        auto bulb = std::make_shared<BulbState>(*proxy_.pauses_);
        bulb->bulbSecondsLeft = seconds;
        const auto countDown = [this, bulb] {
            proxy_.startBlock([bulb](SDKProxy& self) { countDownBulb(self, *bulb); });
        };
        CameraDevice* device = simulate ? nullptr : currentCameraDevice();
        if (device) {
            if (settled(*device, ValueWrite{})) {
                record(device->captureBulb(seconds, stopTest(), &stopHold_, countDown), 1);
            }
        } else {
            // Simulated, or no camera to press: the step still lasts its seconds.
            countDown();
            const double start = pauses_.now();
            const bool whole = pauses_.interruptibleSleep(double(seconds), stopHold_);
            elapse(whole ? double(seconds) : pauses_.now() - start);
            if (simulate) {
                missed_.shots += 1;
            }
        }
        if (stopHold_.isRaised()) {
            bulb->cut = true;
            bulb->ticks.interrupt();
        }
        pause(1.0);
        bulb->bulbDone = true;
    }

    // The bulb countdown block: the seconds left, once a second, down to 0.
    static void countDownBulb(SDKProxy& self, BulbState& bulb) {
        platform::PauseSchedule ticks(bulb.ticks);
        bool counting = false;
        while (!self.ending() && !bulb.bulbDone.load()) {
            if (bulb.cut.load()) {
                if (counting) {
                    self.report([](SDKDelegate& d) { d.onTimerProgress(0); });
                }
                return;
            }
            const std::int32_t left = bulb.bulbSecondsLeft.load();
            if (left < 0) {
                return;
            }
            self.report([left](SDKDelegate& d) { d.onTimerProgress(left); });
            counting = left > 0;
            ticks.pause(1.0);
            bulb.bulbSecondsLeft.fetch_sub(1);
        }
    }

    // Writes the value at `position` of a list, when a device object exists.
    ValueWrite write(ValueWrite (CameraDevice::*set)(std::int32_t), std::int32_t position) {
        CameraDevice* device = currentCameraDevice();
        return device ? (device->*set)(position) : ValueWrite{};
    }

    SDKProxy& proxy_;
    // The pauses of the run: the bridge's, also ended when the connection is lost.
    platform::InterruptibleClock pauses_;
    platform::PauseSchedule schedule_;
    const std::uint64_t losses_;
    const bool cancellable_;
    // End a hold of the shutter at once: a lost connection; and a cancel
    // request (bulb exposures of a cancellable run).
    platform::SleepInterruption lostHold_;
    platform::SleepInterruption stopHold_;
    // The device the sequence started with, and the pictures of the
    // presses it took.
    CameraDevice* const device_;
    std::uint64_t expected_ = 0;
    ShotsNotTaken missed_;
};

void SDKProxy::wakeRuns(bool lost) {
    std::lock_guard lock(runsMutex_);
    if (!lost) {
        // Taken only while a focus, combined or program capture runs: the
        // exposure bracket's burst cannot be cancelled, and a request made
        // as a capture ends would only be left for the next.
        if (!cancellable_.load()) {
            return;
        }
        isCancelled_ = true;
    }
    for (Run* run : runs_) {
        if (lost) {
            run->connectionLost();
        } else {
            run->cancelRequested();
        }
    }
}

void SDKProxy::cancel() {
    wakeRuns(false);
}

bool SDKProxy::startCapture(Kind kind, std::function<void(SDKProxy&)> run) {
    return startBlock(
        std::move(run),
        [this, kind] {
            std::lock_guard lock(runsMutex_);
            // A cancel request from before is not this capture's.
            isCancelled_ = false;
            cancellable_ = kind != Kind::exposure;
            if (kind != Kind::program) {
                isCapturing_ = true;
            }
        },
        [kind](SDKProxy& self) { self.releaseCapture(kind); });
}

void SDKProxy::releaseCapture(Kind kind) {
    std::lock_guard lock(runsMutex_);
    cancellable_ = false;
    isCancelled_ = false;
    if (kind != Kind::program) {
        isCapturing_ = false;
    }
}

void SDKProxy::endCapture(Kind kind, bool stopped, std::uint64_t losses) {
    const CaptureEnd end = connectionLosses_.load() != losses ? CaptureEnd::lost
                           : stopped                          ? CaptureEnd::cancelled
                                                              : CaptureEnd::completed;
    // Let go of the capture first: a capture started from the report is
    // the next one, with flags of its own.
    releaseCapture(kind);
    report([end](SDKDelegate& d) {
        switch (end) {
        case CaptureEnd::completed:
            d.onCaptureCompleted();
            break;
        case CaptureEnd::cancelled:
            d.onCaptureCancelled();
            break;
        case CaptureEnd::lost:
            d.onCaptureLost();
            break;
        }
    });
}

bool SDKProxy::focusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                            bool simulate) {
    if (!currentCameraDevice()) {
        return false;
    }
    const std::uint64_t losses = connectionLosses_.load();
    return startCapture(Kind::focus, [=](SDKProxy& self) {
        self.runFocusBracket(count, focusOffset, delayAfter, simulate, losses);
    });
}

void SDKProxy::runFocusBracket(std::int32_t count, std::int32_t focusOffset, double delayAfter,
                               bool simulate, std::uint64_t losses) {
    Run run(*this, losses, true);
    report([](SDKDelegate& d) { d.onCaptureProgress(0); });
    run.pause(1.0);
    const bool stopped = run.runShots(
        count, focusOffset, delayAfter, simulate, 1,
        [](CameraDevice& device, const StopTest& stop, platform::SleepInterruption* wake) {
            return device.captureImage(stop, wake);
        });
    run.reportShots();
    endCapture(Kind::focus, stopped, losses);
}

bool SDKProxy::exposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate) {
    if (!currentCameraDevice()) {
        return false;
    }
    const std::uint64_t losses = connectionLosses_.load();
    return startCapture(Kind::exposure, [=](SDKProxy& self) {
        self.runExposureBracket(modeIndex, delayAfter, simulate, losses);
    });
}

void SDKProxy::runExposureBracket(std::int32_t modeIndex, double delayAfter, bool simulate,
                                  std::uint64_t losses) {
    // A cancel request is not acted on here.
    Run run(*this, losses, false);
    if (!simulate && !ending()) {
        run.shoot(
            [modeIndex](CameraDevice& device, const StopTest& stop,
                        platform::SleepInterruption* wake) {
                return device.captureBracket(modeIndex, stop, wake);
            },
            1);
    }
    run.pause(delayAfter);
    // A burst the camera could not finish because it dropped the connection
    // is not reported as done.
    run.reportShots();
    endCapture(Kind::exposure, false, losses);
}

bool SDKProxy::combinedBracket(std::int32_t count, std::int32_t focusOffset, std::int32_t modeIndex,
                               double delayAfter, bool simulate) {
    if (!currentCameraDevice()) {
        return false;
    }
    const std::uint64_t losses = connectionLosses_.load();
    return startCapture(Kind::combined, [=](SDKProxy& self) {
        self.runCombinedBracket(count, focusOffset, modeIndex, delayAfter, simulate, losses);
    });
}

void SDKProxy::runCombinedBracket(std::int32_t count, std::int32_t focusOffset,
                                  std::int32_t modeIndex, double delayAfter, bool simulate,
                                  std::uint64_t losses) {
    if (ending()) {
        releaseCapture(Kind::combined);
        return;
    }
    Run run(*this, losses, true);
    std::int32_t pictures = 1;
    ValueWrite mode;
    if (CameraDevice* device = currentCameraDevice()) {
        mode = device->setStillCaptureMode(modeIndex);
        pictures = device->picturesPerPress(modeIndex);
    }
    run.pause(1.0);
    // Each press is held until the camera has shot its whole burst, and
    // made only in the bracket drive mode: in any other the camera would
    // shoot something else. A simulation presses nothing.
    const bool stopped =
        simulate || run.driveModeInForce(mode, count, pictures)
            ? run.runShots(count, focusOffset, delayAfter, simulate, pictures,
                           [pictures](CameraDevice& device, const StopTest& stop,
                                      platform::SleepInterruption* wake) {
                               return device.captureLongPress(pictures, stop, wake);
                           })
            : stopRequested(losses);
    run.pause(1.0);
    // Also when the background work ends: the camera is left shooting
    // single pictures.
    if (CameraDevice* device = currentCameraDevice()) {
        device->resetStillCaptureMode();
    }
    run.reportShots();
    endCapture(Kind::combined, stopped, losses);
}

bool SDKProxy::customBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate,
                             const ExposurePositions& restore) {
    log(QString::asprintf("CustomBracket: %ld", long(steps.size())));
    const std::uint64_t losses = connectionLosses_.load();
    return startCapture(Kind::program, [steps, simulate, restore, losses](SDKProxy& self) {
        self.runCustomBracket(steps, simulate, restore, losses);
    });
}

void SDKProxy::runCustomBracket(const std::vector<std::shared_ptr<QObject>>& steps, bool simulate,
                                const ExposurePositions& restore, std::uint64_t losses) {
    Run run(*this, losses, true);
    const bool stopped = run.runSteps(steps, simulate);
    // However the program ends, the camera gets back the exposure asked
    // for, before the end is reported.
    restoreExposure(restore);
    run.reportShots();
    endCapture(Kind::program, stopped, losses);
}

void SDKProxy::restoreExposure(const ExposurePositions& restore) {
    CameraDevice* device = currentCameraDevice();
    if (!device) {
        return;
    }
    const auto write = [device](const std::optional<std::int32_t>& position,
                                ValueWrite (CameraDevice::*set)(std::int32_t)) {
        return position ? (device->*set)(*position) : ValueWrite{};
    };
    const ValueWrite shutter = write(restore.shutterSpeed, &CameraDevice::setShutterSpeedIndex);
    const ValueWrite aperture = write(restore.aperture, &CameraDevice::setApertureIndex);
    const ValueWrite iso = write(restore.iso, &CameraDevice::setIsoIndex);
    device->waitForValues({{DevicePropertyCode::shutterSpeed, shutter},
                           {DevicePropertyCode::fNumber, aperture},
                           {DevicePropertyCode::isoSensitivity, iso}},
                          [this] { return ending(); });
}

} // namespace cli
