/*
 * Implements the crop rectangle layer: its selection style with a looping dash animation, a size
 * label that follows the path, corner-zone detection, hit-testing, and the text form of
 * DragCorner. Both constructors run applyStyle and then setUpLabel. setUpLabel clears the fill
 * that applyStyle set, so the rectangle starts unfilled until applySelectionStyle runs again. Each
 * setPath recomputes the label's text and position from the new bounding box. Visual changes go
 * through setNeedsDisplay for the hosting view to repaint.
 */
#include "imaging/CropLayer.h"

#include "imaging/library/Extensions.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QVariantAnimation>

#include <cmath>

namespace imaging {
namespace {

// The platform's light grey (two thirds white) and its small system font
// size.
const QColor lightGray = QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3);
constexpr double smallSystemFontSize = 11.0;

// The accent colour of the user's palette.
QColor accentColor() {
    return QGuiApplication::palette().color(QPalette::Highlight);
}

// A box side in image pixels, cut to a whole number; none when it is not
// finite or does not fit.
std::optional<qint64> wholePixels(double points, double scale) {
    // trunc cuts toward zero: a 150.7-point side at scale 0.5 gives 301.4, so 301; a negative side
    // such as -3.7 gives -3.
    const double pixels = std::trunc(points / scale);
    // Converting a double at or beyond ±2^63 to qint64 is undefined behaviour, so such values, and
    // infinities or NaN from a zero scale, give none instead.
    if (!std::isfinite(pixels) || std::fabs(pixels) >= 9223372036854775808.0) { // 2^63
        return std::nullopt;
    }
    return qint64(pixels);
}

} // namespace

// These texts are the enum's identity for both parsing and hashing, so changing one changes both.
QString rawValue(DragCorner corner) {
    switch (corner) {
    case DragCorner::topleft:
        return QStringLiteral("top left");
    case DragCorner::topright:
        return QStringLiteral("top right");
    case DragCorner::bottomright:
        return QStringLiteral("bottom right");
    case DragCorner::bottomleft:
        return QStringLiteral("bottom left");
    case DragCorner::none:
        break;
    }
    return QStringLiteral("none");
}

// Tries the five corners in declaration order; the comparison is exact and case-sensitive, so "Top
// Left" gives none.
std::optional<DragCorner> dragCornerFromRawValue(const QString& text) {
    for (DragCorner corner : {DragCorner::topleft, DragCorner::topright, DragCorner::bottomright,
                              DragCorner::bottomleft, DragCorner::none}) {
        if (rawValue(corner) == text) {
            return corner;
        }
    }
    return std::nullopt;
}

// Hashing the raw text makes equal corners hash alike, since each corner has its own distinct
// text.
size_t qHash(DragCorner corner, size_t seed) noexcept {
    return ::qHash(rawValue(corner), seed);
}

CropLayer::CropLayer(double contentsScale, QObject* parent) : ShapeLayer(parent) {
    this->contentsScale = contentsScale;
    applyStyle();
    setUpLabel();
}

CropLayer::CropLayer(const CropLayer& layer, QObject* parent) : ShapeLayer(parent) {
    // Geometry comes from the other layer first, so that setUpLabel's labelPosition reads the
    // copied path or frame.
    copyGeometry(layer);
    applyStyle();
    setUpLabel();
}

QString CropLayer::sizeLabel() const {
    // A zero scale would turn every side into an infinity or NaN; the check returns empty before
    // any division.
    if (scale == 0 || !std::isfinite(scale)) {
        return QString();
    }
    const QRectF box = pathBoundingBox();
    // Example: a box of 320 x 180 points at scale 0.5 gives "640 x 360 scale: 50%".
    const std::optional<qint64> w = wholePixels(box.width(), scale);
    const std::optional<qint64> h = wholePixels(box.height(), scale);
    if (!w || !h) {
        return QString();
    }
    return QString::number(*w) + QStringLiteral(" x ") + QString::number(*h) +
           QStringLiteral(" scale: ") + library::formatDecimal(scale * 100, 0) +
           QStringLiteral("%");
}

