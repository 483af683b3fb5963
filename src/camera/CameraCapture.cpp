// Capture start and the capture reports of the camera model.
#include "camera/Camera.h"

#include "camera/Checked.h"
#include "device/SDKProxy.h"
#include "platform/Log.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace camera {
namespace {

QString outOfRange(const QString& what, std::int64_t value, const QString& whose = QString()) {
    return QStringLiteral("Cannot capture: ") + what + QStringLiteral(" ") +
           QString::number(value) + whose + QStringLiteral(" is out of range.");
}

// The refusal for a step value the capture cannot carry, in the editor's
// words, naming the step by the number the editor shows for it.
QString stepOutOfRange(const StepValueOutOfRange& refused, bool isBulb) {
    if (refused.field == QLatin1String("id")) {
        return outOfRange(QStringLiteral("the step number"), refused.value);
    }
    QString what = QStringLiteral("the aperture");
    if (refused.field == QLatin1String("shutterSpeed")) {
        what = isBulb ? QStringLiteral("the bulb time") : QStringLiteral("the shutter speed");
    } else if (refused.field == QLatin1String("isoSensitivity")) {
        what = QStringLiteral("the ISO");
    }
    return outOfRange(what, refused.value,
                      QStringLiteral(" of step ") + QString::number(refused.stepId));
}

QString notListed(const QString& what) {
    return QStringLiteral("Cannot capture: ") + what +
           QStringLiteral(" is not in the camera's list.");
}

// The refusal for the first value of the steps that the camera's lists do
// not have, naming the step by the number the editor shows for it.
std::optional<QString> stepNotListed(const QList<std::shared_ptr<Step>>& steps,
                                     const QStringList& shutterSpeeds, const QStringList& isos,
                                     const QStringList& apertures) {
    const auto listed = [](std::int64_t position, const QStringList& values) {
        return position >= 0 && position < values.size();
    };
    for (const std::shared_ptr<Step>& step : steps) {
        QString what;
        if (!step->isBulb() && !listed(step->shutterSpeed(), shutterSpeeds)) {
            what = QStringLiteral("the shutter speed");
        } else if (!listed(step->isoSensitivity(), isos)) {
            what = QStringLiteral("the ISO");
        } else if (!listed(step->fNumber(), apertures)) {
            what = QStringLiteral("the aperture");
        } else {
            continue;
        }
        return notListed(what + QStringLiteral(" of step ") + QString::number(step->id()));
    }
    return std::nullopt;
}

const QString notReady = QStringLiteral("Cannot capture: the camera is not ready.");

} // namespace

std::optional<QString> Camera::refusalOfCapture(std::int64_t count, std::int64_t signedOffset,
                                                std::vector<std::shared_ptr<QObject>>* steps) {
    const CaptureType type = captureType();
    if (type == CaptureType::focus || type == CaptureType::combined) {
        // At least one picture: the count field refuses less, a stored
        // value may hold it.
        if (count < 1 || !fitsInt32(count)) {
            return outOfRange(QStringLiteral("the number of images"), count);
        }
        if (!fitsInt32(signedOffset)) {
            return outOfRange(QStringLiteral("the focus offset"), signedOffset);
        }
    }
    if (type == CaptureType::exposure || type == CaptureType::combined) {
        if (!fitsInt32(bracketCaptureModeValue())) {
            return outOfRange(QStringLiteral("the bracket mode"), bracketCaptureModeValue());
        }
        // The camera would shoot some other mode, or a single picture.
        if (!chosenBracketMode()) {
            return notListed(QStringLiteral("the bracket mode"));
        }
    }
    if (type == CaptureType::program) {
        const std::shared_ptr<Program> program = programs->selectedProgram();
        if (!program) {
            return QStringLiteral("Cannot capture: no program is selected.");
        }
        CustomSteps custom = program->customSteps();
        if (!custom.ok()) {
            return stepOutOfRange(*custom.outOfRange,
                                  program->steps().at(custom.outOfRangePosition)->isBulb());
        }
        // A bulb step exposes for whole seconds, at least one.
        for (const std::shared_ptr<Step>& step : program->steps()) {
            if (step->isBulb() && step->shutterSpeed() < 1) {
                return outOfRange(QStringLiteral("the bulb time"), step->shutterSpeed(),
                                  QStringLiteral(" of step ") + QString::number(step->id()));
            }
        }
        // A position the camera does not list would be shot at the
        // camera's own value.
        if (std::optional<QString> unlisted =
                stepNotListed(program->steps(), ssValues(), isoValues(), apertureValues())) {
            return unlisted;
        }
        *steps = std::move(custom.steps);
    }
    return std::nullopt;
}

