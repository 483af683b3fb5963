/*
 * Builds the translucent panel shown during a capture. It has a centred row holding the countdown
 * and the timer text, with the progress text below that row. Each text is a white label bound to a
 * published string of the camera model, and a label hides itself while its string is empty.
 * sizeHint measures only the labels that are visible, so the panel grows past its 200 by 100 base
 * size only when its texts need more room. minimumSizeHint returns the same size, which keeps a
 * layout from squeezing the panel below what its texts need.
 */
#include "app/CaptureOverlay.h"

#include "app/Bindings.h"
#include "app/Style.h"
#include "camera/Camera.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace app {
namespace {

constexpr int stackSpacing = 12;
constexpr int countdownTextSize = 32;
constexpr int progressTextSize = 16;

QLabel* whiteText(const platform::Published<QString>& text, int size, const QString& name,
                  QWidget* parent) {
    // The label's text follows the published string, and the follow call below also ties its
    // visibility to that string.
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
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* effect = new QGraphicsOpacityEffect(this);
    // The opacity effect covers the whole widget, so the grey fill and the white texts fade
    // together.
    effect->setOpacity(panelOpacity);
    setGraphicsEffect(effect);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(textMargin, textMargin, textMargin, textMargin);
    layout->setSpacing(stackSpacing);
    // A stretch sits above the texts and another below them, which keeps the block of texts
    // vertically centred when the panel is taller than they need.
    layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(style::defaultSpacing);
    row->addStretch(1);
    countdown_ = whiteText(camera.captureCountdown, countdownTextSize,
                           QStringLiteral("overlayCountdownLabel"), this);
    row->addWidget(countdown_);
    timer_ = whiteText(camera.timerProgress, countdownTextSize, QStringLiteral("overlayTimerLabel"),
                       this);
    row->addWidget(timer_);
    row->addStretch(1);
    layout->addLayout(row);
    progress_ = whiteText(camera.captureProgress, progressTextSize,
                          QStringLiteral("overlayProgressLabel"), this);
    progress_->setWordWrap(true);
    layout->addWidget(progress_);
    layout->addStretch(1);
}

QSize CaptureOverlay::sizeHint() const {
    // The countdown row on one line; the progress text wrapped within the
    // width that leaves.
    int rowWidth = 0;
    int rowHeight = 0;
    // Only visible labels count, and spacing is added only between two of them. For example, a
    // countdown 150 wide plus a timer 60 wide gives 150 + defaultSpacing + 60, while a countdown
    // alone gives 150.
    for (const QLabel* label : {countdown_, timer_}) {
        if (!label->isHidden()) {
            rowWidth += (rowWidth > 0 ? style::defaultSpacing : 0) + label->sizeHint().width();
            rowHeight = std::max(rowHeight, label->sizeHint().height());
        }
    }
    // Take a row 150 wide: 150 + 24 = 174, which is less than 200, so the panel keeps its width of
    // 200.
    const int width = std::max(panelWidth, rowWidth + 2 * textMargin);
    int height = 2 * textMargin + rowHeight;
    if (!progress_->isHidden()) {
        // The progress text wraps within the panel's inner width. Take a row 40 high and a
        // progress text of 20: 24 + 40 + 12 + 20 = 96, which rounds up to the base height of 100.
        height += stackSpacing + progress_->heightForWidth(width - 2 * textMargin);
    }
    return {width, std::max(panelHeight, height)};
}

QSize CaptureOverlay::minimumSizeHint() const {
    // A layout cannot shrink the panel below the size its texts need.
    return sizeHint();
}

void CaptureOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 128, 128));
    // The rounded rectangle fills the whole widget, so the panel's shape follows its sizeHint.
    painter.drawRoundedRect(rect(), cornerRadius, cornerRadius);
}

} // namespace app
