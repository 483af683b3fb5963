#include "app/CaptureOverlay.h"

#include "app/Bindings.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int stackSpacing = 12;
constexpr int countdownTextSize = 32;
constexpr int progressTextSize = 16;

QLabel* whiteText(const platform::Published<QString>& text, int size, const QString& name,
                  QWidget* parent) {
    QLabel* label = textLabel(text, parent);
    // An empty text takes no room, so the row stays centred.
    follow(
        label, [label, &text] { label->setVisible(!text().isEmpty()); }, text);
    label->setObjectName(name);
    label->setFont(style::systemFont(size, QFont::Bold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

CaptureOverlay::CaptureOverlay(camera::Camera& camera, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("captureOverlay"));
    setFixedSize(panelWidth, panelHeight);
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(panelOpacity);
    setGraphicsEffect(effect);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(stackSpacing);
    layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(style::defaultSpacing);
    row->addStretch(1);
    row->addWidget(whiteText(camera.captureCountdown, countdownTextSize,
                             QStringLiteral("overlayCountdownLabel"), this));
    row->addWidget(whiteText(camera.timerProgress, countdownTextSize,
                             QStringLiteral("overlayTimerLabel"), this));
    row->addStretch(1);
    layout->addLayout(row);
    QLabel* progress = whiteText(camera.captureProgress, progressTextSize,
                                 QStringLiteral("overlayProgressLabel"), this);
    progress->setWordWrap(true);
    layout->addWidget(progress);
    layout->addStretch(1);
}

void CaptureOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 128, 128));
    painter.drawRoundedRect(rect(), cornerRadius, cornerRadius);
}

} // namespace app