std::int64_t Camera::signedFocusOffset(std::int64_t focusOffset) const {
    return focusBracketingDirection() == 0 ? saturatingSub(0, focusOffset) : focusOffset;
}

void Camera::showRefusal(const QString& text) {
    platform::logging::defaultLog().error(text);
    captureProgress = text;
    shownRefusal_ = text;
}

void Camera::recheckRefusal() {
    if (!shownRefusal_) {
        return;
    }
    // Something else is shown by now.
    if (captureProgress() != *shownRefusal_) {
        shownRefusal_.reset();
        return;
    }
    bool gone = false;
    if (*shownRefusal_ == notReady) {
        gone = isConnected();
    } else {
        // The settings the window starts a capture with.
        std::vector<std::shared_ptr<QObject>> steps;
        gone = refusalOfCapture(numberOfImages(), signedFocusOffset(focusBracketingOffset()),
                                &steps) != shownRefusal_;
    }
    if (gone) {
        shownRefusal_.reset();
        captureProgress = QString();
    }
}

void Camera::startCapture(std::int64_t count, std::int64_t focusOffset, bool simulate,
                          double delay) {
    const std::int64_t signedOffset = signedFocusOffset(focusOffset);
    // Nothing is truncated to the bridge's 32 bits: a capture that cannot be
    // sent as set up is refused before the model goes busy.
    std::vector<std::shared_ptr<QObject>> steps;
    if (const std::optional<QString> refusal = refusalOfCapture(count, signedOffset, &steps)) {
        showRefusal(*refusal);
        return;
    }

    isSimulating = simulate;
    shownRefusal_.reset();
    shotsNotTaken_.reset();
    numberOfImages = count;
    isBusyCapturing = true;
    captureState = CaptureState::capturing;
    captureProgress = QString();
    captureCountdown = QString();
    timerProgress = QString();

    // The figures the texts count against. The progress reports count the
    // shots, bursts or steps; the texts count pictures, as the total does:
    // each burst of a combined bracket gives the pictures of its mode.
    running_ = RunningCapture{};
    running_.type = captureType();
    if (running_.type == CaptureType::program) {
        updateTotalBracketCount(); // the selected program's step count
    }
    if (running_.type == CaptureType::combined) {
        running_.picturesPerShot = exposureBracketCount();
    }
    running_.pictures = totalBracketCount();

    bool started = false;
    switch (captureType()) {
    case CaptureType::exposure:
        started = sdk->exposureBracket(std::int32_t(bracketCaptureModeValue()), delay, simulate);
        break;
    case CaptureType::focus:
        started =
            sdk->focusBracket(std::int32_t(count), std::int32_t(signedOffset), delay, simulate);
        break;
    case CaptureType::combined:
        started = sdk->combinedBracket(std::int32_t(count), std::int32_t(signedOffset),
                                       std::int32_t(bracketCaptureModeValue()), delay, simulate);
        break;
    case CaptureType::program:
        std::cout << "customBracket" << std::endl;
        std::cout << "  steps: " << steps.size() << std::endl;
        started = sdk->customBracket(steps, simulate, chosenExposure());
        break;
    }
    if (!started) {
        // No sequence runs and no report will come.
        leaveBusyState();
        showRefusal(notReady);
    }
}

void Camera::leaveBusyState() {
    isBusyCapturing = false;
    isSimulating = false;
    timerProgress = QString();
    captureState = isConnected() ? CaptureState::ready : CaptureState::unavailable;
}

void Camera::captureProgressed(std::int32_t index) {
    running_.lastProgress = index;
    // The first picture of the shot, burst or step about to run.
    const std::int64_t taken = saturatingMul(index, running_.picturesPerShot);
    captureProgress =
        (isSimulating() ? QStringLiteral("Simulating ") : QStringLiteral("Capturing ")) +
        QString::number(saturatingAdd(taken, 1)) + QStringLiteral(" of ") +
        QString::number(running_.pictures);
    captureCountdown = QString::number(saturatingSub(running_.pictures, taken));
}

void Camera::timerProgressed(std::int32_t secondsLeft) {
    // A countdown tick that comes after its capture has ended is not shown.
    if (!isBusyCapturing()) {
        return;
    }
    timerProgress = secondsLeft < 1
                        ? QString()
                        : QStringLiteral("(") + QString::number(secondsLeft) + QStringLiteral(")");
}

