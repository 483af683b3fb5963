// Histogram data and views: the shared empty data, the curve geometry, the
// display view with empty and real data and its scale label, and the image
// view that renders on the global queue.
#include "imaging/HistogramData.h"
#include "imaging/HistogramDisplayView.h"
#include "imaging/HistogramMetalView.h"
#include "support/spin_until.h"

#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace imaging;

namespace {

// One element of a painter path, copied out as its type and point, so a path can be checked
// element by element by index.
struct Element {
    QPainterPath::ElementType type;
    QPointF point;
};

// Copies every element in path order; a cubic segment shows up as three elements, the
// CurveToElement holding its first control point and two data elements after it holding the second
// control point and the end point.
std::vector<Element> elementsOf(const QPainterPath& path) {
    std::vector<Element> result;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        result.push_back({e.type, QPointF(e.x, e.y)});
    }
    return result;
}

// Both coordinates must match within 1e-9, and the label names the point in the failure message,
// so a failing check says which control or end point is off.
void expectNear(QPointF actual, QPointF expected, const char* what) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << what;
}

// Processes events for a while (for things that must not happen), and at
// least once however late the thread gets to it.
void settle(int ms = 100) {
    // The do-while runs at least one pass even when the deadline has already expired on entry, and
    // each pass handles events for at most 10 ms.
    QDeadlineTimer deadline(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (!deadline.hasExpired());
}

using M = QPainterPath::ElementType;

// Three bell curves of 64 bins each.
HistogramDataPtr bells() {
    // Each channel is a bell curve, height * exp(-((i - centre) / width)^2), cut to an integer;
    // for example red peaks at bin 18 with 900, and at bin 26 it gives 900 * e^-1, which becomes
    // 331.
    HistogramData::Counts r, g, b;
    for (int i = 0; i < 64; ++i) {
        const auto bell = [i](double centre, double width, double height) {
            return std::uint64_t(height * std::exp(-std::pow((i - centre) / width, 2)));
        };
        r.push_back(bell(18, 8, 900));
        g.push_back(bell(32, 10, 1000));
        b.push_back(bell(46, 7, 700));
    }
    return std::make_shared<const HistogramData>(r, g, b);
}

} // namespace

