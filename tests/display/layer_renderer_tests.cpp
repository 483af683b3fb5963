/*
 * Tests how LayerRenderer fits the model's frame into its drawable and what renderDrawable writes
 * there. prepareImage derives scale, centeredImage and cropRect. It does so either by fitting the
 * frame or, with isFitToCrop, by fitting the stored start and end points against the native image
 * size. Rendering then clears the uncovered area to grey and draws the picture, inside a clip when
 * one is given. The render helper paints each fresh drawable white first, so any pixel that was
 * neither cleared nor drawn is caught.
 */
#include "display_support.h"

#include "imaging/LayerRenderer.h"
#include "platform/DrawLayer.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

using namespace imaging;

namespace {

// This is the grey every test expects where the picture does not reach. It is compared as rgba, so
// its alpha of 1 counts too.
const QRgb kGrey = QColor::fromRgbF(0.16f, 0.16f, 0.16f, 1.0f).rgba();

class LayerRendererTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        renderer = std::make_unique<LayerRenderer>(platform::PixelFormat::BGRA8Unorm,
                                                   platform::DrawDevice::systemDefault(), *model);
    }

    // Renders into a fresh drawable of the renderer's drawable size and
    // returns its pixels.
    QImage render(const std::optional<QRectF>& clip = std::nullopt) {
        auto layer = platform::DrawLayer::create();
        layer->setDrawableSize(renderer->drawableSize());
        auto drawable = layer->nextDrawable();
        EXPECT_TRUE(drawable);
        if (!drawable) {
            return {};
        }
        // White is neither grey nor red, so a pixel the render skipped stands out in the checks
        // that accept only those two colours.
        drawable->texture()->image().fill(Qt::white); // whatever was there before
        auto buffer = renderer->renderDrawable(*drawable, clip);
        EXPECT_TRUE(buffer);
        if (!buffer) {
            return {};
        }
        // The buffer comes back not yet enqueued, and the helper commits it before reading the
        // texture.
        EXPECT_EQ(buffer->status(), platform::CommandBufferStatus::NotEnqueued);
        buffer->commit();
        return drawable->texture()->image().copy();
    }

    std::unique_ptr<LayerRenderer> renderer;
};

// Expected rectangles are written to two decimals (66.67 for 66.666…), hence the 0.05 tolerance.
void expectRect(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 0.05);
    EXPECT_NEAR(actual.y(), expected.y(), 0.05);
    EXPECT_NEAR(actual.width(), expected.width(), 0.05);
    EXPECT_NEAR(actual.height(), expected.height(), 0.05);
}

} // namespace

TEST_F(LayerRendererTest, StartsEmptyWithItsContextAndPipeline) {
    EXPECT_EQ(renderer->drawableSize(), QSizeF(0, 0));
    EXPECT_EQ(renderer->viewportSize.load().width, 0u);
    EXPECT_EQ(renderer->scale, 1.0);
    EXPECT_FALSE(renderer->centeredImage);
    EXPECT_FALSE(renderer->cropRect);
    ASSERT_TRUE(renderer->context);
    EXPECT_EQ(renderer->context->name(), QStringLiteral("RAW"));
    EXPECT_EQ(renderer->context->commandQueue(), renderer->commandQueue);
    ASSERT_TRUE(renderer->pipelineState);
    EXPECT_EQ(renderer->pipelineState->vertexFunctionName(), QStringLiteral("vertex_main"));
    EXPECT_EQ(renderer->pipelineState->colorPixelFormat(), platform::PixelFormat::BGRA8Unorm);
}