namespace {

// Why the shots were not taken: "(camera busy)", or with several reasons
// "(2 camera busy, 1 kept only on the camera's card)".
QString reasonsText(const cli::ShotsNotTaken& shots) {
    const std::pair<std::int32_t, QString> reasons[] = {
        {shots.busy, QStringLiteral("camera busy")},
        {shots.refused, QStringLiteral("refused by the camera")},
        {shots.notSet, QStringLiteral("settings not applied")},
        {shots.focusRefused, QStringLiteral("focus step refused by the camera")},
        {shots.notStored, QStringLiteral("kept only on the camera's card")},
        {shots.notReceived, QStringLiteral("never received from the camera")},
    };
    QStringList counted;
    QString only;
    for (const auto& [count, reason] : reasons) {
        if (count > 0) {
            counted.append(QString::number(count) + QStringLiteral(" ") + reason);
            only = reason;
        }
    }
    return QStringLiteral("(") + (counted.size() == 1 ? only : counted.join(QStringLiteral(", "))) +
           QStringLiteral(")");
}

// "3 of 10 shots were not taken (camera busy)"; without the total "3 shots
// were not taken (...)" or "1 shot was not taken (...)".
QString notTakenText(const cli::ShotsNotTaken& shots, bool withTotal) {
    const std::int32_t count = shots.count();
    QString text = QString::number(count);
    if (withTotal) {
        text += QStringLiteral(" of ") + QString::number(shots.shots) + QStringLiteral(" shots");
    } else {
        text += count == 1 ? QStringLiteral(" shot") : QStringLiteral(" shots");
    }
    text += count == 1 ? QStringLiteral(" was") : QStringLiteral(" were");
    return text + QStringLiteral(" not taken ") + reasonsText(shots);
}

// What the end of a capture takes from the bridge's report of the shots it
// did not take (none when it sent none): the one place that reads it.
struct EndReport {
    // Shots, bursts or steps the stop left untaken: counted with what is left.
    std::int64_t stopped = 0;
    // "3 of 10 shots were not taken (camera busy)", or empty.
    QString notTaken;
};

EndReport endReport(const std::optional<cli::ShotsNotTaken>& shots, bool cancelled) {
    EndReport report;
    if (!shots) {
        return report;
    }
    report.stopped = std::max(0, shots->stopped);
    if (shots->count() > 0) {
        report.notTaken = notTakenText(*shots, !cancelled);
    }
    return report;
}

} // namespace

void Camera::shotsNotTakenReported(const cli::ShotsNotTaken& shots) {
    shotsNotTaken_ = shots;
}

void Camera::captureEnded(bool cancelled) {
    isBusyCapturing = false;
    const EndReport report = endReport(std::exchange(shotsNotTaken_, std::nullopt), cancelled);
    // Without the closing full stop.
    QString text;
    if (cancelled) {
        // The sequence stops after the shot, burst or step under way, which
        // is taken unless the stop itself left it untaken: what is left are
        // those after it, and that one then. Without any progress report
        // nothing is counted.
        QString left;
        if (running_.lastProgress) {
            const std::int64_t done = saturatingSub(std::int64_t(*running_.lastProgress) + 1,
                                                    std::min<std::int64_t>(report.stopped, 1));
            const std::int64_t pictures = saturatingMul(done, running_.picturesPerShot);
            left = QString::number(
                std::max<std::int64_t>(0, saturatingSub(running_.pictures, pictures)));
        }
        text = (isSimulating() ? QStringLiteral("Simulation cancelled, ")
                               : QStringLiteral("Capture cancelled, ")) +
               left + QStringLiteral(" left");
    } else {
        text = isSimulating() ? QStringLiteral("Simulation completed")
                              : QStringLiteral("Capture completed");
    }
    if (!report.notTaken.isEmpty()) {
        text += (cancelled ? QStringLiteral("; ") : QStringLiteral(": ")) + report.notTaken +
                QStringLiteral(".");
        platform::logging::defaultLog().error(text);
    } else {
        text += QStringLiteral(".");
    }
    captureProgress = text;
    timerProgress = QString();
    isSimulating = false;
    // Ready again only while connected: a capture that the camera's lost
    // connection cancelled leaves nothing to capture with.
    captureState = isConnected() ? CaptureState::ready : CaptureState::unavailable;
    // A program has given the camera back the chosen exposure; the pickers
    // show what the camera took.
    if (running_.type == CaptureType::program && isConnected()) {
        showCameraExposure();
    }
}

cli::ExposurePositions Camera::chosenExposure() const {
    // A position the camera's list does not have is not sent.
    const auto position = [](std::int64_t chosen,
                             const QStringList& values) -> std::optional<std::int32_t> {
        if (chosen < 0 || chosen >= values.size()) {
            return std::nullopt;
        }
        return std::int32_t(chosen);
    };
    cli::ExposurePositions chosen;
    chosen.shutterSpeed = position(shutterSpeed(), ssValues());
    chosen.aperture = position(aperture(), apertureValues());
    chosen.iso = position(iso(), isoValues());
    return chosen;
}

} // namespace camera
