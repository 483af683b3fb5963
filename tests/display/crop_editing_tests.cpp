// Crop editing on an image view, driven by synthetic mouse events: drawing a
// new rectangle, moving it, resizing it from each corner with the aspect
// ratio kept, the corners stored in image pixels, the crop layer built from
// stored corners, the live view's crop-layer update and the bad inputs
// (empty rectangles, drags outside the view, an image with no pixels, a view
// without a layer, an unusable aspect ratio).
//
// Points in these tests are y-up view points (origin at the view's lower-left
// corner), as the crop geometry works; the helpers turn them into the widget
// positions the events carry. The views are 750 by 500 points over the
// model's 6000 by 4000 pixel image unless a test says otherwise: one view
// point is 8 image pixels, exactly.
#include "display_support.h"

#include "imaging/CropView.h"
#include "imaging/LayerView.h"
#include "imaging/LayoutModel.h"
#include "imaging/MetalLayerView.h"
#include "imaging/RenderTask.h"
#include "platform/Log.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace imaging;
namespace logging = platform::logging;

namespace {

const QSizeF kNative(6000, 4000);

void expectPoint(std::optional<QPointF> actual, QPointF expected, double tolerance = 1e-6) {
    ASSERT_TRUE(actual);
    EXPECT_NEAR(actual->x(), expected.x(), tolerance);
    EXPECT_NEAR(actual->y(), expected.y(), tolerance);
}

// The far corner of a layer's path from its position.
QPointF pathCorner(const CropLayer& layer) {
    const QRectF box = layer.pathBoundingBox();
    return QPointF(box.width(), -box.height());
}

class CropEditingTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        layoutModel().activeImageView = 0;
        previousSink_ = logging::setSink(
            [this](const logging::Record& record) { logLines.push_back(record.message); });
        view = makeView(*model, QSize(750, 500));
    }
    void TearDown() override {
        if (commandDown_) {
            commandKey(false);
        }
        view.reset();
        QCoreApplication::processEvents(); // queued cursor changes
        logging::setSink(previousSink_);
    }

    static std::unique_ptr<CropView> makeView(ImgProvider& provider, QSize size) {
        auto v = std::make_unique<CropView>(provider, QRect(QPoint(0, 0), size));
        v->setWantsLayer(true);
        v->show();
        return v;
    }

    AdjustmentsController& adjustments() { return *model->stdAdjustmentsController; }
    void storeCrop(QPointF start, QPointF end) {
        adjustments().setStartPoint(start);
        adjustments().setEndPoint(end);
    }

    // --- the mouse, at y-up view points ----------------------------------------------
    QPoint widgetPoint(QPointF viewPoint) const {
        return QPoint(qRound(viewPoint.x()), qRound(current().height() - viewPoint.y()));
    }
    void press(QPointF at, bool command = false) {
        if (command != commandDown_) {
            commandKey(command);
        }
        testing::internal::CaptureStdout(); // the view's trace line
        QTest::mousePress(&current(), Qt::LeftButton, modifiers(), widgetPoint(at));
        testing::internal::GetCapturedStdout();
    }
    void drag(QPointF to) { QTest::mouseMove(&current(), widgetPoint(to)); }
    void release(QPointF at) {
        QTest::mouseRelease(&current(), Qt::LeftButton, modifiers(), widgetPoint(at));
    }
    // Press, drags through the points, release at the last one.
    void gesture(QPointF from, const std::vector<QPointF>& through, bool command = false) {
        press(from, command);
        for (QPointF p : through) {
            drag(p);
        }
        release(through.empty() ? from : through.back());
    }
    void commandKey(bool down) {
        QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control,
                        down ? Qt::ControlModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(&current(), &event);
        commandDown_ = down;
    }
    Qt::KeyboardModifiers modifiers() const {
        return commandDown_ ? Qt::ControlModifier : Qt::NoModifier;
    }

    // The view the mouse goes to.
    CropView& current() const { return target ? *target : *view; }

    bool logged(const QString& line) const { return logLines.contains(line); }
    int savesTried() const {
        return int(logLines.count(QStringLiteral("Error saving adjustment")));
    }

    std::unique_ptr<CropView> view;
    CropView* target = nullptr;
    QStringList logLines;