// An invalid pixel format makes pipeline creation fail. The renderer prints one line, keeps a
// context and has no pipelineState. A valid format prints nothing.
TEST_F(LayerRendererTest, WithoutAPipelineItSaysSoAndStillDraws) {
    testing::internal::CaptureStdout();
    LayerRenderer broken(platform::PixelFormat::Invalid, platform::DrawDevice::systemDefault(),
                         *model);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to create pipeline\n");
    EXPECT_FALSE(broken.pipelineState);
    ASSERT_TRUE(broken.context);

    testing::internal::CaptureStdout();
    LayerRenderer fine(platform::PixelFormat::BGRA8Unorm, platform::DrawDevice::systemDefault(),
                       *model);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LayerRendererTest, FitsAndCentresTheFrame) {
    struct Case {
        QSize frame;
        QSizeF drawable;
        double scale;
        QRectF cropRect;
    };
    // The scale is the smaller of the two ratios and may exceed 1. For 6000 by 4000 into 1600 by
    // 1200, min(0.2667, 0.3) gives 1066.67 rows, centred 66.67 in. For 1024 by 680 into 1600 by
    // 1062, min(1.5625, 1.5618) gives 1599.25 columns, centred 0.376 in. For upright 400 by 800,
    // min(4, 1.5) gives 600 columns starting at 500.
    const Case cases[] = {
        {{6000, 4000}, {1600, 1200}, 1600.0 / 6000, {0, 66.67, 1600, 1066.67}},
        {{800, 600}, {1600, 1200}, 2.0, {0, 0, 1600, 1200}}, // scaled up
        {{1024, 680}, {1600, 1062}, 1062.0 / 680, {0.376, 0, 1599.25, 1062}},
        {{400, 800}, {1600, 1200}, 1.5, {500, 0, 600, 1200}}, // upright
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.width() << "x" << c.frame.height());
        model->setCiImage(QImage(c.frame, QImage::Format_Mono));
        renderer->setDrawableSize(c.drawable);
        renderer->prepareImage();
        EXPECT_NEAR(renderer->scale, c.scale, 1e-9);
        ASSERT_TRUE(renderer->centeredImage);
        ASSERT_TRUE(renderer->cropRect);
        expectRect(*renderer->cropRect, c.cropRect);
        expectRect(renderer->centeredImage->extent(), c.cropRect);
    }
}

TEST_F(LayerRendererTest, WithoutAFrameThePreparedValuesStay) {
    renderer->setDrawableSize({1600, 1200});
    renderer->prepareImage();
    // With no frame yet, prepareImage leaves scale at 1 and sets no centeredImage.
    EXPECT_EQ(renderer->scale, 1.0);
    EXPECT_FALSE(renderer->centeredImage);

    model->setCiImage(QImage(800, 600, QImage::Format_Mono));
    renderer->prepareImage();
    // The 800 by 600 frame set scale 2. After it is emptied, scale and cropRect keep those values
    // even though the drawable shrank to 400 by 300.
    model->setCiImage(QImage());
    renderer->setDrawableSize({400, 300});
    renderer->prepareImage();
    EXPECT_EQ(renderer->scale, 2.0);
    ASSERT_TRUE(renderer->cropRect);
    EXPECT_EQ(*renderer->cropRect, QRectF(0, 0, 1600, 1200));
}

// Here the native size, not the 800 by 600 frame, sets the fitted rectangle. The offsets are the
// frame's, which at scale 2 fills the drawable, hence 0 and 0.
TEST_F(LayerRendererTest, FittingTheCropWithoutCropPointsFitsTheWholeNativeImage) {
    model->isFitToCrop = true;
    model->setCiImage(QImage(800, 600, QImage::Format_Mono));
    renderer->setDrawableSize({1600, 1200});
    renderer->prepareImage();
    ASSERT_TRUE(renderer->cropRect);
    // 6000 by 4000 native pixels at 1600 / 6000, the frame's offsets 0 and 0:
    // (0, 0, 1600, 1066.7) from the drawable's bottom, so 133.3 pixels down
    // from its top.
    expectRect(*renderer->cropRect, {0, 133.33, 1600, 1066.67});
}

TEST_F(LayerRendererTest, FittingTheCropFitsTheStoredCorners) {
    // Start (100, 900) and end (700, 300) in y-up image pixels, a 6000 by
    // 4000 frame into 1600 by 1200: t = 0.2667, the crop (100, 300, 600, 600)
    // becomes (26.7, 80, 160, 160) and, moved by dx 0 and dy 66.7, (26.7,
    // 146.7, 160, 160) from the drawable's bottom: 893.3 down from its top.
    model->isFitToCrop = true;
    model->stdAdjustmentsController->setStartPoint(QPointF(100, 900));
    model->stdAdjustmentsController->setEndPoint(QPointF(700, 300));
    model->setCiImage(QImage(6000, 4000, QImage::Format_Mono));
    renderer->setDrawableSize({1600, 1200});
    renderer->prepareImage();
    ASSERT_TRUE(renderer->cropRect);
    expectRect(*renderer->cropRect, {26.67, 1200 - 146.67 - 160, 160, 160});

    // Corners given the other way round give the same rectangle's size.
    model->stdAdjustmentsController->setStartPoint(QPointF(700, 300));
    model->stdAdjustmentsController->setEndPoint(QPointF(100, 900));
    renderer->prepareImage();
    EXPECT_NEAR(renderer->cropRect->width(), 160, 0.05);
    EXPECT_NEAR(renderer->cropRect->height(), 160, 0.05);

    // With one corner missing, the whole image.
    model->stdAdjustmentsController->setEndPoint(std::nullopt);
    renderer->prepareImage();
    expectRect(*renderer->cropRect, {0, 66.67, 1600, 1066.67});
}

