/*
 * Implements the window's look: fonts and label colours taken from the dark palette, one-point
 * dividers filled with an opaque colour, and a proxy over Qt's Fusion style. The proxy hands the
 * tool bar extension icons to a lazy icon engine, which asks the base style for the icon only when
 * it is first painted or measured. It also paints the tool bar through narrow clip strips. The
 * divider colour is computed once and reused by every divider.
 */
#include "app/Style.h"

#include <QApplication>
#include <QFrame>
#include <QIconEngine>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <memory>

namespace app::style {
namespace {

// The divider's colour as it shows on the window's background: the
// tertiary label colour drawn over it once. Filled opaque, a divider is a
// plain copy of pixels; filled translucent, every tall one would be blended
// row by row on Qt's pool of drawing threads, which its first use starts
// (a dozen threads for a one-point line, before the window first shows).
QColor dividerColour() {
    // Computed on the first call and kept for the process: an RGB32 pixel is filled with the
    // window colour, the translucent tertiary colour is painted over it, and pixelColor reads back
    // the blended, fully opaque result.
    static const QColor colour = [] {
        const QPalette palette = windowPalette();
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(palette.color(QPalette::Window));
        QPainter painter(&pixel);
        painter.fillRect(pixel.rect(), labelColour(palette, LabelColour::tertiary));
        painter.end();
        return pixel.pixelColor(0, 0);
    }();
    return colour;
}

// A style's standard icon, made when it is first drawn or measured.
class DeferredIconEngine : public QIconEngine {
public:
    // The state lives in one shared Made, so clones, which copy made_, share a single icon made at
    // most once among them.
    DeferredIconEngine(QPointer<QStyle> style, QStyle::StandardPixmap standard,
                       Qt::LayoutDirection direction)
        : made_(std::make_shared<Made>(Made{std::move(style), standard, direction, {}, false})) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return icon().isNull(); }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }
    QString key() const override { return QStringLiteral("kelvadrome.deferred"); }

private:
    struct Made {
        QPointer<QStyle> style;
        QStyle::StandardPixmap standard;
        Qt::LayoutDirection direction;
        QIcon icon;
        bool done;
    };

    const QIcon& icon() {
        // Asks the style only on the first call, with the recorded layout direction; once the
        // QPointer is null nothing is built, and every query sees the empty icon.
        if (!made_->done && made_->style) {
            QStyleOption option;
            option.direction = made_->direction;
            made_->icon = made_->style->standardIcon(made_->standard, &option);
            made_->done = true;
        }
        return made_->icon;
    }

    std::shared_ptr<Made> made_; // shared by the copies
};

class WindowStyle : public QProxyStyle {
public:
    WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QIcon standardIcon(StandardPixmap standard, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (standard != SP_ToolBarHorizontalExtensionButton &&
            standard != SP_ToolBarVerticalExtensionButton) {
            return QProxyStyle::standardIcon(standard, option, widget);
        }
        // The direction comes from the option first, then the widget, then the application; it is
        // stored now because drawing happens later, outside this call.
        const Qt::LayoutDirection direction =
            option ? option->direction
                   : (widget ? widget->layoutDirection() : QGuiApplication::layoutDirection());
        return QIcon(new DeferredIconEngine(baseStyle(), standard, direction));
    }

    // The tool bar drawn in strips: Qt blends a translucent line longer than
    // about a hundred pixels on its pool of drawing threads, which the first
    // such line starts (a dozen threads for the tool bar's edge lines, before
    // the window first shows). In strips the same pixels are drawn here.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // Any other element, or a call without an option or a painter, goes to Fusion unchanged.
        if (element != CE_ToolBar || !option || !painter) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        constexpr int stripWidth = 64;
        const QRect area = option->rect;
        // Each pass draws the whole tool bar clipped to one 64-pixel strip; a bar with left 0 and
        // width 200 takes strips at 0, 64, 128 and 192, and the last strip reaches past the right
        // edge.
        for (int x = area.left(); x <= area.right(); x += stripWidth) {
            // Save and restore keep one strip's clip from narrowing the next and hand the caller's
            // clip back unchanged.
            painter->save();
            painter->setClipRect(QRect(x, area.top(), stripWidth, area.height()),
                                 Qt::IntersectClip);
            QProxyStyle::drawControl(element, option, painter, widget);
            painter->restore();
        }
    }
};

} // namespace

QStyle* windowStyle() {
    // Returns a new style on every call; the caller owns it.
    return new WindowStyle;
}

QFont systemFont(int size, QFont::Weight weight) {
    QFont font = QApplication::font();
    // A pixel size, since the window's points are Qt's device-independent pixels.
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QFont bodyFont() {
    return systemFont(bodyTextSize);
}

QFont subheadlineFont() {
    return systemFont(subheadlineTextSize);
}

QColor labelColour(const QPalette& palette, LabelColour colour) {
    // Always the Active WindowText colour, whatever group is painted; secondary and tertiary keep
    // its RGB and set alpha to 0.55 and 0.3.
    QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    switch (colour) {
    case LabelColour::primary:
        break;
    case LabelColour::secondary:
        text.setAlphaF(0.55f);
        break;
    case LabelColour::tertiary:
        text.setAlphaF(0.3f);
        break;
    }
    return text;
}

void setLabelColour(QWidget* widget, LabelColour colour) {
    QPalette palette = widget->palette();
    // The colour comes from the window's palette, not the widget's, and is set for the Active and
    // Inactive groups and for ButtonText as well, so labels and buttons keep it when the window
    // loses focus; the Disabled group stays as it was.
    const QColor text = labelColour(windowPalette(), colour);
    palette.setColor(QPalette::Active, QPalette::WindowText, text);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, text);
    palette.setColor(QPalette::Active, QPalette::ButtonText, text);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, text);
    widget->setPalette(palette);
}

QLabel* subheadline(const QString& text, LabelColour colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(subheadlineFont());
    setLabelColour(label, colour);
    return label;
}

QLabel* body(const QString& text, LabelColour colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(bodyFont());
    setLabelColour(label, colour);
    return label;
}

QFrame* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    // The line is its own background: auto-fill paints the Window role, which here holds the
    // opaque divider colour.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, dividerColour());
    line->setPalette(palette);
    if (orientation == Qt::Horizontal) {
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        line->setFixedWidth(1);
        line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    return line;
}

QPalette windowPalette() {
    QPalette palette;
    const QColor window(40, 40, 42);
    const QColor base(30, 30, 32);
    const QColor button(60, 60, 63);
    const QColor text(236, 236, 236);
    const QColor disabledText(236, 236, 236, 90);
    const QColor accent(10, 132, 255);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, button);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(85, 85, 88));
    palette.setColor(QPalette::Midlight, QColor(70, 70, 73));
    palette.setColor(QPalette::Mid, QColor(50, 50, 52));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    // The three text roles share one translucent colour when disabled; the calls above, with no
    // group given, set every group, and these override only Disabled.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(50, 50, 52));
    return palette;
}

} // namespace app::style