private:
    logging::Sink previousSink_;
    bool commandDown_ = false;
};

} // namespace

// --- drawing a new rectangle --------------------------------------------------------

TEST_F(CropEditingTest, ANewRectangleIsDrawnFromItsStartAndStoredInWholeImagePixels) {
    // 700 by 500 points: 7 / 60 points per pixel, so the stored start is
    // seen unrounded during the drag.
    view->resize(700, 500);
    ASSERT_NEAR(view->displayScale(), 7.0 / 60, 1e-12);

    press({100, 300});
    EXPECT_EQ(view->startPoint, QPointF(100, 300));
    EXPECT_EQ(view->cropResizeCorner, DragCorner::none);
    EXPECT_FALSE(view->cropLayer);
    EXPECT_FALSE(adjustments().startPoint());

    // The first drag places the layer at the start, selected and without a
    // path, and stores the start as it is.
    drag({101, 299});
    ASSERT_TRUE(view->cropLayer);
    CropLayer& layer = *view->cropLayer;
    EXPECT_EQ(layer.position(), QPointF(100, 300));
    EXPECT_TRUE(layer.isSelected);
    EXPECT_EQ(layer.lineWidth, 2.0);
    EXPECT_FALSE(layer.path());
    EXPECT_NEAR(layer.scale, 7.0 / 60, 1e-12);
    expectPoint(adjustments().startPoint(), {100 * 60.0 / 7, 300 * 60.0 / 7});
    EXPECT_FALSE(adjustments().endPoint());

    // Then it grows from the top-left corner; with the model's "16 : 9" the
    // height is 0.5625 times the width.
    drag({300, 250});
    EXPECT_EQ(layer.position(), QPointF(100, 300));
    expectPoint(pathCorner(layer), {200, -112.5});

    release({300, 250});
    EXPECT_FALSE(layer.isSelected);
    EXPECT_EQ(layer.lineWidth, 1.0);
    EXPECT_EQ(adjustments().startPoint(), QPointF(857, 2571)); // 857.14, 2571.43
    EXPECT_EQ(adjustments().endPoint(), QPointF(2571, 1607));  // 2571.43, 1607.14
    EXPECT_EQ(savesTried(), 1); // the save ran; this model shows no library image
    EXPECT_TRUE(model->isCropping());
    EXPECT_TRUE(view->isDoingTheCropping);
    EXPECT_FALSE(view->isMoving);
    EXPECT_FALSE(view->startPoint);
}

TEST_F(CropEditingTest, AResizeKeepsTheAspectRatioReadAtEveryDragEvent) {
    model->cropAspectRatio = std::nullopt; // none: 0.5625
    press({100, 400});
    drag({101, 399});
    drag({300, 300});
    ASSERT_TRUE(view->cropLayer);
    expectPoint(pathCorner(*view->cropLayer), {200, -112.5});

    model->cropAspectRatio = AspectRatio("standard", "1 : 1", 1, 1);
    drag({300, 300});
    expectPoint(pathCorner(*view->cropLayer), {200, -200});

    model->cropAspectRatio = AspectRatio("standard", "4 : 3", 3, 4);
    drag({300, 300});
    expectPoint(pathCorner(*view->cropLayer), {200, -150});
    // Where the height leads, the width follows it.
    drag({250, 100});
    expectPoint(pathCorner(*view->cropLayer), {400, -300});

    // A stored ratio that cannot be kept (no width) is said once per drag,
    // and the default takes its place.
    model->cropAspectRatio = AspectRatio("custom", "broken", 4, 0);
    drag({300, 300});
    drag({300, 310});
    expectPoint(pathCorner(*view->cropLayer), {200, -112.5});
    EXPECT_EQ(logLines.filter(QStringLiteral("crop aspect ratio \"broken\"")).size(), 1);
    release({300, 310});
    EXPECT_EQ(adjustments().endPoint(), QPointF(2400, 2300));
}

