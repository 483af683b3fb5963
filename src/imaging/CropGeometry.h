// The arithmetic of crop editing, apart from the view that does it: the
// display scale, the view bounds of the stored corners, and where a moved or
// resized crop rectangle goes.
//
// Everything here is in a view's y-up space (origin at the lower-left
// corner, y growing upwards, see Layers.h). A crop rectangle is given by its
// position, the top-left corner, and its box, the width and height of its
// path; its path runs from the position to the right and downwards.
#pragma once

#include "imaging/CropLayer.h"

#include <QPointF>
#include <QSizeF>

#include <optional>

namespace imaging::crop {

// The aspect ratio (height / width) a resized rectangle keeps when the model
// has no usable crop aspect ratio.
constexpr double defaultAspect = 0.5625;

// View points per image pixel for an image of `nativeSize` pixels shown in a
// view of `viewSize` points: the smaller of the two ratios. Not finite for
// an image with no pixels.
double displayScale(QSizeF viewSize, QSizeF nativeSize);

// The stored corners (already in view points) held inside the view.
struct CornerBounds {
    double left;
    double right;
    double bottom;
    double top;

    // The rectangle's path from its position (left, top).
    QPainterPath path() const;
};
// Each coordinate kept between 0 and the view's width or height; none when
// left, right or bottom is not a finite number.
std::optional<CornerBounds> cornerBounds(QPointF start, QPointF end, QSizeF viewSize);

// The position of a rectangle moved by `delta` (y-up), or none when the move
// would put any of it outside the view; touching an edge is inside.
std::optional<QPointF> movedPosition(QPointF position, QPointF delta, QSizeF box, QSizeF viewSize);

// A rectangle resized from one corner: the far corner of its new path from
// the position, and its new position when that changes.
struct Resize {
    QPointF pathCorner;
    std::optional<QPointF> position;
};
// The resize for a drag of `corner` to `pointer` with the aspect kept at
// `aspect`, or none when the event is ignored. The bottom-right corner (and
// none) keeps the top-left corner and clamps the pointer to the view and to
// the right of and below that corner; the others keep the opposite corner
// and ignore a pointer outside the view or beyond that corner.
std::optional<Resize> resizeFromCorner(DragCorner corner, QPointF position, QSizeF box,
                                       QPointF pointer, QSizeF viewSize, double aspect);

} // namespace imaging::crop
