// Exposure settings of the camera model: the change rules of its persisted
// settings, the connected camera's value lists, the chosen positions sent
// back to it, the bracket drive modes, the shot totals, and the magnifier
// move.
#include "camera/Camera.h"

#include "camera/Checked.h"
#include "device/SDKProxy.h"
#include "platform/Log.h"

#include <QVariantMap>

#include <algorithm>

namespace camera {
namespace {

const QString continuousBracketMark = QStringLiteral("CrDrive_Continuous_Bracket_");

// A list of texts; anything else counts as an empty list.
QStringList textListIn(const QVariantMap& answer, const QString& key) {
    const QVariant value = answer.value(key);
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList();
    }
    if (value.typeId() != QMetaType::QVariantList) {
        return {};
    }
    QStringList texts;
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QString) {
            return {};
        }
        texts.append(element.toString());
    }
    return texts;
}

// One text; anything else counts as the empty text.
QString textIn(const QVariantMap& answer, const QString& key) {
    const QVariant value = answer.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Position of the first entry equal to the text, or 0.
std::int64_t positionOf(const QStringList& values, const QString& text) {
    const qsizetype position = values.indexOf(text);
    return position < 0 ? 0 : std::int64_t(position);
}

// The selection rule of the three exposure pickers: the position goes to
// the camera (also when unchanged), the label shows its text.
void select(cli::SDKProxy& sdk, void (cli::SDKProxy::*send)(std::int32_t), std::int64_t position,
            const QStringList& values, platform::Published<QString>& label) {
    if (fitsInt32(position)) {
        (sdk.*send)(std::int32_t(position));
    } else {
        platform::logging::defaultLog().error(QStringLiteral("Position ") +
                                              QString::number(position) +
                                              QStringLiteral(" not sent: outside 32 bits"));
    }
    label = position >= 0 && position < values.size() ? values.at(qsizetype(position)) : QString();
}

} // namespace

void Camera::refreshCameraSettings() {
    showCameraExposure();

    nearIso = udNearIso.value();
    farIso = udFarIso.value();

    const QVariantMap modes = sdk->stillCaptureModeValuesPossible().value_or(QVariantMap());
    stillCaptureModeValues = textListIn(modes, QStringLiteral("still_capture_mode_values"));
    QList<BracketMode> bracketModes;
    for (qsizetype i = 0; i < stillCaptureModeValues.size(); ++i) {
        if (stillCaptureModeValues.at(i).contains(continuousBracketMark)) {
            bracketModes.append(BracketMode{std::int64_t(i), stillCaptureModeValues.at(i)});
        }
    }
    bracketCaptureModeValues = bracketModes;
    // A stored mode this camera does not list would not be shot as shown:
    // the first mode it lists is shown, used and stored instead. With no
    // mode listed the stored one is kept for a later camera.
    const std::int64_t stored = udExposureBracketCaptureMode.value();
    const bool listed =
        std::any_of(bracketModes.cbegin(), bracketModes.cend(),
                    [stored](const BracketMode& mode) { return mode.index == stored; });
    bracketCaptureModeValue =
        listed || bracketModes.isEmpty() ? stored : bracketModes.first().index;
}

std::optional<BracketMode> Camera::chosenBracketMode() const {
    for (const BracketMode& mode : bracketCaptureModeValues()) {
        if (mode.index == bracketCaptureModeValue()) {
            return mode;
        }
    }
    return std::nullopt;
}

void Camera::showCameraExposure() {
    const QVariantMap exposure = sdk->exposureValuesPossible().value_or(QVariantMap());
    apertureValues = textListIn(exposure, QStringLiteral("aperture_values"));
    isoValues = textListIn(exposure, QStringLiteral("iso_values"));
    ssValues = textListIn(exposure, QStringLiteral("shutter_speed_values"));
    const QString currentAperture = textIn(exposure, QStringLiteral("aperture_current_value"));
    const QString currentIso = textIn(exposure, QStringLiteral("iso_current_value"));
    const QString currentShutterSpeed =
        textIn(exposure, QStringLiteral("shutter_speed_current_value"));

    // An empty list leaves its position and label as they were.
    if (!ssValues().isEmpty()) {
        shutterSpeed = positionOf(ssValues(), currentShutterSpeed);
    }
    if (!apertureValues().isEmpty()) {
        aperture = positionOf(apertureValues(), currentAperture);
    }
    if (!isoValues().isEmpty()) {
        iso = positionOf(isoValues(), currentIso);
    }
}

void Camera::numberOfImagesWritten() {
    udNumberOfImages.setValue(numberOfImages());
    updateTotalBracketCount();
}

void Camera::liveViewRefreshIntervalWritten() {
    udLiveViewRefreshInterval.setValue(liveViewRefreshInterval());
    liveViewRefreshForBridge_ = liveViewRefreshInterval();
}

void Camera::liveViewCaptureRefreshIntervalWritten() {
    udLiveViewCaptureRefreshInterval.setValue(liveViewCaptureRefreshInterval());
    liveViewCaptureRefreshForBridge_ = liveViewCaptureRefreshInterval();
}

void Camera::captureTypeWritten() {
    udCaptureType.setValue(rawValue(captureType()));
    updateTotalBracketCount();
}

void Camera::bracketCaptureModeValueWritten() {
    udExposureBracketCaptureMode.setValue(bracketCaptureModeValue());
    updateExposureBracketCount();
}

void Camera::selectAperture() {
    select(*sdk, &cli::SDKProxy::setAperture, aperture(), apertureValues(), apertureLabel);
}

void Camera::selectIso() {
    select(*sdk, &cli::SDKProxy::setIso, iso(), isoValues(), isoLabel);
}

void Camera::selectShutterSpeed() {
    select(*sdk, &cli::SDKProxy::setShutterSpeed, shutterSpeed(), ssValues(), shutterSpeedLabel);
}

void Camera::updateExposureBracketCount() {
    const std::optional<BracketMode> mode = chosenBracketMode();
    exposureBracketCount = mode ? mode->pictures() : 0;
}

void Camera::updateTotalBracketCount() {
    switch (captureType()) {
    case CaptureType::focus:
        totalBracketCount = numberOfImages();
        break;
    case CaptureType::exposure:
        totalBracketCount = exposureBracketCount();
        break;
    case CaptureType::combined:
        totalBracketCount = saturatingMul(exposureBracketCount(), numberOfImages());
        break;
    case CaptureType::program: {
        const std::shared_ptr<Program> program = programs->selectedProgram();
        totalBracketCount = program ? std::int64_t(program->steps().size()) : 0;
        break;
    }
    }
}

void Camera::moveMagnifier(std::int64_t dx, std::int64_t dy) {
    if (!fitsInt32(dx) || !fitsInt32(dy)) {
        platform::logging::defaultLog().error(
            QStringLiteral("Magnifier move ") + QString::number(dx) + QStringLiteral(", ") +
            QString::number(dy) + QStringLiteral(" refused: outside 32 bits"));
        return;
    }
    // -1 keeps the magnification.
    sdk->setMagnification(-1, std::int32_t(dx), std::int32_t(dy));
}

} // namespace camera