// Eight threads ask for the empty data at the same moment, and every answer must be the very same
// instance.
TEST(HistogramDataTest, TheEmptyDataIsOneSharedInstanceWithThreeEmptyArrays) {
    HistogramDataPtr seen[8];
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        // Each thread writes only its own slot, and every thread is joined before any slot is
        // read.
        threads.emplace_back([&slot] { slot = HistogramData::empty(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& data : seen) {
        // Comparing shared pointers compares the objects they point to, so this checks that there
        // is one instance, not just three empty arrays that look the same.
        EXPECT_EQ(data, HistogramData::empty());
    }
    EXPECT_TRUE(HistogramData::empty()->red.empty());
    EXPECT_TRUE(HistogramData::empty()->green.empty());
    EXPECT_TRUE(HistogramData::empty()->blue.empty());
    // A default HistoData holder starts with that shared empty data, and a default
    // FilteredImageProvider has no image.
    HistoData holder;
    EXPECT_EQ(holder.histogramData(), HistogramData::empty());
    FilteredImageProvider filtered;
    EXPECT_TRUE(filtered.filteredImage().isNull());
}

TEST(HistogramCurveTest, ThreeCountsGiveTheirPointsTheSmoothSegmentsAndTheClosingLines) {
    // Three counts against a maximum of 10 across 300 by 100: the bins lie 100 apart at x 0, 100
    // and 200, and their heights are count / 10 * 100, giving 0, 50 and 100.
    const QPainterPath path = HistogramDisplayView::curvePath({0, 5, 10}, 10, 300, 100, 1.0);
    const std::vector<Element> e = elementsOf(path);
    // move to P0; two cubic segments (control, control, end); two lines.
    ASSERT_EQ(e.size(), 9u);
    EXPECT_EQ(e[0].type, M::MoveToElement);
    expectNear(e[0].point, {0, 0}, "P0");
    EXPECT_EQ(e[1].type, M::CurveToElement);
    // At the first point there is no earlier neighbour, so the control lies a sixth of the way
    // along P0 to P1: (100, 50) / 6.
    expectNear(e[1].point, {100.0 / 6, 50.0 / 6}, "first control of segment 1");
    // Inside the curve the controls next to P1 lie along (P2 - P0) / 6 = (200, 100) / 6 on either
    // side of P1, which keeps the curve smooth through P1.
    expectNear(e[2].point, {100 - 200.0 / 6, 50 - 100.0 / 6}, "second control of segment 1");
    expectNear(e[3].point, {100, 50}, "P1");
    EXPECT_EQ(e[4].type, M::CurveToElement);
    expectNear(e[4].point, {100 + 200.0 / 6, 50 + 100.0 / 6}, "first control of segment 2");
    // At the last point there is no later neighbour, so the control moves back a sixth of P1 to
    // P2: 200 - 100 / 6 and 100 - 50 / 6.
    expectNear(e[5].point, {200 - 100.0 / 6, 100 - 50.0 / 6}, "second control (last point)");
    expectNear(e[6].point, {200, 100}, "P2, short of the width");
    EXPECT_EQ(e[7].type, M::LineToElement);
    // The outline closes along the bottom edge, y 0, so the area under the curve can be filled.
    expectNear(e[7].point, {300, 0}, "to the bottom right");
    EXPECT_EQ(e[8].type, M::LineToElement);
    expectNear(e[8].point, {0, 0}, "to the origin");

    // The scale stretches the heights only.
    const std::vector<Element> half =
        elementsOf(HistogramDisplayView::curvePath({0, 5, 10}, 10, 300, 100, 0.5));
    // 10 / 10 * 100 * 0.5 gives 50; x stays at 200.
    expectNear(half[6].point, {200, 50}, "P2 at scale 0.5");
}

TEST(HistogramCurveTest, OneOrTwoCountsAndAllZeroCounts) {
    // One count: a move to P0 and the triangle P0, (W, 0), (0, 0).
    const std::vector<Element> one =
        elementsOf(HistogramDisplayView::curvePath({7}, 7, 300, 100, 1.0));
    // With one count there is no segment: P0 is 7 / 7 * 100 = 100 high, and every element after
    // the move is a straight line.
    ASSERT_GE(one.size(), 3u);
    EXPECT_EQ(one[0].type, M::MoveToElement);
    expectNear(one[0].point, {0, 100}, "P0");
    expectNear(one[1].point, {300, 0}, "corner");
    expectNear(one[2].point, {0, 0}, "origin");
    for (size_t i = 1; i < one.size(); ++i) {
        EXPECT_EQ(one[i].type, M::LineToElement);
    }

    // Two counts: one cubic segment, controls a sixth along the chord from
    // each end.
    const std::vector<Element> two =
        elementsOf(HistogramDisplayView::curvePath({0, 6}, 6, 300, 60, 1.0));
    // Counts 0 and 6 against 6 across 300 by 60: P1 is at (150, 60), and a sixth of that chord is
    // (25, 10), giving controls at (25, 10) and (125, 50).
    ASSERT_EQ(two.size(), 6u);
    expectNear(two[1].point, {150.0 / 6, 10}, "first control");
    expectNear(two[2].point, {150 - 150.0 / 6, 50}, "second control");
    expectNear(two[3].point, {150, 60}, "P1");

    // All counts 0: the curve lies on the bottom instead of dividing by zero.
    for (const Element& e : elementsOf(HistogramDisplayView::curvePath({0, 0, 0}, 0, 90, 50, 1))) {
        EXPECT_TRUE(std::isfinite(e.point.x()) && std::isfinite(e.point.y()));
        EXPECT_EQ(e.point.y(), 0);
    }
}

TEST(HistogramDisplayViewTest, EmptyDataRemovesAllThreePathsAndSchedulesNothing) {
    // Real data is drawn first and the test waits until all three layers have paths, so that
    // clearing them below has something to remove.
    HistogramDisplayView view(bells());
    view.resize(256, 100);
    view.drawHistogram();
    ASSERT_TRUE(spinUntil([&] {
        return view.redLayer->path() && view.greenLayer->path() && view.blueLayer->path();
    }));

    view.setHistogramData(HistogramData::empty());
    view.drawHistogram();
    // These checks run right after drawHistogram, with no events processed, so the paths are
    // removed inside the call itself.
    EXPECT_FALSE(view.redLayer->path());
    EXPECT_FALSE(view.greenLayer->path());
    EXPECT_FALSE(view.blueLayer->path());
    // After queued work has had its chance to run, no path from the earlier drawing or from the
    // empty data may have arrived.
    settle();
    EXPECT_FALSE(view.redLayer->path());
}

TEST(HistogramDisplayViewTest,
     CurvesAreBuiltForTheSizeAndScaleOfTheRequestAgainstTheCommonMaximum) {
    // Green's 20 is the highest count in any channel, so all three curves are scaled against 20;
    // red's 10 therefore reaches only a quarter of the height at scale 0.5.
    const auto data = std::make_shared<const HistogramData>(
        HistogramData::Counts{0, 5, 10}, HistogramData::Counts{20, 0}, HistogramData::Counts{});
    HistogramDisplayView view(data, 0.5);
    view.resize(300, 100);
    view.drawHistogram();
    // The size and scale in force when drawHistogram was called are the ones used, so these
    // changes must not reach the curves.
    view.resize(10, 10); // later changes do not reach the curves under way
    view.setScale(3);
    ASSERT_TRUE(spinUntil([&] { return view.redLayer->path() && view.blueLayer->path(); }));
    EXPECT_EQ(*view.redLayer->path(),
              HistogramDisplayView::curvePath({0, 5, 10}, 20, 300, 100, 0.5));
    EXPECT_EQ(*view.greenLayer->path(),
              HistogramDisplayView::curvePath({20, 0}, 20, 300, 100, 0.5));
    // An empty channel still gets a path, the one curvePath builds for no counts.
    EXPECT_EQ(*view.blueLayer->path(), HistogramDisplayView::curvePath({}, 20, 300, 100, 0.5));
}

TEST(HistogramDisplayViewTest, ACurveBuiltOffTheMainThreadReachesItsLayerOnTheMainQueue) {
    // Each layer is handed to the builder thread through a QPointer, which turns null once its
    // layer is deleted.
    auto* kept = new ShapeLayer;
    auto* dropped = new ShapeLayer;
    std::thread builder(
        [keptLayer = QPointer<ShapeLayer>(kept), droppedLayer = QPointer<ShapeLayer>(dropped)] {
            HistogramDisplayView::makeCurve({1, 2}, 2, keptLayer, 100, 50, 1.0);
            HistogramDisplayView::makeCurve({1, 2}, 2, droppedLayer, 100, 50, 1.0);
        });
    builder.join();
    // The path has not been set yet, because the main thread has not processed events since the
    // builder finished.
    EXPECT_FALSE(kept->path()); // not before the main queue runs
    // The work queued for this layer finds its QPointer null when it runs.
    delete dropped;             // a layer gone by then is left alone
    ASSERT_TRUE(spinUntil([&] { return bool(kept->path()); }));
    EXPECT_EQ(*kept->path(), HistogramDisplayView::curvePath({1, 2}, 2, 100, 50, 1.0));
    delete kept;
}

TEST(HistogramDisplayViewTest, LayersAreStyledAndTheScaleLabelRunsAlongTheBottom) {
    HistogramDisplayView view(HistogramData::empty());
    view.resize(240, 90);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return view.isVisible(); }));
    // At scale 1.0 the label reads 100%.
    EXPECT_EQ(view.scale(), 1.0);
    EXPECT_EQ(view.scaleLabel->text(), "100%");
    EXPECT_TRUE(view.scaleLabel->alignment() & Qt::AlignRight);
    EXPECT_EQ(view.scaleLabel->font().pixelSize(), 11);
    EXPECT_EQ(view.scaleLabel->font().weight(), QFont::Light);
    const QRect label = view.scaleLabel->geometry();
    EXPECT_EQ(label.left(), 0);
    EXPECT_EQ(label.width(), 240);
    EXPECT_EQ(label.height(), view.scaleLabel->sizeHint().height());
    // QRect::bottom() is top + height - 1, so 89 in a 90-high widget puts the label on the
    // widget's lower edge.
    EXPECT_EQ(label.bottom(), 89); // y-up (0, 0) is the widget's bottom
    EXPECT_EQ(view.redLayer->frame(), QRectF(0, 0, 240, 90));
    EXPECT_EQ(view.redLayer->strokeColor, QColor(255, 0, 0));
    EXPECT_EQ(view.redLayer->fillColor.rgb(), QColor(255, 0, 0).rgb());
    // The fill is the stroke colour at half opacity.
    EXPECT_NEAR(view.redLayer->fillColor.alphaF(), 0.5, 1e-3);
    EXPECT_EQ(view.blueLayer->fillColor.rgb(), QColor(0, 0, 255).rgb());
    EXPECT_NEAR(view.blueLayer->fillColor.alphaF(), 0.5, 1e-3);
    EXPECT_TRUE(view.greenLayer->masksToBounds);
    EXPECT_EQ(view.greenLayer->lineJoin, Qt::RoundJoin);

    // Drawn y-up: the filled area sits on the bottom, the top stays empty.
    const auto data = std::make_shared<const HistogramData>(
        HistogramData::Counts{10, 10, 10, 10}, HistogramData::Counts{}, HistogramData::Counts{});
    view.setHistogramData(data);
    view.setScale(0.5);
    view.drawHistogram();
    ASSERT_TRUE(spinUntil([&] { return bool(view.redLayer->path()); }));
    const QImage picture = view.grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    // The grabbed image may have more pixels than the widget has logical points, so each logical
    // point is scaled by the device pixel ratio.
    const QColor low = picture.pixelColor(QPoint(60, 80) * ratio);
    const QColor high = picture.pixelColor(QPoint(60, 10) * ratio);
    // Near the bottom the red fill must clearly outweigh green; near the top red and green must be
    // almost equal, meaning there is no fill there.
    EXPECT_GT(low.red(), low.green() + 60) << low.name().toStdString();
    EXPECT_LT(std::abs(high.red() - high.green()), 10) << high.name().toStdString();
}

