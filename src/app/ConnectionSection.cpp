/*
 * Builds the sidebar's connection column from top to bottom: the SDK version, the camera name, a
 * disconnect row, the model's status message and a divider. Every text follows a published value
 * of the camera model. refreshDisconnectButton runs again whenever canConnect, isConnected, the
 * camera's name or the capture state changes.
 */
#include "app/ConnectionSection.h"

#include "app/Bindings.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {
namespace {

// A row of a secondary caption, a value and a flexible space.
QWidget* captionRow(const QString& caption, QLabel* value, QWidget* parent) {
    // The caption is drawn in the secondary colour. The row's stretch pushes the caption and its
    // value to the left with no gap between them, so that "Camera: " runs straight into the name.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(style::body(caption, style::LabelColour::secondary, row));
    // The value is given the same body font as the caption, so the two read as one line.
    value->setFont(style::bodyFont());
    layout->addWidget(value);
    layout->addStretch(1);
    return row;
}

} // namespace

ConnectionSection::ConnectionSection(camera::Camera& camera, QWidget* parent)
    : QWidget(parent), camera_(camera), disconnectButton_(new QPushButton(this)) {
    setObjectName(QStringLiteral("connectionSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style::defaultSpacing);

    // This label is created with no parent; adding it to captionRow's layout makes the row its
    // parent.
    QLabel* version = textLabel(camera.sdkVersion);
    version->setObjectName(QStringLiteral("sdkVersionLabel"));
    layout->addWidget(captionRow(QStringLiteral("SDK: "), version, this));

    auto* name = new QLabel;
    name->setObjectName(QStringLiteral("cameraNameLabel"));
    follow(
        name, [name, &camera] { name->setText(camera.cameraName().value_or(QString())); },
        camera.cameraName);
    layout->addWidget(captionRow(QStringLiteral("Camera: "), name, this));

    auto* disconnectRow = new QWidget(this);
    // The row keeps a fixed height even while its button is hidden, so the status text below it
    // does not move up or down.
    disconnectRow->setFixedHeight(disconnectRowHeight);
    auto* rowLayout = new QHBoxLayout(disconnectRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    disconnectButton_->setParent(disconnectRow);
    disconnectButton_->setObjectName(QStringLiteral("disconnectButton"));
    rowLayout->addWidget(disconnectButton_);
    rowLayout->addStretch(1);
    connect(disconnectButton_, &QPushButton::clicked, this, [this] { camera_.disconnectCamera(); });
    follow(
        this, [this] { refreshDisconnectButton(); }, camera.canConnect, camera.isConnected,
        camera.cameraName, camera.captureState);
    layout->addWidget(disconnectRow);

    QLabel* status = textLabel(camera.message);
    status->setObjectName(QStringLiteral("statusMessageLabel"));
    status->setFont(style::bodyFont());
    status->setWordWrap(true);
    status->setMinimumHeight(statusMinimumHeight);
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(status);
    layout->addWidget(style::divider(Qt::Horizontal, this));
}

void ConnectionSection::refreshDisconnectButton() {
    // The button shows only when canConnect and isConnected are both true.
    disconnectButton_->setVisible(camera_.canConnect() && camera_.isConnected());
    const std::optional<QString> name = camera_.cameraName();
    disconnectButton_->setText(name ? QStringLiteral("Disconnect from ") + *name
                                    : QStringLiteral("Disconnect"));
    // The button stays visible during a capture but is disabled until the capture state leaves
    // capturing.
    disconnectButton_->setEnabled(camera_.captureState() != camera::CaptureState::capturing);
}

} // namespace app