// --- moving -------------------------------------------------------------------------

TEST_F(CropEditingTest, APlainClickInsideMovesTheRectangleWithinTheView) {
    storeCrop({1600, 3200}, {4160, 1760}); // (200, 400) to (520, 220) in the view
    view->createCropLayer();
    ASSERT_TRUE(view->cropLayer);
    CropLayer& layer = *view->cropLayer;

    press({300, 300});
    EXPECT_TRUE(view->isMoving);
    EXPECT_TRUE(layer.isSelected);
    drag({320, 290});
    EXPECT_EQ(layer.position(), QPointF(220, 390));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);

    drag({120, 290});
    EXPECT_EQ(layer.position(), QPointF(20, 390));
    drag({100, 290}); // the left edge at 0: still inside
    EXPECT_EQ(layer.position(), QPointF(0, 390));
    drag({99, 290}); // one more point left: ignored
    EXPECT_EQ(layer.position(), QPointF(0, 390));
    drag({99, 400}); // the top edge at the view's top: inside
    EXPECT_EQ(layer.position(), QPointF(0, 500));
    drag({99, 401});
    drag({700, 401}); // the right edge would leave the view
    EXPECT_EQ(layer.position(), QPointF(0, 500));
    drag({1130, 401}); // the right edge at the view's right: inside
    EXPECT_EQ(layer.position(), QPointF(430, 500));
    expectPoint(pathCorner(layer), {320, -180}); // a move never resizes

    release({1130, 401});
    QCoreApplication::processEvents();
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(adjustments().startPoint(), QPointF(3440, 4000));
    EXPECT_EQ(adjustments().endPoint(), QPointF(6000, 2560));
    EXPECT_EQ(savesTried(), 1);
    EXPECT_FALSE(view->isMoving);
    EXPECT_FALSE(layer.isSelected);
}

TEST_F(CropEditingTest, CornersAreRoundedToWholePixelsHalvesAwayFromZero) {
    // 0.3125 and 375.0625 view points: 2.5 and 3000.5 image pixels.
    storeCrop({2.5, 3000.5}, {2562.5, 1000.5});
    view->createCropLayer();
    ASSERT_TRUE(view->cropLayer);
    EXPECT_EQ(view->cropLayer->position(), QPointF(0.3125, 375.0625));
    gesture({100, 300}, {{110, 300}, {100, 300}});
    EXPECT_EQ(adjustments().startPoint(), QPointF(3, 3001));
    EXPECT_EQ(adjustments().endPoint(), QPointF(2563, 1001));
}

TEST_F(CropEditingTest, AClickOutsideTheRectangleChangesNothingButTheReleaseStoresIt) {
    storeCrop({1600, 3200}, {4160, 1760});
    view->createCropLayer();
    gesture({600, 100}, {{650, 50}}, true);
    ASSERT_TRUE(view->cropLayer);
    EXPECT_EQ(view->cropLayer->position(), QPointF(200, 400));
    expectPoint(pathCorner(*view->cropLayer), {320, -180});
    EXPECT_FALSE(logLines.join('\n').contains(QStringLiteral("crop size")));
    EXPECT_EQ(adjustments().startPoint(), QPointF(1600, 3200));
    EXPECT_EQ(adjustments().endPoint(), QPointF(4160, 1760));
    EXPECT_EQ(savesTried(), 1);
}

// --- resizing from a corner -----------------------------------------------------------

