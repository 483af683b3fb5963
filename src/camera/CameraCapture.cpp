// Capture start and the capture reports of the camera model.
#include "camera/Camera.h"

#include "camera/Checked.h"
#include "device/SDKProxy.h"
#include "platform/Log.h"

#include <iostream>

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
        started = sdk->customBracket(steps, simulate);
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

void Camera::captureEnded(bool cancelled) {
    isBusyCapturing = false;
    if (cancelled) {
        captureProgress = (isSimulating() ? QStringLiteral("Simulation cancelled, ")
                                          : QStringLiteral("Capture cancelled, ")) +
                          captureCountdown() + QStringLiteral(" left.");
    } else {
        captureProgress = isSimulating() ? QStringLiteral("Simulation completed.")
                                         : QStringLiteral("Capture completed.");
    }
    isSimulating = false;
    // Ready again only while connected: a capture that the camera's lost
    // connection cancelled leaves nothing to capture with.
    captureState = isConnected() ? CaptureState::ready : CaptureState::unavailable;
}

} // namespace camera
