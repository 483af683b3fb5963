/*
 * Stacks the connection prompt above the capture overlay between two equal stretches, so that
 * whichever is shown sits in the vertical middle. Only one of the two shows at a time: the overlay
 * while the camera model reports a running capture, and the prompt otherwise.
 */
#include "app/CameraStatusArea.h"

#include "app/Bindings.h"
#include "app/CaptureOverlay.h"
#include "app/ConnectPrompt.h"
#include "app/LiveImageArea.h"
#include "camera/Camera.h"

#include <QVBoxLayout>

namespace app {

CameraStatusArea::CameraStatusArea(camera::Camera& camera, QWidget* parent)
    : QWidget(parent), camera_(camera), prompt_(new ConnectPrompt(camera, this)),
      overlay_(new CaptureOverlay(camera, this)) {
    setObjectName(QStringLiteral("cameraStatusArea"));
    // The area can be no larger than the live image.
    setMaximumSize(LiveImageArea::maximumImageSize);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(prompt_);
    layout->addWidget(overlay_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    follow(
        this,
        [this] {
            // Both visibilities are set from the same flag, so the prompt and the overlay never
            // show together.
            overlay_->setVisible(camera_.isBusyCapturing());
            prompt_->setVisible(!camera_.isBusyCapturing());
        },
        camera.isBusyCapturing);
}

} // namespace app
