// The crop rectangle of an image view: a shape layer (Layers.h) whose path is
// the rectangle, outlined with a moving dashed line, lightly filled while
// selected, with a label giving the rectangle's size in image pixels and the
// display scale. It also tells which corner zone a point lies in and
// hit-tests against its own rectangle.
//
// Geometry (y-up, see Layers.h). The view places the layer by its position,
// the rectangle's top-left corner in the view's y-up space, and gives it no
// bounds, so the layer's own origin is that corner. The path is the
// rectangle (0, 0), (0, -h), (w, -h), (w, 0), extending to the right and
// downwards. "The box" below is the bounding box of the path, an empty
// rectangle at the origin when there is no path.
//
// The hosting view paints the layer (paint, with yUpToWidget(height())) and
// repaints on displayNeeded, which the moving dash emits on every step of its
// animation. Main thread.
#pragma once

#include "imaging/Layers.h"

#include <QString>

#include <optional>

namespace imaging {

// The corners of the crop rectangle, by their raw texts.
enum class DragCorner { topleft, topright, bottomright, bottomleft, none };

// "top left", "top right", "bottom right", "bottom left", "none".
QString rawValue(DragCorner corner);
// The corner whose raw text is exactly `text`, or none.
std::optional<DragCorner> dragCornerFromRawValue(const QString& text);
// Hashes the raw text.
size_t qHash(DragCorner corner, size_t seed = 0) noexcept;

class CropLayer : public ShapeLayer {
    Q_OBJECT

public:
    // A new layer: unselected, scale 1, the given contents scale, the
    // unselected style with the dash running, and the label "Crop Size: ".
    explicit CropLayer(double contentsScale, QObject* parent = nullptr);
    // A layer made from another one (as for a presentation copy): it takes
    // the other layer's path, position, bounds and contents scale, while its
    // own fields start afresh (unselected, scale 1), then style and label are
    // set up as for a new layer. Not a copy constructor: `parent` is required.
    CropLayer(const CropLayer& layer, QObject* parent);

    // --- fields, in declaration order -------------------------------------------
    // Selected for moving or resizing: chooses line width and fill (apply
    // with applySelectionStyle after changing it).
    bool isSelected = false;
    // The size label, drawn in this layer's space.
    TextLayer textLayer;
    // View points per image pixel; set by the view.
    double scale = 1.0;
    const double textHeight = 12.0;

    // "<w> x <h> scale: <p>%": the box in image pixels, cut to whole numbers,
    // and the scale in percent without fraction digits in the current locale
    // (grouped). Empty when the scale is 0 or not finite.
    QString sizeLabel() const;
    // Where the label's centre goes: (mid x of the box, top of the box - 12);
    // without a path, the same from the layer's frame.
    QPointF labelPosition() const;

    // Line width, stroke and fill from isSelected.
    void applySelectionStyle();
    // applySelectionStyle, the dash pattern [10, 5] and the dash animation
    // (phase 0 to 15 in 0.75 s, for ever, under the key "linePhase").
    void applyStyle();
    // Clears the fill, styles the label and places it.
    void setUpLabel();
    // The corner zone of a point measured from the box's lower-left corner:
    // 50 points from each side, first rule that holds wins (top left, top
    // right, bottom right, bottom left), else none.
    DragCorner cornerAtPoint(QPointF point) const;

    // Stores the path, then shows its size in the label and moves the label
    // to labelPosition.
    void setPath(std::optional<QPainterPath> path) override;

    // This layer when its path contains the point (given in the superlayer's
    // space; non-zero winding), else none. The label is never hit.
    CropLayer* hitTest(QPointF superlayerPoint);

    // The rectangle, then the label.
    void paint(QPainter& painter, const QTransform& toWidget) const override;

    // The rectangle path from (0, 0) to the corner (x, y), closed:
    // (0, 0), (0, y), (x, y), (x, 0).
    static QPainterPath rectanglePath(double x, double y);
};

} // namespace imaging
