#include "app/CaptureFooter.h"

#include "app/Bindings.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

CaptureFooter::CaptureFooter(camera::Camera& camera, QWidget* parent)
    : QWidget(parent), camera_(camera), simulate_(new QPushButton(QStringLiteral("Simulate"))),
      capture_(new QPushButton(QStringLiteral("Capture"))),
      cancel_(new QPushButton(QStringLiteral("Cancel"))) {
    setObjectName(QStringLiteral("captureFooter"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(style::divider(Qt::Horizontal, this));
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(style::defaultMargin, style::defaultMargin, style::defaultMargin,
                               style::defaultMargin);
    layout->setSpacing(style::defaultSpacing);
    outer->addWidget(content);

    QLabel* total = style::subheadline(QString(), style::LabelColour::secondary, content);
    total->setObjectName(QStringLiteral("totalLabel"));
    follow(
        total,
        [total, &camera] {
            total->setText(QStringLiteral("Total of ") +
                           QString::number(camera.totalBracketCount()) + QStringLiteral(" images"));
        },
        camera.totalBracketCount);
    layout->addWidget(total, 0, Qt::AlignHCenter);

    auto* buttons = new QWidget(content);
    buttons->setObjectName(QStringLiteral("captureButtons"));
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    simulate_->setObjectName(QStringLiteral("simulateButton"));
    capture_->setObjectName(QStringLiteral("captureButton"));
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    for (QPushButton* button : {simulate_, capture_, cancel_}) {
        button->setParent(buttons);
        buttonLayout->addWidget(button);
    }
    connect(simulate_, &QPushButton::clicked, this, [this] { runCapture(true); });
    connect(capture_, &QPushButton::clicked, this, [this] { runCapture(false); });
    // The model asks the bridge to stop and says so at once; it hears of
    // the end from the bridge.
    connect(cancel_, &QPushButton::clicked, this, [this] { camera_.cancelCapture(); });
    follow(
        this, [this] { refreshButtons(); }, camera.isBusyCapturing, camera.isConnected,
        camera.isCancelling);
    layout->addWidget(buttons, 0, Qt::AlignHCenter);

    QLabel* progress = textLabel(camera.captureProgress, content);
    progress->setObjectName(QStringLiteral("captureProgressLabel"));
    progress->setFont(style::bodyFont());
    progress->setWordWrap(true);
    progress->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for three lines, so that the buttons above stay where they are
    // while the text changes; a longer text takes more room.
    // (measured as the label measures its text: wrapped lines take a little
    // more than their line spacing).
    QStringList lines;
    for (int line = 0; line < progressLines; ++line) {
        lines.append(QStringLiteral("X"));
    }
    progress->setMinimumHeight(progress->fontMetrics()
                                   .boundingRect(QRect(0, 0, 1000, 1000),
                                                 Qt::AlignLeft | Qt::TextWordWrap,
                                                 lines.join(QLatin1Char('\n')))
                                   .height());
    layout->addWidget(progress);
}

void CaptureFooter::runCapture(bool simulate) {
    camera_.startCapture(camera_.numberOfImages(), camera_.focusBracketingOffset(), simulate,
                         camera_.focusBracketingDelay());
}

void CaptureFooter::refreshButtons() {
    const bool idle = camera_.isConnected() && !camera_.isBusyCapturing();
    simulate_->setEnabled(idle);
    capture_->setEnabled(idle);
    // Offered only where it works: not once pressed, not for the burst of
    // an exposure bracket, which the camera shoots whole.
    cancel_->setEnabled(camera_.isConnected() && camera_.canCancelCapture());
    const bool burst =
        camera_.isBusyCapturing() && camera_.runningCaptureType() == camera::CaptureType::exposure;
    cancel_->setToolTip(burst ? QStringLiteral("An exposure bracket is one burst of the camera: "
                                               "it cannot be cancelled.")
                              : QString());
}

} // namespace app
