// Capture start and the capture reports of the camera model.
#include "camera/Camera.h"

#include "camera/Checked.h"
#include "device/SDKProxy.h"
#include "platform/Log.h"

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

} // namespace

std::optional<QString> Camera::refusalOfCapture(std::int64_t count, std::int64_t signedOffset,
                                                std::vector<std::shared_ptr<QObject>>* steps) {
    const CaptureType type = captureType();
    if (type == CaptureType::focus || type == CaptureType::combined) {
        if (!fitsInt32(count)) {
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
        *steps = std::move(custom.steps);
    }
    return std::nullopt;
}

void Camera::startCapture(std::int64_t count, std::int64_t focusOffset, bool simulate,
                          double delay) {
    const std::int64_t signedOffset =
        focusBracketingDirection() == 0 ? saturatingSub(0, focusOffset) : focusOffset;
    // Nothing is truncated to the bridge's 32 bits: a capture that cannot be
    // sent as set up is refused before the model goes busy.
    std::vector<std::shared_ptr<QObject>> steps;
    if (const std::optional<QString> refusal = refusalOfCapture(count, signedOffset, &steps)) {
        platform::logging::defaultLog().error(*refusal);
        captureProgress = *refusal;
        return;
    }

    isSimulating = simulate;
    runningCapture_ = captureType();
    shotsNotTaken_.reset();
    numberOfImages = count;
    isBusyCapturing = true;
    captureState = CaptureState::capturing;
    captureProgress = QString();
    captureCountdown = QString();
    timerProgress = QString();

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
        updateTotalBracketCount(); // the selected program's step count
        std::cout << "  steps: " << steps.size() << std::endl;
        started = sdk->customBracket(steps, simulate, chosenExposure());
        break;
    }
    if (!started) {
        // No sequence runs and no report will come.
        leaveBusyState();
        captureProgress = QStringLiteral("Cannot capture: the camera is not ready.");
    }
}

void Camera::leaveBusyState() {
    isBusyCapturing = false;
    isSimulating = false;
    captureState = isConnected() ? CaptureState::ready : CaptureState::unavailable;
}

void Camera::captureProgressed(std::int32_t index) {
    const std::int64_t total = totalBracketCount();
    captureProgress =
        (isSimulating() ? QStringLiteral("Simulating ") : QStringLiteral("Capturing ")) +
        QString::number(std::int64_t(index) + 1) + QStringLiteral(" of ") + QString::number(total);
    captureCountdown = QString::number(saturatingSub(total, index));
}

void Camera::timerProgressed(std::int32_t secondsLeft) {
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
        {shots.notStored, QStringLiteral("kept only on the camera's card")},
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

} // namespace

void Camera::shotsNotTakenReported(const cli::ShotsNotTaken& shots) {
    shotsNotTaken_ = shots;
}

void Camera::captureEnded(bool cancelled) {
    isBusyCapturing = false;
    // Without the closing full stop.
    QString text;
    if (cancelled) {
        text = (isSimulating() ? QStringLiteral("Simulation cancelled, ")
                               : QStringLiteral("Capture cancelled, ")) +
               captureCountdown() + QStringLiteral(" left");
    } else {
        text = isSimulating() ? QStringLiteral("Simulation completed")
                              : QStringLiteral("Capture completed");
    }
    const std::optional<cli::ShotsNotTaken> missed = std::exchange(shotsNotTaken_, std::nullopt);
    if (missed && missed->count() > 0) {
        text += (cancelled ? QStringLiteral("; ") : QStringLiteral(": ")) +
                notTakenText(*missed, !cancelled) + QStringLiteral(".");
        platform::logging::defaultLog().error(text);
        if (missed->notStored > 0) {
            // Why, once: the status line.
            message = QStringLiteral("Pictures kept only on the camera's card: ") +
                      missed->notStoredReason;
        }
    } else {
        text += QStringLiteral(".");
    }
    captureProgress = text;
    isSimulating = false;
    // Ready again only while connected: a capture that the camera's lost
    // connection cancelled leaves nothing to capture with.
    captureState = isConnected() ? CaptureState::ready : CaptureState::unavailable;
    // A program has given the camera back the chosen exposure; the pickers
    // show what the camera took.
    if (runningCapture_ == CaptureType::program && isConnected()) {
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
