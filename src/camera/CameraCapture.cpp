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

QString outOfRange(const QString& what, std::int64_t value, const QString& whose = QString(),
                   const QString& range = QString()) {
    return QStringLiteral("Cannot capture: ") + what + QStringLiteral(" ") +
           QString::number(value) + whose + QStringLiteral(" is out of range") + range +
           QStringLiteral(".");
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
        if (count < leastNumberOfImages || count > mostNumberOfImages) {
            return outOfRange(QStringLiteral("the number of images"), count, QString(),
                              QStringLiteral(" (") + QString::number(leastNumberOfImages) +
                                  QStringLiteral(" to ") + QString::number(mostNumberOfImages) +
                                  QStringLiteral(")"));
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
        // It would end at once, "completed" with nothing shot.
        if (program->steps().isEmpty()) {
            return QStringLiteral("Cannot capture: the chosen program has no steps.");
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
    isCancelling = false;
    // The type first: what follows the busy state asks for it.
    running_ = RunningCapture{};
    running_.type = captureType();
    isBusyCapturing = true;
    captureState = CaptureState::capturing;
    captureProgress = QString();
    captureCountdown = QString();
    timerProgress = QString();

    // The figures the texts count against. The progress reports count the
    // shots, bursts or steps; the texts count pictures, as the total does:
    // each burst of a combined bracket gives the pictures of its mode.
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

bool Camera::canCancelCapture() const {
    return isBusyCapturing() && !isCancelling() && running_.type != CaptureType::exposure;
}

void Camera::cancelCapture() {
    if (!canCancelCapture()) {
        return;
    }
    sdk->cancel();
    isCancelling = true;
    captureProgress = stoppingText();
}

QString Camera::stoppingText() const {
    switch (running_.type) {
    case CaptureType::program:
        return QStringLiteral("Stopping after the current step...");
    case CaptureType::combined:
        return QStringLiteral("Stopping after the current burst...");
    case CaptureType::focus:
    case CaptureType::exposure:
        break;
    }
    return QStringLiteral("Stopping after the current shot...");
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
    // Once Cancel was pressed, that stays said.
    captureProgress =
        isCancelling()
            ? stoppingText()
            : (isSimulating() ? QStringLiteral("Simulating ") : QStringLiteral("Capturing ")) +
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

// "1 shot was" or "3 shots were" (and so on for other nouns).
QString counted(std::int64_t count, const QString& one, const QString& many) {
    return QString::number(count) + QStringLiteral(" ") +
           (count == 1 ? one + QStringLiteral(" was") : many + QStringLiteral(" were"));
}

// "3 of 10 shots were", or without a total "3 shots were".
QString countedOf(std::int64_t count, std::optional<std::int64_t> total, const QString& one,
                  const QString& many) {
    if (!total) {
        return counted(count, one, many);
    }
    return QString::number(count) + QStringLiteral(" of ") + QString::number(*total) +
           QStringLiteral(" ") + many +
           (count == 1 ? QStringLiteral(" was") : QStringLiteral(" were"));
}

// Why the shots were not taken: " (camera busy)", or with several reasons
// " (2 camera busy, 1 settings not applied)"; nothing when the only reason
// is the lost camera the text already names (`lostLeft`: the shots it left).
QString reasonsText(const cli::ShotsNotTaken& shots, std::int64_t lostLeft) {
    const std::pair<std::int64_t, QString> reasons[] = {
        {lostLeft, QStringLiteral("camera lost")},
        {shots.busy, QStringLiteral("camera busy")},
        {shots.refused, QStringLiteral("refused by the camera")},
        {shots.notSet, QStringLiteral("settings not applied")},
        {shots.focusRefused, QStringLiteral("focus not moved by the camera")},
        {shots.notShot, QStringLiteral("burst cut short by the camera")},
    };
    QStringList listed;
    QString only;
    for (const auto& [count, reason] : reasons) {
        if (count > 0) {
            listed.append(QString::number(count) + QStringLiteral(" ") + reason);
            only = reason;
        }
    }
    if (listed.isEmpty() || (listed.size() == 1 && lostLeft > 0)) {
        return QString();
    }
    return QStringLiteral(" (") + (listed.size() == 1 ? only : listed.join(QStringLiteral(", "))) +
           QStringLiteral(")");
}

// What the capture did not get, one clause per step a picture did not
// pass, each in its own words: not taken, shot but not sent, not received
// before the camera was lost, sent but not saved. The first clause counts against `total` when
// there is one.
QStringList missedClauses(const cli::ShotsNotTaken& shots, std::optional<std::int64_t> total,
                          std::int64_t lostLeft) {
    QStringList clauses;
    const auto add = [&](std::int64_t count, const QString& one, const QString& many,
                         const QString& rest) {
        if (count <= 0) {
            return;
        }
        clauses.append(countedOf(count, clauses.isEmpty() ? total : std::nullopt, one, many) +
                       rest);
    };
    add(std::int64_t(shots.notTaken()) + lostLeft, QStringLiteral("shot"), QStringLiteral("shots"),
        QStringLiteral(" not taken") + reasonsText(shots, lostLeft));
    add(shots.notSent, QStringLiteral("picture"), QStringLiteral("pictures"),
        QStringLiteral(" shot but not sent by the camera"));
    // Pictures of presses made that had not come when the camera went:
    // whether it had shot them is not known.
    add(shots.lostBeforeSent, QStringLiteral("picture"), QStringLiteral("pictures"),
        QStringLiteral(" not received before the camera was lost"));
    add(shots.notStored, QStringLiteral("picture"), QStringLiteral("pictures"),
        QStringLiteral(" not saved on this computer (kept only on the camera's card)"));
    return clauses;
}

} // namespace

void Camera::shotsNotTakenReported(const cli::ShotsNotTaken& shots) {
    shotsNotTaken_ = shots;
}

void Camera::captureEnded(CaptureEnd end) {
    isBusyCapturing = false;
    const std::optional<cli::ShotsNotTaken> shots = std::exchange(shotsNotTaken_, std::nullopt);
    const cli::ShotsNotTaken missed = shots.value_or(cli::ShotsNotTaken{});
    // The shot, burst or step under way when the capture stopped is taken
    // unless the stop itself left it untaken: what is left are those after
    // it, and that one then. Without any progress report nothing is counted.
    const auto leftByProgress = [&]() -> std::optional<std::int64_t> {
        if (!running_.lastProgress) {
            return std::nullopt;
        }
        const std::int64_t done = saturatingSub(std::int64_t(*running_.lastProgress) + 1,
                                                std::min<std::int64_t>(missed.stopped, 1));
        const std::int64_t pictures = saturatingMul(done, running_.picturesPerShot);
        return std::max<std::int64_t>(0, saturatingSub(running_.pictures, pictures));
    };
    const bool simulating = isSimulating();
    QString text;
    QStringList clauses;
    switch (end) {
    case CaptureEnd::completed:
        text = simulating ? QStringLiteral("Simulation completed")
                          : QStringLiteral("Capture completed");
        clauses = missedClauses(missed, missed.shots, 0);
        if (!clauses.isEmpty()) {
            text += QStringLiteral(": ") + clauses.join(QStringLiteral("; "));
        }
        break;
    case CaptureEnd::cancelled: {
        const std::optional<std::int64_t> left = leftByProgress();
        text = (simulating ? QStringLiteral("Simulation cancelled, ")
                           : QStringLiteral("Capture cancelled, ")) +
               (left ? QString::number(*left) : QString()) + QStringLiteral(" left");
        clauses = missedClauses(missed, std::nullopt, 0);
        if (!clauses.isEmpty()) {
            text += QStringLiteral("; ") + clauses.join(QStringLiteral("; "));
        }
        break;
    }
    case CaptureEnd::lost: {
        // Nobody cancelled: the camera went. The shots it left are those the
        // capture had not come to (the bridge counts what it pressed or
        // tried).
        const std::int64_t left =
            shots ? std::max<std::int64_t>(0, saturatingSub(running_.pictures, missed.shots))
                  : leftByProgress().value_or(running_.pictures);
        text = simulating ? QStringLiteral("Simulation stopped, the camera was lost")
                          : QStringLiteral("Capture stopped, the camera was lost");
        clauses = missedClauses(missed, running_.pictures, left);
        if (!clauses.isEmpty()) {
            text += QStringLiteral(": ") + clauses.join(QStringLiteral("; "));
        }
        break;
    }
    }
    text += QStringLiteral(".");
    if (missed.count() > 0 || end == CaptureEnd::lost) {
        platform::logging::defaultLog().error(text);
    }
    captureProgress = text;
    timerProgress = QString();
    isSimulating = false;
    // Ready again only while connected: a capture that the camera's lost
    // connection ended leaves nothing to capture with.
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
