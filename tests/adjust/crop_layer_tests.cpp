// The crop layer: style, corner zones, size label, hit-testing, and its
// y-up geometry painted into and hit from Qt's y-down widget coordinates.
#include "imaging/CropLayer.h"
#include "library/library_test_support.h"
#include "support/spin_until.h"

#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QSet>
#include <QVariantAnimation>
#include <QWidget>
#include <gtest/gtest.h>

using namespace imaging;
using library::test::DefaultLocale;

namespace {

// A view that shows an image and a crop layer over it, in the way an image
// view hosts its crop layer.
class CropHost : public QWidget {
public:
    // The host owns both the picture and a layer with contents scale 1.0.
    explicit CropHost(QImage image) : image_(std::move(image)) {}
    CropLayer layer{1.0};
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(rect(), image_);
        // The layer paints through the mapping yUpToWidget builds from the widget's current
        // height, so its y-up geometry lands mirrored in Qt's y-down coordinates.
        layer.paint(painter, yUpToWidget(height()));
    }

private:
    QImage image_;
};

// A sky gradient with a sharp step between 0.6 and 0.61 gives a visible horizon behind the crop in
// the screenshot.
QImage landscape(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(90, 140, 200));
    sky.setColorAt(0.6, QColor(200, 220, 235));
    sky.setColorAt(0.61, QColor(70, 110, 60));
    sky.setColorAt(1, QColor(40, 70, 35));
    painter.fillRect(image.rect(), sky);
    return image;
}

} // namespace

// Each corner round-trips through its text, and hashing a corner with seed 7 equals hashing its
// text with the same seed.
TEST(DragCornerTest, RawTextsAndCreationFromThem) {
    const std::pair<DragCorner, const char*> corners[] = {{DragCorner::topleft, "top left"},
                                                          {DragCorner::topright, "top right"},
                                                          {DragCorner::bottomright, "bottom right"},
                                                          {DragCorner::bottomleft, "bottom left"},
                                                          {DragCorner::none, "none"}};
    QSet<DragCorner> all;
    for (const auto& [corner, text] : corners) {
        EXPECT_EQ(rawValue(corner), text);
        EXPECT_EQ(dragCornerFromRawValue(text), corner);
        EXPECT_EQ(qHash(corner, 7), qHash(QString(text), 7));
        all.insert(corner);
    }
    EXPECT_EQ(all.size(), 5);
    // Parsing is exact: wrong case or missing spaces give no corner.
    EXPECT_FALSE(dragCornerFromRawValue("Top left"));
    EXPECT_FALSE(dragCornerFromRawValue("topleft"));
}

TEST(CropLayerTest, ANewLayerIsUnselectedDashedAndAnimatedAndSelectionChangesItsStyle) {
    CropLayer layer(2.0);
    EXPECT_FALSE(layer.isSelected);
    EXPECT_EQ(layer.scale, 1.0);
    EXPECT_EQ(layer.textHeight, 12.0);
    EXPECT_EQ(layer.contentsScale, 2.0);
    EXPECT_EQ(layer.lineWidth, 1.0);
    EXPECT_EQ(layer.strokeColor, QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3));
    EXPECT_EQ(layer.fillColor.alpha(), 0);
    EXPECT_EQ(layer.lineDashPattern, (QList<double>{10, 5}));
    EXPECT_FALSE(layer.path());
    EXPECT_EQ(layer.textLayer.string, "Crop Size: ");
    EXPECT_EQ(layer.textLayer.fontSize, 11);
    EXPECT_EQ(layer.textLayer.bounds.size(), QSizeF(400, 12));
    EXPECT_EQ(layer.textLayer.alignmentMode, Qt::AlignHCenter);

    // The phase runs from 0 to 15, one full period of the 10-on, 5-off dash pattern, every 750 ms,
    // and loopCount -1 repeats it for ever.
    QVariantAnimation* dash = layer.animationForKey("linePhase");
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->startValue().toDouble(), 0.0);
    EXPECT_EQ(dash->endValue().toDouble(), 15.0);
    EXPECT_EQ(dash->duration(), 750);
    EXPECT_EQ(dash->loopCount(), -1);
    EXPECT_EQ(dash->state(), QAbstractAnimation::Running);
    // The dash runs: the phase moves and the host is asked to repaint.
    int repaints = 0;
    QObject::connect(&layer, &ShapeLayer::displayNeeded, [&] { ++repaints; });
    // Waits until the host has been asked to repaint more than twice and the phase has moved off
    // 0.
    ASSERT_TRUE(spinUntil([&] { return repaints > 2 && layer.lineDashPhase > 0; }));
    EXPECT_LE(layer.lineDashPhase, 15.0);

    // applySelectionStyle reads isSelected and sets line width and fill from it; the check follows
    // each call.
    layer.isSelected = true;
    layer.applySelectionStyle();
    EXPECT_EQ(layer.lineWidth, 2.0);
    EXPECT_EQ(layer.fillColor.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(layer.fillColor.alphaF(), 0.1, 1e-3);
    layer.isSelected = false;
    layer.applySelectionStyle();
    EXPECT_EQ(layer.lineWidth, 1.0);
    EXPECT_EQ(layer.fillColor.alpha(), 0);
}

