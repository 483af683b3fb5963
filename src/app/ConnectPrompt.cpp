/*
 * Shows the model's message along with a Connect button and a Scan button. refresh chooses which
 * of them are visible from the camera state, and it runs again whenever the state, canConnect or
 * the camera's name is published.
 */
#include "app/ConnectPrompt.h"

#include "app/Bindings.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

ConnectPrompt::ConnectPrompt(camera::Camera& camera, QWidget* parent)
    : QWidget(parent), camera_(camera), status_(textLabel(camera.message, this)),
      connect_(new QPushButton(this)),
      scan_(new QPushButton(QStringLiteral("Scan for cameras"), this)) {
    setObjectName(QStringLiteral("connectPrompt"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style::defaultSpacing);
    status_->setObjectName(QStringLiteral("promptMessageLabel"));
    status_->setFont(style::bodyFont());
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignCenter);
    // The message keeps at least this height, so the buttons below it do not jump when a short
    // message replaces a longer one.
    status_->setMinimumHeight(statusMinimumHeight);
    layout->addWidget(status_);
    connect_->setObjectName(QStringLiteral("connectButton"));
    scan_->setObjectName(QStringLiteral("scanButton"));
    layout->addWidget(connect_, 0, Qt::AlignHCenter);
    layout->addWidget(scan_, 0, Qt::AlignHCenter);
    connect(connect_, &QPushButton::clicked, this, [this] { camera_.connectCamera(); });
    connect(scan_, &QPushButton::clicked, this, [this] { camera_.scanForCameras(); });
    follow(
        this, [this] { refresh(); }, camera.state, camera.canConnect, camera.cameraName);
}

void ConnectPrompt::refresh() {
    const camera::CameraState state = camera_.state();
    // The message shows in every state except connected.
    status_->setVisible(state != camera::CameraState::connected);
    // The Connect button shows only when a camera is available, and the Scan button shows only
    // when there is no camera. In any other state neither button shows.
    connect_->setVisible(state == camera::CameraState::available);
    const std::optional<QString> name = camera_.cameraName();
    // A camera named "X" gives "Connect to X"; a camera with no name gives a plain "Connect".
    connect_->setText(name ? QStringLiteral("Connect to ") + *name : QStringLiteral("Connect"));
    connect_->setEnabled(camera_.canConnect());
    scan_->setVisible(state == camera::CameraState::noCamera);
    // The Scan button is enabled exactly when Connect is not, so the two are never enabled
    // together.
    scan_->setEnabled(!camera_.canConnect());
}

} // namespace app