TEST_F(LayerRendererTest, OnlyTheFittedCropIsDrawnTheRightWayUp) {
    // A 60 by 40 image, red above and blue below, drawn at its own size; the
    // crop 20 by 10 pixels in its upper half (y-up 25 to 35).
    imaging::ImgProvider small(QSizeF(60, 40));
    LayerRenderer r(platform::PixelFormat::BGRA8Unorm, platform::DrawDevice::systemDefault(),
                    small);
    QImage image = solidFrame({60, 40}, Qt::blue);
    QPainter(&image).fillRect(0, 0, 60, 20, Qt::red);
    small.setCiImage(image);
    small.isFitToCrop = true;
    small.stdAdjustmentsController->setStartPoint(QPointF(10, 35));
    small.stdAdjustmentsController->setEndPoint(QPointF(30, 25));
    r.setDrawableSize({60, 40});
    auto layer = platform::DrawLayer::create();
    layer->setDrawableSize({60, 40});
    auto drawable = layer->nextDrawable();
    ASSERT_TRUE(drawable);
    auto buffer = r.renderDrawable(*drawable, std::nullopt);
    ASSERT_TRUE(buffer);
    buffer->commit();
    const QImage drawn = drawable->texture()->image();
    // At scale 1 the crop spans x 10 to 30 and y-up 25 to 35, which is rows 40 - 35 = 5 to 15 from
    // the top, inside the red half. Red at its centre shows the picture is not upside down. The
    // four points left of, above, below and right of the crop must be grey.
    EXPECT_EQ(*r.cropRect, QRectF(10, 5, 20, 10));
    EXPECT_EQ(drawn.pixel(20, 10), QColor(Qt::red).rgb());
    for (QPoint outside : {QPoint(5, 10), QPoint(20, 2), QPoint(20, 30), QPoint(40, 10)}) {
        EXPECT_EQ(drawn.pixel(outside), kGrey) << outside.x() << "," << outside.y();
    }
}

TEST_F(LayerRendererTest, ACropThatCannotBeFittedDrawsTheWholeFrameAndSaysSoOnce) {
    QStringList lines;
    const auto previous = platform::logging::setSink(
        [&](const platform::logging::Record& record) { lines.push_back(record.message); });
    imaging::ImgProvider noPixels(QSizeF(0, 0));
    LayerRenderer r(platform::PixelFormat::BGRA8Unorm, platform::DrawDevice::systemDefault(),
                    noPixels);
    noPixels.isFitToCrop = true;
    noPixels.setCiImage(QImage(800, 600, QImage::Format_Mono));
    r.setDrawableSize({1600, 1200});
    r.prepareImage();
    // The second preparation must not log again, since exactly one line is expected below.
    r.prepareImage();
    // The sink captures lines by reference, so it is restored before the ASSERT below can end the
    // test early.
    platform::logging::setSink(previous);
    ASSERT_TRUE(r.cropRect);
    EXPECT_EQ(*r.cropRect, QRectF(0, 0, 1600, 1200));
    EXPECT_EQ(lines, QStringList{"cannot fit the crop of a 0 by 0 pixel image: drawing the "
                                 "whole frame"});
}

TEST_F(LayerRendererTest, DrawsTheFrameCentredOnGrey) {
    model->setCiImage(solidFrame({20, 10}, Qt::red));
    renderer->setDrawableSize({40, 30});
    const QImage drawn = render();
    ASSERT_EQ(drawn.size(), QSize(40, 30));
    // Scale 2: 40 by 20, 5 pixels of grey above and below.
    EXPECT_EQ(drawn.pixel(20, 2), kGrey);
    // (0, 5) is the left end of the first red row and (39, 24) the right end of the last red row.
    EXPECT_EQ(drawn.pixel(0, 5), QColor(Qt::red).rgb());
    EXPECT_EQ(drawn.pixel(39, 24), QColor(Qt::red).rgb());
    EXPECT_EQ(drawn.pixel(20, 27), kGrey);
}

