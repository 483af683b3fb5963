// Shape and text layers: overlays that a view paints with QPainter, for the
// crop rectangle and the histogram curves.
//
// Coordinates. Layer geometry is y-up, as the crop and histogram geometry is
// worked out: a view's own space has its origin at the lower-left corner and
// y grows upwards. Qt's widget coordinates are y-down. The two meet at one
// place only, in the hosting view: it paints its layers with
// yUpToWidget(height()) and turns pointer positions into its y-up space with
// widgetToYUp(position, height()). Nothing else converts.
//
// A layer sits in its superlayer (the hosting view's y-up space, or another
// layer) by its position, the point of its superlayer where the centre of its
// bounds lies. A layer without bounds (the usual case for the crop layer) has
// its own origin at its position, so a point of the superlayer converts into
// the layer by subtracting the position.
//
// Changes take effect at once, with no implicit animation: a layer that is
// moved or reshaped while the pointer moves simply follows it. Every change
// emits displayNeeded, on which the hosting view repaints. Main thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <optional>

class QPainter;
class QVariantAnimation;

namespace imaging {

// From a view's y-up space to its widget coordinates, and back.
inline QTransform yUpToWidget(double viewHeight) {
    return QTransform(1, 0, 0, -1, 0, viewHeight);
}
inline QPointF widgetToYUp(QPointF widgetPoint, double viewHeight) {
    return QPointF(widgetPoint.x(), viewHeight - widgetPoint.y());
}

// A text in a rectangle of its superlayer, drawn upright whatever the
// direction of the superlayer's y axis; the text starts at the top of its
// rectangle.
class TextLayer {
public:
    QString string;
    QColor foregroundColor = Qt::white;
    QFont font;
    double fontSize = 36;
    Qt::Alignment alignmentMode = Qt::AlignLeft;
    QColor backgroundColor = Qt::transparent;
    QRectF bounds;
    QPointF position;

    // The rectangle in the superlayer: the bounds' size centred on the
    // position.
    QRectF frame() const;
    // Sets bounds and position so that the rectangle becomes `frame`.
    void setFrame(const QRectF& frame);

    // `toWidget` maps the superlayer's space to the painter's.
    void paint(QPainter& painter, const QTransform& toWidget) const;
};

class ShapeLayer : public QObject {
    Q_OBJECT

public:
    explicit ShapeLayer(QObject* parent = nullptr);
    ~ShapeLayer() override;

    // --- geometry ---------------------------------------------------------------
    const std::optional<QPainterPath>& path() const { return path_; }
    virtual void setPath(std::optional<QPainterPath> path);
    // The bounding box of the path; an empty rectangle at the origin without
    // a path.
    QRectF pathBoundingBox() const;

    QPointF position() const { return position_; }
    void setPosition(QPointF position);
    QRectF bounds() const { return bounds_; }
    void setBounds(const QRectF& bounds);
    // The layer's rectangle in its superlayer.
    QRectF frame() const;
    void setFrame(const QRectF& frame);

    // A point of the superlayer in this layer's space.
    QPointF convertFromSuperlayer(QPointF point) const;
    // This layer's space in the superlayer's.
    QTransform transformToSuperlayer() const;

    // --- style (applied at the next paint; call setNeedsDisplay after
    // changing it directly) ------------------------------------------------------
    double contentsScale = 1.0;
    double lineWidth = 1.0;
    QColor strokeColor = Qt::transparent;
    QColor fillColor = Qt::black;
    // Lengths drawn and left open, in view points.
    QList<double> lineDashPattern;
    double lineDashPhase = 0;
    Qt::PenJoinStyle lineJoin = Qt::MiterJoin;
    // Clip the painting to the bounds.
    bool masksToBounds = false;

    void setLineDashPhase(double phase);

    // --- animations ---------------------------------------------------------------
    // Starts the animation and keeps it under the key (the layer owns it),
    // replacing the one under that key before.
    void addAnimation(QVariantAnimation* animation, const QString& key);
    QVariantAnimation* animationForKey(const QString& key) const;

    // Asks the hosting view to repaint.
    void setNeedsDisplay();

    // Paints the layer; `toWidget` maps the superlayer's space to the
    // painter's.
    virtual void paint(QPainter& painter, const QTransform& toWidget) const;

signals:
    void displayNeeded();

protected:
    // Takes the geometry and contents scale of another layer.
    void copyGeometry(const ShapeLayer& layer);

private:
    std::optional<QPainterPath> path_;
    QPointF position_;
    QRectF bounds_;
    QMap<QString, QVariantAnimation*> animations_;
};

} // namespace imaging