TEST(HistogramDisplayViewTest, ScreenshotOfThreeCurves) {
    QWidget frame;
    frame.setStyleSheet("background: #202020; color: #d0d0d0;");
    frame.resize(320, 140);
    // The frame owns the view, so the view is deleted with the frame.
    auto* view = new HistogramDisplayView(bells(), 0.9, &frame);
    view->setGeometry(10, 10, 300, 120);
    frame.show();
    view->drawHistogram();
    ASSERT_TRUE(spinUntil([&] { return bool(view->blueLayer->path()); }));
    const QImage shot = frame.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // KV_SCREENSHOT_DIR=<folder> keeps the picture for a look.
    if (const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(shot.save(dir + "/histogram_view.png"));
    }
}

TEST(HistogramMetalViewTest, AJobWithoutAnImageClearsBusyAndPresentsNothing) {
    HistogramMetalView view;
    view.layer()->setDrawableSize(QSizeF(64, 48));
    view.draw();
    // The busy flag clears later, from the render job; settling afterwards makes sure no frame
    // gets presented late.
    ASSERT_TRUE(spinUntil([&] { return !view.isBusy(); }));
    settle();
    EXPECT_EQ(view.layer()->presentedCount(), 0u);
    EXPECT_TRUE(view.commandQueue()); // made on first use
    EXPECT_TRUE(view.context());
}