QPointF CropLayer::labelPosition() const {
    // Boxes are y-up: the top edge is the larger y.
    const QRectF box = path() ? pathBoundingBox() : frame();
    // box.bottom() is the larger y, which in y-up space is the top edge, so the label sits
    // textHeight (12) points below the top. A box from y -100 to 0 puts it at y -12.
    return QPointF(box.center().x(), box.bottom() - textHeight);
}

void CropLayer::applySelectionStyle() {
    lineWidth = isSelected ? 2.0 : 1.0;
    strokeColor = lightGray;
    fillColor = isSelected ? QColor::fromRgbF(0, 0, 0, 0.1) : QColor(Qt::transparent);
    setNeedsDisplay();
}

void CropLayer::applyStyle() {
    applySelectionStyle();
    // The pattern's period is 10 + 5 = 15, which matches the animation's end phase, so each loop
    // restarts without a visible jump.
    lineDashPattern = {10, 5};
    auto* dash = new QVariantAnimation;
    dash->setStartValue(0.0);
    dash->setEndValue(15.0);
    dash->setDuration(750);
    // A loop count of -1 makes QVariantAnimation repeat until it is stopped.
    dash->setLoopCount(-1);
    connect(dash, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& phase) { setLineDashPhase(phase.toDouble()); });
    addAnimation(dash, QStringLiteral("linePhase"));
}

void CropLayer::setUpLabel() {
    // Overrides the fill that applyStyle set, so the rectangle shows no fill until the next
    // applySelectionStyle.
    fillColor = Qt::transparent;
    textLayer.foregroundColor = accentColor();
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(int(smallSystemFontSize));
    textLayer.font = font;
    textLayer.fontSize = smallSystemFontSize;
    textLayer.string = QStringLiteral("Crop Size: ");
    textLayer.alignmentMode = Qt::AlignHCenter;
    textLayer.backgroundColor = Qt::transparent;
    const QPointF at = labelPosition();
    // A fixed 400-point-wide frame, centred by AlignHCenter, leaves room for the longest size
    // text.
    textLayer.setFrame(QRectF(at.x(), at.y(), 400, textHeight));
    textLayer.position = at;
    setNeedsDisplay();
}

DragCorner CropLayer::cornerAtPoint(QPointF point) const {
    const QRectF box = pathBoundingBox();
    const double w = box.width();
    const double h = box.height();
    const double x = point.x();
    const double y = point.y();
    // Zones overlap when a side is under 100 points. For a 60 x 60 box, the point (30, 30) meets
    // all four rules, and the first, top left, wins.
    if (x < 50 && y > h - 50) {
        return DragCorner::topleft;
    }
    if (x > w - 50 && y > h - 50) {
        return DragCorner::topright;
    }
    if (x > w - 50 && y < 50) {
        return DragCorner::bottomright;
    }
    if (x < 50 && y < 50) {
        return DragCorner::bottomleft;
    }
    return DragCorner::none;
}

void CropLayer::setPath(std::optional<QPainterPath> path) {
    // The path is stored first so that sizeLabel and labelPosition below read the new bounding
    // box.
    ShapeLayer::setPath(std::move(path));
    textLayer.string = sizeLabel();
    textLayer.position = labelPosition();
    setNeedsDisplay();
}

CropLayer* CropLayer::hitTest(QPointF superlayerPoint) {
    if (!path()) {
        return nullptr;
    }
    QPainterPath shape = *path();
    // This changes only a copy, so the stored path keeps its fill rule. Winding fill counts the
    // interior whichever way the corners run.
    shape.setFillRule(Qt::WindingFill);
    return shape.contains(convertFromSuperlayer(superlayerPoint)) ? this : nullptr;
}

void CropLayer::paint(QPainter& painter, const QTransform& toWidget) const {
    ShapeLayer::paint(painter, toWidget);
    // The label is in layer space: the transform first maps it to the superlayer, then to the
    // widget.
    textLayer.paint(painter, transformToSuperlayer() * toWidget);
}

// Callers pass a negative y (the height below the position), so the path runs downwards in y-up
// space.
QPainterPath CropLayer::rectanglePath(double x, double y) {
    QPainterPath path;
    path.moveTo(0, 0);
    path.lineTo(0, y);
    path.lineTo(x, y);
    path.lineTo(x, 0);
    path.closeSubpath();
    return path;
}

} // namespace imaging
