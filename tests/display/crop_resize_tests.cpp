// Resizing a crop rectangle from each corner, as a table of corners and
// pointer positions: which size governs (the pointer's width or its height
// against the aspect ratio), what stays fixed, the limits that keep the
// rectangle in the view, and the pointer positions that are ignored.
//
// A 750 by 500 point view (y up) and the aspect 0.5625 (height / width)
// throughout. Most rows start from the rectangle at (200, 400), 320 by 180
// points (its lower-right corner at (520, 220)); the rows of a limit start
// from a small rectangle near a view edge, where the aspect ratio allows less
// than the pointer asks for.
#include "imaging/CropGeometry.h"

#include <gtest/gtest.h>

#include <optional>

using namespace imaging;
using imaging::crop::resizeFromCorner;

namespace {

struct ResizeCase {
    const char* name;
    DragCorner corner;
    QPointF position; // the rectangle's top-left corner
    QSizeF box;
    QPointF pointer;
    std::optional<QPointF> pathCorner; // none: the event is ignored
    std::optional<QPointF> newPosition;
};

constexpr double kAspect = 0.5625;
const QSizeF kView(750, 500);
const QPointF kAt(200, 400);
const QSizeF kBox(320, 180);

} // namespace

TEST(CropResize, EachCornerResizesWithTheAspectKeptAndTheOppositeCornerFixed) {
    const ResizeCase cases[] = {
        // --- top right: the lower-left corner (200, 220) stays ---
        {"top right, the height governs",
         DragCorner::topright,
         kAt,
         kBox,
         {300, 350},
         QPointF(130 / kAspect, -130),
         QPointF(200, 350)},
        {"top right, the width governs",
         DragCorner::topright,
         kAt,
         kBox,
         {600, 430},
         QPointF(400, -225),
         QPointF(200, 445)},
        // Near the right edge the height is held to (750 - 600) * aspect,
        // and the top still goes to the pointer.
        {"top right, the height held by the view's width",
         DragCorner::topright,
         {600, 300},
         {100, 56.25},
         {610, 400},
         QPointF(150, -84.375),
         QPointF(600, 400)},
        {"top right, the pointer below the fixed corner",
         DragCorner::topright,
         kAt,
         kBox,
         {300, 219},
         std::nullopt,
         std::nullopt},

        // --- bottom left: the top-right corner (520, 400) stays ---
        {"bottom left, the height governs",
         DragCorner::bottomleft,
         kAt,
         kBox,
         {500, 300},
         QPointF(100 / kAspect, -100),
         QPointF(520 - 100 / kAspect, 400)},
        {"bottom left, the width governs",
         DragCorner::bottomleft,
         kAt,
         kBox,
         {100, 200},
         QPointF(420, -236.25),
         QPointF(100, 400)},
        // Near the left edge the height is held to right * aspect.
        {"bottom left, the height held by the room to the left",
         DragCorner::bottomleft,
         {50, 400},
         {100, 56.25},
         {140, 100},
         QPointF(150, -84.375),
         QPointF(0, 400)},
        {"bottom left, the pointer right of the fixed corner",
         DragCorner::bottomleft,
         kAt,
         kBox,
         {521, 300},
         std::nullopt,
         std::nullopt},

        // --- top left: the lower-right corner (520, 220) stays ---
        {"top left, the height governs",
         DragCorner::topleft,
         kAt,
         kBox,
         {500, 300},
         QPointF(80 / kAspect, -80),
         QPointF(520 - 80 / kAspect, 300)},
        {"top left, the width governs",
         DragCorner::topleft,
         kAt,
         kBox,
         {100, 300},
         QPointF(420, -236.25),
         QPointF(100, 220 + 236.25)},
        {"top left, the pointer above the view",
         DragCorner::topleft,
         kAt,
         kBox,
         {300, 501},
         std::nullopt,
         std::nullopt},

        // --- bottom right (and none): the top-left corner stays, the
        // pointer is held back instead of ignored ---
        {"bottom right, the height governs",
         DragCorner::bottomright,
         kAt,
         kBox,
         {600, 150},
         QPointF(250 / kAspect, -250),
         std::nullopt},
        {"none, as bottom right, the width governs",
         DragCorner::none,
         kAt,
         kBox,
         {400, 300},
         QPointF(200, -112.5),
         std::nullopt},
        // Near the right edge the pointer may go no lower than
        // 300 - (750 - 600) * aspect, so that the width the height asks for
        // fits in the view.
        {"bottom right, the pointer's height held by the view's width",
         DragCorner::bottomright,
         {600, 300},
         {100, 56.25},
         {610, 0},
         QPointF(150, -84.375),
         std::nullopt},
        // Near the bottom the pointer may go no further right than
        // 100 + 100 / aspect, so that the height the width asks for fits.
        {"bottom right, the pointer's width held by the view's bottom",
         DragCorner::bottomright,
         {100, 100},
         {100, 56.25},
         {700, 90},
         QPointF(100 / kAspect, -100),
         std::nullopt},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resize =
            resizeFromCorner(c.corner, c.position, c.box, c.pointer, kView, kAspect);
        if (!c.pathCorner) {
            EXPECT_FALSE(resize);
            continue;
        }
        ASSERT_TRUE(resize);
        EXPECT_NEAR(resize->pathCorner.x(), c.pathCorner->x(), 1e-9);
        EXPECT_NEAR(resize->pathCorner.y(), c.pathCorner->y(), 1e-9);
        EXPECT_NEAR(-resize->pathCorner.y() / resize->pathCorner.x(), kAspect, 1e-12);
        ASSERT_EQ(resize->position.has_value(), c.newPosition.has_value());
        if (c.newPosition) {
            EXPECT_NEAR(resize->position->x(), c.newPosition->x(), 1e-9);
            EXPECT_NEAR(resize->position->y(), c.newPosition->y(), 1e-9);
        }
    }
}