TEST(CropLayerTest, ALayerMadeFromAnotherTakesItsGeometryButStartsAfresh) {
    CropLayer original(2.0);
    original.isSelected = true;
    original.applySelectionStyle();
    original.scale = 0.25;
    original.setPosition(QPointF(40, 300));
    original.setPath(CropLayer::rectanglePath(120, -80));

    // The copy keeps position, contents scale and path but starts unselected, at scale 1, with the
    // plain style, its own dash animation and the empty label text.
    CropLayer copy(original, nullptr);
    EXPECT_FALSE(copy.isSelected);
    EXPECT_EQ(copy.scale, 1.0);
    EXPECT_EQ(copy.lineWidth, 1.0);
    EXPECT_EQ(copy.fillColor.alpha(), 0);
    EXPECT_EQ(copy.position(), QPointF(40, 300));
    EXPECT_EQ(copy.contentsScale, 2.0);
    ASSERT_TRUE(copy.path());
    // rectanglePath(120, -80) runs downwards from the origin, so its box starts at y -80.
    EXPECT_EQ(copy.pathBoundingBox(), QRectF(0, -80, 120, 80));
    EXPECT_TRUE(copy.animationForKey("linePhase"));
    EXPECT_EQ(copy.textLayer.string, "Crop Size: ");
}

TEST(CropLayerTest, CornerZonesAreFiftyPointsFromEachSideFirstRuleWins) {
    CropLayer layer(1.0);
    // Points are measured from the rectangle's lower left with y up; each zone needs a strict
    // distance under 50 from its two sides, and the first matching zone in the order topleft,
    // topright, bottomright, bottomleft is taken.
    EXPECT_EQ(layer.cornerAtPoint(QPointF(10, 10)), DragCorner::topleft); // no path: W = H = 0
    layer.setPath(CropLayer::rectanglePath(300, -200));
    // For the 300 x 200 path: (50, 190) and (250, 190) sit exactly 50 from a side and match
    // nothing, while (49.9, 150.1) just qualifies as top left.
    const std::tuple<double, double, DragCorner> cases[] = {
        {10, 190, DragCorner::topleft},     {290, 190, DragCorner::topright},
        {290, 10, DragCorner::bottomright}, {10, 10, DragCorner::bottomleft},
        {150, 100, DragCorner::none},       {50, 190, DragCorner::none},
        {49.9, 150.1, DragCorner::topleft}, {250, 190, DragCorner::none},
        {150, 190, DragCorner::none},       {290, 100, DragCorner::none},
    };
    for (const auto& [x, y, corner] : cases) {
        EXPECT_EQ(layer.cornerAtPoint(QPointF(x, y)), corner) << x << ", " << y;
    }
    // In a 60 x 60 path, (30, 30) is within 50 of every side, so top left wins; at x 55 the left
    // zone is missed and top right is next.
    layer.setPath(CropLayer::rectanglePath(60, -60));
    EXPECT_EQ(layer.cornerAtPoint(QPointF(30, 30)), DragCorner::topleft);
    EXPECT_EQ(layer.cornerAtPoint(QPointF(55, 30)), DragCorner::topright);
}

TEST(CropLayerTest, TheLabelShowsThePathInImagePixelsAndTheScaleInTheCurrentLocale) {
    DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    CropLayer layer(1.0);
    // At scale 1 the size is truncated and shown unsigned, 100.9 x -50.2 giving 100 x 50; the
    // label sits at half the width and 12 points (the text height) above the origin.
    layer.setPath(CropLayer::rectanglePath(100.9, -50.2));
    EXPECT_EQ(layer.textLayer.string, "100 x 50 scale: 100%");
    EXPECT_EQ(layer.textLayer.position, QPointF(50.45, -12));

    layer.scale = 0.25;
    // Sizes are divided by the scale: 300 / 0.25 = 1200 and 200 / 0.25 = 800, and the scale shows
    // as 25 %.
    layer.setPath(CropLayer::rectanglePath(300, -200));
    EXPECT_EQ(layer.textLayer.string, "1200 x 800 scale: 25%");
    EXPECT_EQ(layer.labelPosition(), QPointF(150, -12));

    layer.scale = 12.5;
    layer.setPath(CropLayer::rectanglePath(100, -100));
    // 100 / 12.5 = 8, and 1250 % takes the default locale's group separator, a comma in English
    // and a dot in German.
    EXPECT_EQ(layer.sizeLabel(), "8 x 8 scale: 1,250%");
    {
        DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(layer.sizeLabel(), "8 x 8 scale: 1.250%");
    }

    // A scale of 0 or NaN gives an empty label instead of a division by it.
    layer.scale = 0;
    EXPECT_EQ(layer.sizeLabel(), "");
    layer.scale = std::nan("");
    EXPECT_EQ(layer.sizeLabel(), "");

    CropLayer bare(1.0);
    bare.setPosition(QPointF(70, 200));
    // Without a path the label is placed from the position alone: x 70 and y 200 - 12.
    EXPECT_EQ(bare.labelPosition(), QPointF(70, 188)); // from the frame without a path
    EXPECT_EQ(bare.sizeLabel(), "0 x 0 scale: 100%");
}

