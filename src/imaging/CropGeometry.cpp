#include "imaging/CropGeometry.h"

#include <algorithm>
#include <cmath>

namespace imaging::crop {

double displayScale(QSizeF viewSize, QSizeF nativeSize) {
    return std::min(viewSize.width() / nativeSize.width(), viewSize.height() / nativeSize.height());
}

QPainterPath CornerBounds::path() const {
    return CropLayer::rectanglePath(right - left, bottom - top);
}

std::optional<CornerBounds> cornerBounds(QPointF start, QPointF end, QSizeF viewSize) {
    const double width = viewSize.width();
    const double height = viewSize.height();
    const CornerBounds bounds{
        std::min(width, std::max(start.x(), 0.0)), std::min(width, std::max(end.x(), 0.0)),
        std::min(height, std::max(end.y(), 0.0)), std::min(height, std::max(start.y(), 0.0))};
    if (!std::isfinite(bounds.left) || !std::isfinite(bounds.right) ||
        !std::isfinite(bounds.bottom)) {
        return std::nullopt;
    }
    return bounds;
}

std::optional<QPointF> movedPosition(QPointF position, QPointF delta, QSizeF box, QSizeF viewSize) {
    const double x = position.x() + delta.x();
    const double y = position.y() + delta.y();
    if (x < 0 || x + box.width() > viewSize.width() || y > viewSize.height() ||
        y - box.height() < 0) {
        return std::nullopt;
    }
    return QPointF(x, y);
}

namespace {

// The top-left corner stays; the pointer is clamped so that the rectangle
// stays in the view, and kept to the right of and below that corner.
Resize fromBottomRight(QPointF position, QPointF pointer, QSizeF viewSize, double aspect) {
    const double px = position.x();
    const double py = position.y();
    const double vw = viewSize.width();
    const double mx = std::min(pointer.x(), px + std::min(vw - px, py / aspect));
    const double my = std::max(pointer.y(), py - std::min(py, (vw - px) * aspect));
    // A pointer left of or above the corner would turn the rectangle over,
    // showing one rectangle while its box (which is what gets stored) is
    // another: it gives an empty side instead.
    const double lx = std::max(mx - px, 0.0);
    const double ly = std::min(my - py, 0.0);
    if (-ly / lx > aspect) {
        return Resize{QPointF(-ly / aspect, ly), std::nullopt};
    }
    return Resize{QPointF(lx, -(aspect * lx)), std::nullopt};
}

// The rectangle of height h and width w with the aspect kept, from the
// larger of the two: the height governs when h / w > aspect.
bool heightGoverns(double w, double h, double aspect) {
    return h / w > aspect;
}

} // namespace

std::optional<Resize> resizeFromCorner(DragCorner corner, QPointF position, QSizeF box,
                                       QPointF pointer, QSizeF viewSize, double aspect) {
    const double px = position.x();
    const double py = position.y();
    const double mx = pointer.x();
    const double my = pointer.y();
    const double vw = viewSize.width();
    const double vh = viewSize.height();
    switch (corner) {
    case DragCorner::bottomright:
    case DragCorner::none:
        return fromBottomRight(position, pointer, viewSize, aspect);
    case DragCorner::topright: {
        // The lower-left corner stays.
        const double bottom = py - box.height();
        if (my < bottom || my > vh || mx < px || mx > vw) {
            return std::nullopt;
        }
        const double w = std::min({vw - px, (vh - bottom) / aspect, mx - px});
        const double h = std::min({vh - bottom, (vw - px) * aspect, my - bottom});
        if (heightGoverns(w, h, aspect)) {
            return Resize{QPointF(h / aspect, -h), QPointF(px, my)};
        }
        return Resize{QPointF(w, -(aspect * w)), QPointF(px, bottom + aspect * w)};
    }
    case DragCorner::bottomleft: {
        // The top-right corner stays.
        const double right = px + box.width();
        if (my > py || my < 0 || mx < 0 || mx > right) {
            return std::nullopt;
        }
        const double w = std::min({right, py / aspect, right - mx});
        const double h = std::min({py, right * aspect, py - my});
        if (heightGoverns(w, h, aspect)) {
            return Resize{QPointF(h / aspect, -h), QPointF(right - h / aspect, py)};
        }
        return Resize{QPointF(w, -(aspect * w)), QPointF(mx, py)};
    }
    case DragCorner::topleft: {
        // The lower-right corner stays.
        const double right = px + box.width();
        const double bottom = py - box.height();
        if (my > vh || my < bottom || mx < 0 || mx > right) {
            return std::nullopt;
        }
        const double w = std::min({right, (vh - bottom) / aspect, right - mx});
        const double h = std::min({vh - bottom, right * aspect, my - bottom});
        if (heightGoverns(w, h, aspect)) {
            return Resize{QPointF(h / aspect, -h), QPointF(right - h / aspect, my)};
        }
        return Resize{QPointF(w, -(aspect * w)), QPointF(mx, bottom + aspect * w)};
    }
    }
    return std::nullopt;
}

} // namespace imaging::crop
