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
                pause(proxy_.focusDelay());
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

    // Sends onShotsNotTaken when a picture was not taken or not stored, or
    // (`stopped` false, or the connection lost) did not reach this computer.
    // A run that ends normally first waits until the camera has reported
    // the picture of every press it took, when pictures come to this
    // computer at all. A cancelled run does not wait: the pictures still to
    // come are left to the camera (and out of the next run's count).
    void reportShots(bool stopped) {
        if (!device_) {
            return;
        }
        const bool pictures = !device_->unusableSaveFolder();
        const bool wait = !stopped && pictures && expected_ > 0;
        if (wait) {
            elapse(device_->waitForPictures(expected_, stopTest()));
        }
        const PictureCount counted = device_->picturesCounted();
        ShotsNotTaken missed = missed_;
        missed.notStored = clamped(counted.notStored);
        if (pictures && (wait || lost())) {
            missed.notReceived =
                clamped(expected_ > counted.total() ? expected_ - counted.total() : 0);
        }
        if (missed.count() == 0 && missed.stopped == 0) {
            return;
        }
        if (missed.notStored > 0) {
            missed.notStoredReason = storageErrorText(device_->lastStorageError());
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

    static QString storageErrorText(std::uint32_t code) {
        const auto message = sdkErrorMessages.find(std::int32_t(code));
        return message != sdkErrorMessages.end()
                   ? QString::fromStdString(message->second)
                   : QStringLiteral("error 0x") + QString::number(code, 16);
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

    // A focus step, once the camera no longer exposes the previous shot
    // (a cancel request does not end that wait: the shot after the step is
    // still taken). False when the camera refused it.
    bool stepFocus(std::int32_t offset, bool simulate) {
        CameraDevice* device = currentCameraDevice();
        if (!device) {
            return true;
        }
        if (!simulate) {
            elapse(device->waitForExposureEnd([this] { return lost(); }));
        }
        return device->stepFocus(offset) == 0;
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
    for (Run* run : runs_) {
        if (lost) {
            run->connectionLost();
        } else {
            run->cancelRequested();
        }
    }
}

void SDKProxy::cancel() {
    // The exposure bracket's burst cannot be cancelled: a request made
    // during it would only be left for the next capture.
    if (cancellable_.load()) {
        isCancelled_ = true;
        wakeRuns(false);
    }
}

bool SDKProxy::startCapture(Kind kind, std::function<void(SDKProxy&)> run) {
    const bool capturing = kind != Kind::program;
    return startBlock(
        std::move(run),
        [this, kind, capturing] {
            // A cancel request from before is not this capture's.
            isCancelled_ = false;
            cancellable_ = kind != Kind::exposure;
            if (capturing) {
                isCapturing_ = true;
            }
        },
        [capturing](SDKProxy& self) {
            if (capturing) {
                self.isCapturing_ = false;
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
    const bool cancelled = run.runShots(
        count, focusOffset, delayAfter, simulate, 1,
        [](CameraDevice& device, const StopTest& stop, platform::SleepInterruption* wake) {
            return device.captureImage(stop, wake);
        });
    run.reportShots(cancelled);
    reportEnd(cancelled);
    isCapturing_ = false;
}

void SDKProxy::reportEnd(bool cancelled) {
    report([cancelled](SDKDelegate& d) {
        if (cancelled) {
            d.onCaptureCancelled();
        } else {
            d.onCaptureCompleted();
        }
    });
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
    const bool lost = connectionLosses_.load() != losses;
    run.reportShots(lost);
    reportEnd(lost);
    isCapturing_ = false;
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
        isCapturing_ = false;
        return;
    }
    Run run(*this, losses, true);
    std::int32_t pictures = 1;
    if (CameraDevice* device = currentCameraDevice()) {
        device->setStillCaptureMode(modeIndex);
        pictures = device->picturesPerPress(modeIndex);
    }
    run.pause(1.0);
    // The shutter held for a second lets the camera shoot its whole burst.
    const bool cancelled = run.runShots(
        count, focusOffset, delayAfter, simulate, pictures,
        [](CameraDevice& device, const StopTest& stop, platform::SleepInterruption* wake) {
            return device.captureLongPress(stop, wake);
        });
    run.pause(1.0);
    // Also when the background work ends: the camera is left shooting
    // single pictures.
    if (CameraDevice* device = currentCameraDevice()) {
        device->resetStillCaptureMode();
    }
    run.reportShots(cancelled);
    reportEnd(cancelled);
    isCapturing_ = false;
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
    const bool cancelled = run.runSteps(steps, simulate);
    // However the program ends, the camera gets back the exposure asked
    // for, before the end is reported.
    restoreExposure(restore);
    run.reportShots(cancelled);
    reportEnd(cancelled);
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
