/*
 * Lays out three labels in white, bound through textLabel to the camera's shutter speed, aperture
 * and ISO texts. Equal stretches sit before, between and after them, so the labels spread evenly
 * across the width.
 */
#include "app/ExposureReadout.h"

#include "app/Bindings.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QHBoxLayout>

namespace app {

ExposureReadout::ExposureReadout(camera::Camera& camera, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("exposureReadout"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // This stretch, plus one after each label, gives four equal gaps, so the outer gaps match the
    // inner ones.
    layout->addStretch(1);
    const std::pair<const platform::Published<QString>*, const char*> labels[] = {
        {&camera.shutterSpeedLabel, "shutterSpeedReadout"},
        {&camera.apertureLabel, "apertureReadout"},
        {&camera.isoLabel, "isoReadout"},
    };
    for (const auto& [text, name] : labels) {
        QLabel* label = textLabel(*text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(style::systemFont(textSize, QFont::Light));
        layout->addWidget(label);
        layout->addStretch(1);
    }
}

} // namespace app
