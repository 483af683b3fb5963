/*
 * Builds three groups of tool buttons (scroll, focus and zoom), each a button row over a caption,
 * placed left, centre and right with stretches between them. Scroll and focus clicks go straight
 * to the SDK bridge. Zoom clicks also store the level in the camera's magnification, and refresh,
 * tied to that value, sets which buttons are enabled.
 */
#include "app/LiveViewControls.h"

#include "app/Bindings.h"
#include "app/Style.h"
#include "app/Symbols.h"
#include "camera/Camera.h"
#include "device/SDKProxy.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int smallSymbolSize = 10;

QColor buttonLabelColour() {
    QColor colour = style::labelColour(style::windowPalette(), style::LabelColour::primary);
    // The colour keeps its hue, but with opacity 0.4 it is drawn at 40% alpha.
    colour.setAlphaF(float(LiveViewControls::opacity));
    return colour;
}

QToolButton* symbolButton(const QString& symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(symbol);
    setSymbol(button, symbol, buttonLabelColour());
    return button;
}

// A group: a row of buttons `liveViewControlHeight` high above a caption.
QWidget* group(const QString& name, const QString& caption, QWidget* buttons, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Each builder creates its row without a parent; reparenting it here makes the group widget
    // own it.
    buttons->setParent(widget);
    buttons->setFixedHeight(LiveViewControls::liveViewControlHeight);
    layout->addWidget(buttons, 0, Qt::AlignHCenter);
    layout->addWidget(style::subheadline(caption, style::LabelColour::secondary, widget), 0,
                      Qt::AlignHCenter);
    return widget;
}

QHBoxLayout* buttonRow(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style::defaultSpacing);
    return layout;
}

} // namespace

LiveViewControls::LiveViewControls(camera::Camera& camera, QWidget* parent)
    : QWidget(parent), camera_(camera) {
    setObjectName(QStringLiteral("liveViewControls"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(style::defaultMargin, 0, style::defaultMargin, 0);
    layout->addWidget(scrollControls(), 0, Qt::AlignTop);
    layout->addStretch(1);
    layout->addWidget(focusControls(), 0, Qt::AlignTop);
    layout->addStretch(1);
    layout->addWidget(zoomControls(), 0, Qt::AlignTop);
    follow(
        this, [this] { refresh(); }, camera.magnification);
}

QWidget* LiveViewControls::scrollControls() {
    auto* row = new QWidget;
    QHBoxLayout* layout = buttonRow(row);
    struct Scroll {
        const char* symbol;
        std::int32_t dx;
        std::int32_t dy;
    };
    auto add = [this](const Scroll& scroll, QWidget* parent) {
        QToolButton* button = symbolButton(QString::fromLatin1(scroll.symbol), parent);
        connect(button, &QToolButton::clicked, this,
                [this, scroll] { scrollMagnifiedBy(scroll.dx, scroll.dy); });
        return button;
    };
    layout->addWidget(add({"chevron.left", -5, 0}, row));
    auto* column = new QWidget(row);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(2);
    // Up and down are stacked in one narrow column with smaller icons, between left and right;
    // each button moves 5 along a single axis, e.g. up is dy -5.
    for (const Scroll& scroll : {Scroll{"chevron.up", 0, -5}, Scroll{"chevron.down", 0, 5}}) {
        QToolButton* button = add(scroll, column);
        button->setIconSize(QSize(smallSymbolSize, smallSymbolSize));
        columnLayout->addWidget(button);
    }
    layout->addWidget(column);
    layout->addWidget(add({"chevron.right", 5, 0}, row));
    // Kept in scroll_ so that refresh can enable or disable the whole group at once.
    scroll_ = group(QStringLiteral("scrollControls"), QStringLiteral("Scroll"), row, this);
    return scroll_;
}

QWidget* LiveViewControls::focusControls() {
    auto* row = new QWidget;
    QHBoxLayout* layout = buttonRow(row);
    // Signed step counts, mirrored around zero: ±1, ±4 and ±7.
    const std::pair<const char*, std::int32_t> buttons[] = {
        {"person", -7},         {"chevron.backward.2", -4}, {"chevron.backward", -1},
        {"chevron.forward", 1}, {"chevron.forward.2", 4},   {"cloud", 7},
    };
    for (const auto& [symbol, steps] : buttons) {
        QToolButton* button = symbolButton(QString::fromLatin1(symbol), row);
        connect(button, &QToolButton::clicked, this, [this, steps] { rackFocusBy(steps); });
        layout->addWidget(button);
    }
    return group(QStringLiteral("focusControls"), QStringLiteral("Focus"), row, this);
}

QWidget* LiveViewControls::zoomControls() {
    auto* row = new QWidget;
    QHBoxLayout* layout = buttonRow(row);
    const char* const levels[] = {"Off", "1x", "4x", "8x"};
    // The loop index is both the level sent on click and the button's index in zoomButtons_, which
    // refresh uses to match a level to its button: 0 is Off, 3 is 8x.
    for (std::int32_t level = 0; level < 4; ++level) {
        auto* button = new QToolButton(row);
        button->setText(QString::fromLatin1(levels[level]));
        button->setObjectName(QStringLiteral("zoom") + button->text());
        button->setFont(style::systemFont(style::smallControlTextSize));
        QPalette palette = button->palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, buttonLabelColour());
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, buttonLabelColour());
        QColor disabled = palette.color(QPalette::Disabled, QPalette::ButtonText);
        // The palette's own disabled colour is faded by the same opacity, so a disabled button
        // stays dimmer than an enabled one.
        disabled.setAlphaF(disabled.alphaF() * float(opacity));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
        button->setPalette(palette);
        connect(button, &QToolButton::clicked, this, [this, level] { setZoomLevel(level); });
        layout->addWidget(button);
        zoomButtons_.append(button);
    }
    return group(QStringLiteral("zoomControls"), QStringLiteral("Zoom"), row, this);
}

void LiveViewControls::refresh() {
    const std::int64_t level = camera_.magnification();
    // Scrolling is offered only at levels 2 and 3 (4x and 8x); at Off and 1x the whole scroll
    // group is disabled.
    scroll_->setEnabled(level >= 2);
    for (qsizetype i = 0; i < zoomButtons_.size(); ++i) {
        // The button of the current level is disabled: at level 2, only Off, 1x and 8x can be
        // clicked.
        zoomButtons_[i]->setEnabled(level != i);
    }
}

void LiveViewControls::setZoomLevel(std::int32_t level) {
    // The model is written first, so refresh updates the buttons from the new level whatever the
    // bridge then does.
    camera_.magnification = level;
    camera_.sdk->setMagnification(level, 0, 0);
}

void LiveViewControls::scrollMagnifiedBy(std::int32_t dx, std::int32_t dy) {
    // Passes -1 as the level with the offsets; the model's magnification is left untouched.
    camera_.sdk->setMagnification(-1, dx, dy);
}

void LiveViewControls::rackFocusBy(std::int32_t steps) {
    camera_.sdk->rackFocus(steps);
}

} // namespace app
