/*
 * Shows a MetalLayerView of 800 by 600 points on a screen with two device pixels per point. The
 * viewport stays in points, while the drawable, the layer's contents scale and viewPort() are in
 * device pixels. A blue frame delivered from another thread must then appear at the centre of a
 * 1600 by 1200 picture. The test waits for the render queue and for isBusy to clear before the
 * view goes out of scope.
 */
#include "display_support.h"

#include "imaging/LayerRenderer.h"
#include "imaging/MetalLayerView.h"
#include "imaging/RenderTask.h"

#include <gtest/gtest.h>

using namespace imaging;

namespace {
class HiDpiViewTest : public ModelTest {};
} // namespace

TEST_F(HiDpiViewTest, DrawablesAreSizedInDevicePixels) {
    MetalLayerView view(*model, false, 0);
    view.resize(800, 600);
    view.show();
    ASSERT_EQ(view.devicePixelRatioF(), 2.0);
    ASSERT_TRUE(spinUntil([&] { return view.metalLayer()->presentedCount() >= 1; }));
    const ViewportSize viewport = view.renderer()->viewportSize.load();
    EXPECT_EQ(viewport.width, 800u);
    EXPECT_EQ(viewport.height, 600u);
    EXPECT_EQ(view.drawableSize(), QSizeF(1600, 1200));
    EXPECT_EQ(view.renderer()->drawableSize(), QSizeF(1600, 1200));
    EXPECT_EQ(view.metalLayer()->contentsScale(), 2.0);
    EXPECT_EQ(view.viewPort(), QRectF(0, 0, 1600, 1200));

    deliverFrame(*model, solidFrame({60, 40}, Qt::blue));
    ASSERT_TRUE(spinUntil([&] {
        const QImage shown = view.metalLayer()->contents();
        return shown.size() == QSize(1600, 1200) && shown.pixel(800, 600) == qRgb(0, 0, 255);
    }));
    view.renderQueue()->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(spinUntil([&] { return !view.isBusy(); }));
}