TEST(HistogramMetalViewTest, TheImageIsScaledToFillTheDrawable) {
    HistogramMetalView view;
    view.layer()->setDrawableSize(QSizeF(64, 48));
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    image.setPixelColor(7, 7, Qt::blue);
    view.setImageToDisplay(image);
    view.draw();
    ASSERT_TRUE(spinUntil([&] { return view.layer()->presentedCount() == 1 && !view.isBusy(); }));
    const QImage shown = view.layer()->contents();
    EXPECT_EQ(shown.size(), QSize(64, 48));
    // The 8 by 8 image fills 64 by 48: pixel (1, 1) maps to source pixel (0, 0), which is red, and
    // (62, 46) maps to (62 * 8 / 64, 46 * 8 / 48) = (7.75, 7.67), inside the blue source pixel (7,
    // 7).
    EXPECT_EQ(shown.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(62, 46), QColor(Qt::blue));
}

TEST(HistogramMetalViewTest, DrawsDuringAJobCollapseIntoExactlyOneMoreRender) {
    HistogramMetalView view;
    const auto layer = view.layer();
    layer->setDrawableSize(QSizeF(16, 16));
    // The job waits for a drawable rather than timing out, so it stays blocked for as long as the
    // test holds every drawable.
    layer->setAllowsNextDrawableTimeout(false);
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::green);
    view.setImageToDisplay(image);

    // Every drawable taken: the job waits for one.
    std::vector<std::shared_ptr<platform::Drawable>> taken;
    for (int i = 0; i < layer->maximumDrawableCount(); ++i) {
        taken.push_back(layer->nextDrawable());
    }
    // The first draw starts a job that blocks; the five draws after it only mark another render as
    // pending.
    view.draw();
    for (int i = 0; i < 5; ++i) {
        view.draw();
    }
    EXPECT_TRUE(view.isBusy());
    EXPECT_TRUE(view.isPending());
    // Dropping the held drawables lets the blocked job go on; it presents once, and the pending
    // mark gives exactly one more render, two frames in all.
    taken.clear();

    ASSERT_TRUE(spinUntil([&] { return layer->presentedCount() == 2 && !view.isBusy(); }));
    // Waiting longer makes sure the extra draws did not queue a third frame.
    settle(200);
    EXPECT_EQ(layer->presentedCount(), 2u);
    EXPECT_FALSE(view.isPending());
}

TEST(HistogramMetalViewTest, AViewDestroyedWhileItsJobWaitsEndsTheJobQuietly) {
    auto view = std::make_unique<HistogramMetalView>();
    const auto layer = view->layer();
    layer->setDrawableSize(QSizeF(16, 16));
    layer->setAllowsNextDrawableTimeout(false);
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::green);
    view->setImageToDisplay(image);
    std::vector<std::shared_ptr<platform::Drawable>> taken;
    for (int i = 0; i < layer->maximumDrawableCount(); ++i) {
        taken.push_back(layer->nextDrawable());
    }
    view->draw();
    // The view is destroyed while its job is still waiting for a drawable; releasing the drawables
    // afterwards lets that job end.
    view.reset();
    taken.clear();
    settle(200);
    // The job may present the frame it was making or may present nothing, but never more than that
    // one frame.
    EXPECT_LE(layer->presentedCount(), 1u);
}