TEST(CropLayerTest, OnlyTheRectangleIsHitNotTheLabelBesideIt) {
    CropLayer layer(1.0);
    layer.setPosition(QPointF(50, 300));
    EXPECT_FALSE(layer.hitTest(QPointF(60, 290))); // no path yet
    // At position (50, 300) the 200 x -100 path covers x 50..250 and y 200..300 in the host's
    // coordinates.
    layer.setPath(CropLayer::rectanglePath(200, -100));
    EXPECT_EQ(layer.hitTest(QPointF(150, 250)), &layer);
    EXPECT_EQ(layer.hitTest(QPointF(51, 201)), &layer);
    EXPECT_FALSE(layer.hitTest(QPointF(150, 310))); // above
    EXPECT_FALSE(layer.hitTest(QPointF(150, 190))); // below
    EXPECT_FALSE(layer.hitTest(QPointF(40, 250)));  // left
    // The label is 400 points wide, centred on the rectangle.
    const QPointF labelOutside = QPointF(50 + 100 + 150, 300 - 12);
    EXPECT_TRUE(layer.textLayer.frame().contains(labelOutside - QPointF(50, 300)));
    EXPECT_FALSE(layer.hitTest(labelOutside));
}

TEST(CropLayerTest, YUpGeometryPaintsAndHitsAtTheMirroredWidgetPositions) {
    // The host is not shown; the layer paints straight into its own canvas.
    CropHost host(QImage(400, 300, QImage::Format_RGB32));
    host.resize(400, 300);
    CropLayer& layer = host.layer;
    // Top-left corner 250 points above the view's bottom, 200 x 100 downwards.
    layer.setPosition(QPointF(50, 250));
    layer.setPath(CropLayer::rectanglePath(200, -100));
    layer.isSelected = true;
    layer.applySelectionStyle();

    QImage canvas(400, 300, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        // Mirroring by 300 puts the y-up span 150..250 at widget rows 50..150.
        layer.paint(painter, yUpToWidget(300));
    }
    // In widget coordinates the rectangle spans x 50..250 and y 50..150.
    EXPECT_LT(canvas.pixelColor(150, 100).lightness(), 245); // the 10 % black fill
    EXPECT_EQ(canvas.pixelColor(150, 200), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(150, 30), QColor(Qt::white));
    int outlineAt50 = 0;
    int outlineAt250 = 0;
    for (int x = 50; x <= 250; ++x) {
        // Row 50 holds the mirrored top edge; row 250 is where that edge would land without the
        // mirroring.
        outlineAt50 += canvas.pixelColor(x, 50).lightness() < 200;
        outlineAt250 += canvas.pixelColor(x, 250).lightness() < 200;
    }
    // With 10 on and 5 off, about two thirds of the 201 pixels are dark; 60 leaves room for
    // antialiasing and the dash phase.
    EXPECT_GT(outlineAt50, 60); // dashed: two thirds drawn
    EXPECT_EQ(outlineAt250, 0);

    // A pointer in the widget's y-down coordinates reaches the layer through
    // the one conversion.
    EXPECT_EQ(widgetToYUp(QPointF(150, 100), 300), QPointF(150, 200));
    EXPECT_EQ(layer.hitTest(widgetToYUp(QPointF(150, 100), 300)), &layer);
    EXPECT_FALSE(layer.hitTest(widgetToYUp(QPointF(150, 200), 300)));
    // The top-left zone is near the widget's top-left corner of the rectangle.
    const QPointF inLayer = layer.convertFromSuperlayer(widgetToYUp(QPointF(60, 60), 300));
    const QPointF fromLowerLeft(inLayer.x(), inLayer.y() + layer.pathBoundingBox().height());
    EXPECT_EQ(layer.cornerAtPoint(fromLowerLeft), DragCorner::topleft);
}

TEST(CropLayerTest, ScreenshotOfACropLayerOverAnImage) {
    DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    CropHost host(landscape(QSize(480, 320)));
    host.resize(480, 320);
    // 256 / 0.08 = 3200 and 144 / 0.08 = 1800, giving the label checked below.
    host.layer.scale = 0.08; // a 6000 x 4000 image shown at 480 x 320
    host.layer.setPosition(QPointF(96, 260));
    host.layer.setPath(CropLayer::rectanglePath(256, -144));
    host.layer.isSelected = true;
    host.layer.applySelectionStyle();
    // The host is shown so the grab comes from a real window.
    host.show();
    ASSERT_TRUE(spinUntil([&] { return host.isVisible(); }));
    EXPECT_EQ(host.layer.textLayer.string, "3200 x 1800 scale: 8%");
    const QImage shot = host.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // KV_SCREENSHOT_DIR=<folder> keeps the picture for a look.
    if (const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        EXPECT_TRUE(shot.save(dir + "/crop_layer.png"));
    }
}
