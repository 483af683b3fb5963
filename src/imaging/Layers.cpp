/*
 * Paints and positions the overlay layers: text and shape layers derive their rectangle from a
 * position and bounds, and paint through a transform the caller supplies. Shape layers emit
 * displayNeeded from each setter that changes geometry or dash phase. The host then repaints, and
 * paint combines the layer's own offset with the caller's transform. Animations added to a shape
 * layer are owned by it and replaced by key.
 */
#include "imaging/Layers.h"

#include <QPainter>
#include <QVariantAnimation>

#include <utility>

namespace imaging {

// The bounds' origin is ignored; only their size is centred on the position. For example, position
// (50, 40) and bounds 20 by 10 give the rectangle (40, 35, 20, 10).
QRectF TextLayer::frame() const {
    return QRectF(position.x() - bounds.width() / 2, position.y() - bounds.height() / 2,
                  bounds.width(), bounds.height());
}

void TextLayer::setFrame(const QRectF& frame) {
    // The bounds' origin is reset to zero, so frame() afterwards returns exactly the given
    // rectangle.
    bounds = QRectF(0, 0, frame.width(), frame.height());
    position = frame.center();
}

void TextLayer::paint(QPainter& painter, const QTransform& toWidget) const {
    const QRectF target = toWidget.mapRect(frame());
    painter.save();
    if (backgroundColor.alpha() > 0) {
        painter.fillRect(target, backgroundColor);
    }
    QFont textFont = font;
    // A positive fontSize overrides the font's own size, rounded and kept at one pixel or more;
    // zero or less keeps the font as given.
    if (fontSize > 0) {
        textFont.setPixelSize(qMax(1, qRound(fontSize)));
    }
    painter.setFont(textFont);
    painter.setPen(foregroundColor);
    // The painter itself is not flipped, only the rectangle is mapped, so the text stays upright
    // even under a y-up to widget transform.
    painter.drawText(target, int(alignmentMode | Qt::AlignTop), string);
    painter.restore();
}

ShapeLayer::ShapeLayer(QObject* parent) : QObject(parent) {}

ShapeLayer::~ShapeLayer() = default;

void ShapeLayer::setPath(std::optional<QPainterPath> path) {
    path_ = std::move(path);
    setNeedsDisplay();
}

QRectF ShapeLayer::pathBoundingBox() const {
    return path_ ? path_->boundingRect() : QRectF();
}

void ShapeLayer::setPosition(QPointF position) {
    position_ = position;
    setNeedsDisplay();
}

void ShapeLayer::setBounds(const QRectF& bounds) {
    bounds_ = bounds;
    setNeedsDisplay();
}

QRectF ShapeLayer::frame() const {
    return QRectF(position_.x() - bounds_.width() / 2, position_.y() - bounds_.height() / 2,
                  bounds_.width(), bounds_.height());
}

void ShapeLayer::setFrame(const QRectF& frame) {
    bounds_ = QRectF(0, 0, frame.width(), frame.height());
    // setPosition emits displayNeeded, so the bounds must already be set when it does.
    setPosition(frame.center());
}

QTransform ShapeLayer::transformToSuperlayer() const {
    const QRectF f = frame();
    // With bounds at the origin this is a translation to the frame's corner.
    return QTransform::fromTranslate(f.x() - bounds_.x(), f.y() - bounds_.y());
}

QPointF ShapeLayer::convertFromSuperlayer(QPointF point) const {
    const QRectF f = frame();
    return point - QPointF(f.x() - bounds_.x(), f.y() - bounds_.y());
}

void ShapeLayer::setLineDashPhase(double phase) {
    lineDashPhase = phase;
    setNeedsDisplay();
}

void ShapeLayer::addAnimation(QVariantAnimation* animation, const QString& key) {
    if (!animation) {
        return;
    }
    // take removes the old animation under the key, if any, before it is deleted; with none,
    // deleting null does nothing.
    delete animations_.take(key);
    animation->setParent(this);
    animations_.insert(key, animation);
    animation->start();
}

QVariantAnimation* ShapeLayer::animationForKey(const QString& key) const {
    return animations_.value(key, nullptr);
}

void ShapeLayer::setNeedsDisplay() {
    emit displayNeeded();
}

void ShapeLayer::copyGeometry(const ShapeLayer& layer) {
    path_ = layer.path_;
    position_ = layer.position_;
    bounds_ = layer.bounds_;
    contentsScale = layer.contentsScale;
}

void ShapeLayer::paint(QPainter& painter, const QTransform& toWidget) const {
    if (!path_) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps layer space to the superlayer's, then to the widget's, on top of whatever transform the
    // painter already has.
    painter.setTransform(transformToSuperlayer() * toWidget, true);
    if (masksToBounds) {
        painter.setClipRect(bounds_);
    }
    QPainterPath shape = *path_;
    // Winding fill paints overlapping subpaths of the same direction solid instead of leaving
    // holes.
    shape.setFillRule(Qt::WindingFill);
    if (fillColor.alpha() > 0) {
        painter.fillPath(shape, fillColor);
    }
    if (lineWidth > 0 && strokeColor.alpha() > 0) {
        QPen pen(strokeColor, lineWidth);
        pen.setJoinStyle(lineJoin);
        if (!lineDashPattern.isEmpty()) {
            // QPen measures dashes in line widths.
            QList<qreal> dashes;
            for (double length : lineDashPattern) {
                // For example, a pattern of 6 and 3 points at line width 2 becomes 3 and 1.5
                // widths.
                dashes.append(length / lineWidth);
            }
            pen.setDashPattern(dashes);
            pen.setDashOffset(lineDashPhase / lineWidth);
        }
        painter.strokePath(shape, pen);
    }
    painter.restore();
}

} // namespace imaging