TEST_F(CropEditingTest, ACommandClickPicksACornerAndItsDragResizesFromIt) {
    struct Case {
        const char* corner;
        QPointF cropStart; // stored corners, image pixels
        QPointF cropEnd;
        QPointF pressAt;
        QPointF dragTo;
        QPointF pathCorner;
        QPointF position;
        QPointF storedStart;
        QPointF storedEnd;
    };
    // The rectangle (200, 400) to (520, 220): 320 by 180 points.
    const QPointF s(1600, 3200);
    const QPointF e(4160, 1760);
    const Case cases[] = {
        // The lower-right corner stays at (520, 220); the height leads.
        {"top left",
         s,
         e,
         {210, 390},
         {150, 430},
         {1120.0 / 3, -210},
         {440.0 / 3, 430},
         {1173, 3440},
         {4160, 1760}},
        // ... the width leads.
        {"top left",
         s,
         e,
         {210, 390},
         {150, 420},
         {370, -208.125},
         {150, 428.125},
         {1200, 3425},
         {4160, 1760}},
        // A small rectangle near the left edge: right * aspect is the
        // smallest height, and the top still goes to the pointer.
        {"top left",
         {160, 2400},
         {928, 1968},
         {25, 295},
         {10, 400},
         {116, -65.25},
         {0, 400},
         {0, 3200},
         {928, 2678}},
        // The lower-left corner stays at (200, 220).
        {"top right",
         s,
         e,
         {510, 390},
         {600, 430},
         {400, -225},
         {200, 445},
         {1600, 3560},
         {4800, 1760}},
        // The top-left corner stays.
        {"bottom right",
         s,
         e,
         {510, 230},
         {600, 150},
         {4000.0 / 9, -250},
         {200, 400},
         {1600, 3200},
         {5156, 1200}},
        // The top-right corner stays at (520, 400).
        {"bottom left",
         s,
         e,
         {210, 230},
         {100, 200},
         {420, -236.25},
         {100, 400},
         {800, 3200},
         {4160, 1310}},
        // In the middle: no corner, so the top-left corner stays.
        {"none",
         s,
         e,
         {360, 310},
         {400, 300},
         {200, -112.5},
         {200, 400},
         {1600, 3200},
         {3200, 2300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corner);
        storeCrop(c.cropStart, c.cropEnd);
        view->createCropLayer();
        ASSERT_TRUE(view->cropLayer);
        logLines.clear();

        press(c.pressAt, true);
        EXPECT_EQ(rawValue(view->cropResizeCorner), c.corner);
        EXPECT_FALSE(view->isMoving);
        ASSERT_EQ(logLines.size(), 3);
        EXPECT_EQ(logLines.last(), QStringLiteral("cropCorner: %1").arg(c.corner));
        drag(c.dragTo);
        expectPoint(pathCorner(*view->cropLayer), c.pathCorner);
        expectPoint(view->cropLayer->position(), c.position);
        release(c.dragTo);
        EXPECT_EQ(adjustments().startPoint(), c.storedStart);
        EXPECT_EQ(adjustments().endPoint(), c.storedEnd);
        commandKey(false);
    }
}

TEST_F(CropEditingTest, TheCornerPressLogsTheBoxAndTheClickFromItsLowerLeftCorner) {
    storeCrop({1600, 3200}, {4160, 1760});
    view->createCropLayer();
    press({210, 390}, true);
    EXPECT_EQ(logLines,
              (QStringList{"crop size: 320.000000, 180.000000",
                           "resizeLocation: 10.000000, 170.000000", "cropCorner: top left"}));
}

TEST_F(CropEditingTest, CornerDragsThatWouldLeaveTheViewAreIgnoredOneByOne) {
    storeCrop({1600, 3200}, {4160, 1760});
    view->createCropLayer();
    CropLayer& layer = *view->cropLayer;
    press({510, 390}, true); // top right
    drag({760, 430});        // beyond the right edge
    drag({600, 510});        // above the top
    drag({190, 430});        // left of the fixed corner
    EXPECT_EQ(layer.position(), QPointF(200, 400));
    expectPoint(pathCorner(layer), {320, -180});
    drag({600, 430}); // inside again
    expectPoint(pathCorner(layer), {400, -225});
}

TEST_F(CropEditingTest, WithoutASelectionACornerDragDoesNothing) {
    storeCrop({1600, 3200}, {4160, 1760});
    view->createCropLayer();
    CropLayer& layer = *view->cropLayer;
    layer.isSelected = true; // the press inverts it
    press({510, 390}, true);
    EXPECT_FALSE(layer.isSelected);
    drag({600, 430});
    expectPoint(pathCorner(layer), {320, -180});
}

// --- the crop layer from the stored corners ---------------------------------------------

TEST_F(CropEditingTest, StoredCornersBecomeARectangleInsideTheView) {
    EXPECT_EQ(view->displayScale(), 0.125);
    EXPECT_FALSE(view->imagePointToView(std::nullopt));
    EXPECT_FALSE(view->viewPointToImage(std::nullopt));
    EXPECT_EQ(view->imagePointToView(QPointF(1600, 3200)), QPointF(200, 400));
    EXPECT_EQ(view->viewPointToImage(QPointF(200, 400)), QPointF(1600, 3200));
    view->resize(1000, 500); // the height decides
    EXPECT_EQ(view->displayScale(), 0.125);
    view->resize(750, 500);

    // Corners beyond the view are held at its edges.
    storeCrop({-800, 4800}, {8000, -80});
    view->createCropLayer();
    ASSERT_TRUE(view->cropLayer);
    EXPECT_EQ(view->cropLayer->position(), QPointF(0, 500));
    expectPoint(pathCorner(*view->cropLayer), {750, -500});
    EXPECT_EQ(view->cropLayer->scale, 0.125);

    // A refresh follows the stored corners.
    storeCrop({1600, 3200}, {4160, 1760});
    CropLayer* before = view->cropLayer.get();
    view->refreshCropLayer();
    EXPECT_EQ(view->cropLayer.get(), before);
    EXPECT_EQ(view->cropLayer->position(), QPointF(200, 400));
    expectPoint(pathCorner(*view->cropLayer), {320, -180});
    EXPECT_EQ(view->cropLayer->contentsScale, 1.0);
    EXPECT_EQ(view->cropLayer->textLayer.string.section(' ', 0, 2), "2560 x 1440");

    // While adjusting, or with a corner missing, there is none.
    model->isAdjusting = true;
    view->refreshCropLayer();
    EXPECT_FALSE(view->cropLayer);
    view->createCropLayer();
    EXPECT_FALSE(view->cropLayer);
    model->isAdjusting = false;
    view->refreshCropLayer(); // creates it
    EXPECT_TRUE(view->cropLayer);
    adjustments().setEndPoint(std::nullopt);
    view->refreshCropLayer();
    EXPECT_FALSE(view->cropLayer);
}

TEST_F(CropEditingTest, TheViewsCropFlags) {
    storeCrop({1600, 3200}, {4160, 1760});
    view->setHasCrop(true);
    EXPECT_TRUE(view->hasCrop());
    EXPECT_FALSE(view->cropLayer);

    view->setIsCropping(true); // refreshes: creates it
    EXPECT_TRUE(view->isCropping());
    ASSERT_TRUE(view->cropLayer);

    // After a mouse-up the next assignment skips its refresh once.
    gesture({300, 300}, {});
    EXPECT_TRUE(view->isDoingTheCropping);
    storeCrop({0, 4000}, {2560, 2560});
    view->setIsCropping(false);
    EXPECT_FALSE(view->isDoingTheCropping);
    EXPECT_EQ(view->cropLayer->position(), QPointF(200, 400));
    view->setIsCropping(false);
    EXPECT_EQ(view->cropLayer->position(), QPointF(0, 500));

    view->setHasCrop(false);
    EXPECT_FALSE(view->hasCrop());
    EXPECT_FALSE(view->cropLayer);
}

TEST_F(CropEditingTest, TheCropLayerIsPaintedOverTheViewAndFollowsThePointer) {
    storeCrop({1600, 3200}, {4160, 1760});
    view->createCropLayer();
    press({300, 300});
    const QImage before = view->grab().toImage();
    drag({400, 200});
    const QImage after = view->grab().toImage();
    // Selected: the 10 % black fill over the rectangle, in widget pixels
    // (y-down), where it was and where it went.
    const QPoint oldInside = widgetPoint({250, 300});
    const QPoint newInside = widgetPoint({500, 200});
    EXPECT_NE(before.pixel(oldInside), before.pixel(widgetPoint({700, 50})));
    EXPECT_EQ(after.pixel(oldInside), after.pixel(widgetPoint({700, 50})));
    EXPECT_EQ(after.pixel(newInside), before.pixel(oldInside));
}

// --- bad input ------------------------------------------------------------------------

TEST_F(CropEditingTest, EmptyRectanglesAreDroppedAndTheStoredCropStays) {
    struct Case {
        const char* name;
        std::vector<QPointF> drags;
        const char* problem;
    };
    const Case cases[] = {
        {"one drag event", {{101, 299}}, "it has no size"},
        {"back to the start", {{101, 299}, {200, 250}, {100, 300}}, "it is empty in image pixels"},
        {"up and left of the start", {{99, 301}, {50, 350}}, "it is empty in image pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeCrop({8, 16}, {24, 8});
        logLines.clear();
        gesture({100, 300}, c.drags);
        EXPECT_FALSE(view->cropLayer);
        EXPECT_EQ(adjustments().startPoint(), QPointF(8, 16));
        EXPECT_EQ(adjustments().endPoint(), QPointF(24, 8));
        EXPECT_TRUE(
            logged(QStringLiteral("crop rectangle dropped, %1: nothing stored").arg(c.problem)))
            << logLines.join('\n').toStdString();
        EXPECT_EQ(savesTried(), 0);
    }
    // An existing rectangle resized to nothing is dropped as well.
    storeCrop({1600, 3200}, {4160, 1760});
    view->createCropLayer();
    ASSERT_TRUE(view->cropLayer);
    gesture({510, 390}, {{200, 220}}, true); // top right, onto the lower-left corner
    EXPECT_FALSE(view->cropLayer);
    EXPECT_EQ(adjustments().startPoint(), QPointF(1600, 3200));
    EXPECT_EQ(adjustments().endPoint(), QPointF(4160, 1760));
    EXPECT_EQ(savesTried(), 0);
}

TEST_F(CropEditingTest, ANewRectangleDraggedOutOfTheViewStaysInIt) {
    press({600, 100});
    drag({601, 99});
    // Beyond the right edge and below the bottom: the pointer is held back.
    drag({900, -50});
    ASSERT_TRUE(view->cropLayer);
    expectPoint(pathCorner(*view->cropLayer), {150, -84.375});
    release({900, -50});
    EXPECT_EQ(adjustments().startPoint(), QPointF(4800, 800));
    EXPECT_EQ(adjustments().endPoint(), QPointF(6000, 125));
}

TEST_F(CropEditingTest, NothingIsStoredForAnImageWithNoPixelsOrAViewWithNoSize) {
    struct Case {
        const char* name;
        QSizeF native;
        QSize view;
        QPointF from;
        std::vector<QPointF> drags;
        const char* problem;
    };
    const Case cases[] = {
        {"image with no pixels",
         {0, 0},
         {750, 500},
         {100, 300},
         {{101, 299}, {300, 250}},
         "it is empty in image pixels"},
        {"view with no size",
         kNative,
         {0, 0},
         {0, 0},
         {{5, -5}, {10, -10}},
         "it has no place in the image (display scale 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImgProvider provider(c.native);
        provider.stdAdjustmentsController->setStartPoint(QPointF(8, 16));
        auto v = makeView(provider, c.view);
        v->resize(c.view); // a shown window may have been given a size
        target = v.get();
        logLines.clear();
        gesture(c.from, c.drags);
        EXPECT_FALSE(v->cropLayer);
        EXPECT_EQ(provider.stdAdjustmentsController->startPoint(), QPointF(8, 16));
        EXPECT_FALSE(provider.stdAdjustmentsController->endPoint());
        EXPECT_TRUE(
            logged(QStringLiteral("crop rectangle dropped, %1: nothing stored").arg(c.problem)))
            << logLines.join('\n').toStdString();

        // Stored corners on it give a layer or none, but never a crash.
        provider.stdAdjustmentsController->setEndPoint(QPointF(30, 5));
        v->refreshCropLayer();
        if (v->cropLayer) {
            EXPECT_TRUE(v->cropLayer->textLayer.string.isEmpty()); // no scale to show
        }
        target = nullptr;
    }
}

TEST_F(CropEditingTest, AViewWithoutALayerCannotShowARectangleAndStoresNothing) {
    view->setWantsLayer(false);
    storeCrop({8, 16}, {24, 8});
    gesture({100, 300}, {{101, 299}, {300, 250}});
    EXPECT_FALSE(view->cropLayer);
    EXPECT_EQ(logLines.count(QStringLiteral("crop layer is nil !")), 2);
    EXPECT_EQ(adjustments().startPoint(), QPointF(8, 16));
    EXPECT_EQ(savesTried(), 0);

    // Turning the layer off takes the rectangle away.
    view->setWantsLayer(true);
    view->createCropLayer();
    ASSERT_TRUE(view->cropLayer);
    view->setWantsLayer(false);
    EXPECT_FALSE(view->cropLayer);
}

TEST_F(CropEditingTest, OnlyTheLeftButtonEdits) {
    QWidget parent;
    auto* child = new CropView(*model, QRect(0, 0, 750, 500), &parent);
    child->setWantsLayer(true);
    parent.show();
    QTest::mousePress(child, Qt::RightButton, {}, QPoint(100, 200));
    QTest::mouseMove(child, QPoint(300, 300));
    QTest::mouseRelease(child, Qt::RightButton, {}, QPoint(300, 300));
    EXPECT_FALSE(child->startPoint);
    EXPECT_FALSE(child->cropLayer);
    EXPECT_FALSE(model->isCropping());
}

// --- the live view ----------------------------------------------------------------------

namespace {

class LiveCropTest : public CropEditingTest {
protected:
    void TearDown() override {
        for (const auto& queue : queues_) {
            queue->waitUntilAllOperationsAreFinished();
        }
        QCoreApplication::processEvents();
        CropEditingTest::TearDown();
    }

    std::unique_ptr<MetalLayerView> makeLiveView(bool showEdits) {
        auto v = std::make_unique<MetalLayerView>(*model, showEdits, 0);
        queues_.push_back(v->renderQueue());
        v->resize(750, 500);
        v->show();
        settle(*v);
        return v;
    }
    static void settle(const MetalLayerView& v) {
        ASSERT_TRUE(spinUntil([&] {
            return v.metalLayer()->presentedCount() >= 1 && !v.isBusy() && !v.isPendingRequest() &&
                   v.renderQueue()->operationCount() == 0;
        }));
        QCoreApplication::processEvents();
    }
    static void render(MetalLayerView& v) {
        v.requestRender(v.metalLayer());
        settle(v);
    }

    std::vector<std::shared_ptr<SerialOperationQueue>> queues_;
};

// A landscape of 750 by 500 pixels: sky above, meadow below.
QImage landscape() {
    QImage image(750, 500, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 500);
    sky.setColorAt(0, QColor(90, 140, 200));
    sky.setColorAt(0.6, QColor(200, 220, 235));
    sky.setColorAt(0.61, QColor(70, 110, 60));
    sky.setColorAt(1, QColor(40, 70, 35));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(240, 200, 80));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(560, 110), 40, 40);
    return image;
}

} // namespace

TEST_F(LiveCropTest, EachRenderRequestBringsTheCropLayerInLineWithTheModel) {
    auto live = makeLiveView(true);
    EXPECT_TRUE(live->wantsLayer());
    storeCrop({1600, 3200}, {4160, 1760});

    // Without a crop in the model nothing is created.
    render(*live);
    EXPECT_FALSE(live->cropLayer);

    model->hasCrop = true;
    render(*live);
    ASSERT_TRUE(live->cropLayer);
    EXPECT_EQ(live->cropLayer->position(), QPointF(200, 400));
    expectPoint(pathCorner(*live->cropLayer), {320, -180});

    CropLayer* layer = live->cropLayer.get();
    storeCrop({0, 4000}, {2560, 2560});
    render(*live);
    EXPECT_EQ(live->cropLayer.get(), layer); // refreshed, not rebuilt
    EXPECT_EQ(live->cropLayer->position(), QPointF(0, 500));

    // Fitted to the crop, or without a crop, the layer goes.
    model->isFitToCrop = true;
    render(*live);
    EXPECT_FALSE(live->cropLayer);
    model->isFitToCrop = false;
    render(*live);
    EXPECT_TRUE(live->cropLayer);
    model->hasCrop = false;
    render(*live);
    EXPECT_FALSE(live->cropLayer);

    // A rectangle drawn while the model shows no crop goes at the next render.
    target = live.get();
    gesture({100, 300}, {{101, 299}, {300, 250}});
    EXPECT_TRUE(live->cropLayer);
    render(*live);
    EXPECT_FALSE(live->cropLayer);
    target = nullptr;
}

TEST_F(LiveCropTest, TheHostFollowsTheHistogramToo) {
    LayerView host(*model, false, 0);
    MetalLayerView* hosted = host.hostedView();
    queues_.push_back(hosted->renderQueue());
    host.resize(64, 48);
    host.show();
    settle(*hosted);
    const quint64 presented = hosted->metalLayer()->presentedCount();
    model->histogramData = HistogramData::empty();
    ASSERT_TRUE(spinUntil([&] { return hosted->metalLayer()->presentedCount() > presented; }));
}

TEST_F(LiveCropTest, ScreenshotOfACropBeingResizedOverTheLiveImage) {
    model->setCiImage(landscape());
    auto live = makeLiveView(true);
    model->hasCrop = true;
    storeCrop({1600, 3200}, {4160, 1760});
    render(*live);
    ASSERT_TRUE(live->cropLayer);

    target = live.get();
    press({210, 390}, true); // the top-left corner
    drag({150, 430});
    EXPECT_EQ(live->cropResizeCorner, DragCorner::topleft);
    ASSERT_TRUE(live->cropLayer->isSelected);
    QCoreApplication::processEvents();

    const QImage shot = live->grab().toImage();
    const QImage frame = landscape();
    ASSERT_EQ(shot.size(), frame.size());
    // Outside the rectangle the picture as it is; inside, the 10 % black
    // selection fill darkens it (the rectangle spans x 146.7 to 520 and, in
    // widget pixels, y 70 to 280).
    EXPECT_EQ(shot.pixel(650, 400), frame.pixel(650, 400));
    const QColor inside = shot.pixelColor(300, 200);
    const QColor original = frame.pixelColor(300, 200);
    EXPECT_LT(inside.lightness(), original.lightness());
    EXPECT_GT(inside.lightness(), original.lightness() * 0.8);
    // The light-grey dashed outline runs along the top edge.
    int outline = 0;
    for (int x = 150; x < 520; ++x) {
        const QColor c = shot.pixelColor(x, 70);
        outline += std::abs(c.red() - c.blue()) < 12 && c.lightness() > 150 &&
                   c.rgb() != frame.pixel(x, 70);
    }
    EXPECT_GT(outline, 100);

    const QByteArray dir = qgetenv("KV_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + "/crop_editing.png"));
    }
    release({150, 430});
    target = nullptr;
}