TEST_F(LayerRendererTest, OnlyWhatThePictureDoesNotCoverIsClearedToGrey) {
    struct Case {
        const char* name;
        QSize frame;
        QSizeF drawable;
        std::optional<QRectF> clip;
        QRegion grey; // the grey pass's area
        bool fitToCrop = false;
    };
    // Beside: 10 by 20 into 30 by 40 takes min(3, 2) = 2, so the picture is 20 by 40, centred 5
    // columns in. Outside the clip: the grey area is the whole drawable less the part of the
    // picture inside the clip, (0, 5, 10, 20).
    const Case cases[] = {
        {"above and below", {20, 10}, {40, 30}, {}, QRegion(0, 0, 40, 5) + QRegion(0, 25, 40, 5)},
        {"beside", {10, 20}, {30, 40}, {}, QRegion(0, 0, 5, 40) + QRegion(25, 0, 5, 40)},
        {"nothing: the picture fills the drawable", {20, 10}, {40, 20}, {}, QRegion()},
        // 30 by 20 at 41 / 30: rows 1.83 to 29.17; the rows only partly
        // covered are cleared too, and the picture is drawn over them.
        {"part pixels", {30, 20}, {41, 31}, {}, QRegion(0, 0, 41, 2) + QRegion(0, 29, 41, 2)},
        {"outside the clip",
         {20, 10},
         {40, 30},
         QRectF(0, 0, 10, 30),
         QRegion(0, 0, 40, 30) - QRegion(0, 5, 10, 20)},
        // The 6000 by 4000 native image fitted: (0, -1.67, 40, 26.67), which
        // reaches above the 2 : 1 picture.
        {"a fitted crop larger than the picture",
         {20, 10},
         {40, 30},
         {},
         QRegion(0, 0, 40, 5) + QRegion(0, 25, 40, 5),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This is set in every case, since the model carries it from one case to the next.
        model->isFitToCrop = c.fitToCrop;
        model->setCiImage(solidFrame(c.frame, Qt::red));
        renderer->setDrawableSize(c.drawable);
        const QImage drawn = render(c.clip); // into a drawable that was white
        // The renderer's pass descriptor records the area its grey pass cleared, so the test can
        // compare that area as a region.
        EXPECT_EQ(renderer->passDescriptor.colorAttachments[0].clearArea, c.grey);
        // Every pixel being grey or red shows that the clear and the picture together cover the
        // white drawable.
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb pixel = drawn.pixel(x, y);
                ASSERT_TRUE(pixel == kGrey || pixel == QColor(Qt::red).rgb())
                    << x << "," << y << ": " << std::hex << pixel;
            }
        }
    }
}

TEST_F(LayerRendererTest, AClipLimitsTheDrawingAndOneBesideThePictureDrawsNothing) {
    model->setCiImage(solidFrame({20, 10}, Qt::red));
    renderer->setDrawableSize({40, 30});
    const QImage clipped = render(QRectF(0, 0, 10, 30));
    EXPECT_EQ(clipped.pixel(5, 15), QColor(Qt::red).rgb());
    EXPECT_EQ(clipped.pixel(15, 15), kGrey);

    // The clip's rows 26 to 30 lie below the picture's rows 5 to 25, so no red is drawn: the
    // corners and the picture's centre are grey.
    const QImage outside = render(QRectF(0, 26, 40, 4)); // below the picture
    for (QPoint p : {QPoint(0, 0), QPoint(20, 15), QPoint(39, 29)}) {
        EXPECT_EQ(outside.pixel(p), kGrey);
    }
}

TEST_F(LayerRendererTest, BeforeTheFirstFrameTheDrawableIsCleared) {
    renderer->setDrawableSize({6, 4});
    const QImage drawn = render();
    // Before any frame the clear covers the whole drawable and is transparent, not grey: alpha is
    // 0 where the white fill had 255.
    EXPECT_EQ(renderer->passDescriptor.colorAttachments[0].clearArea, QRegion(0, 0, 6, 4));
    for (QPoint p : {QPoint(0, 0), QPoint(5, 3)}) {
        EXPECT_EQ(qAlpha(drawn.pixel(p)), 0);
    }
}
