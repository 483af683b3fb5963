#include "display_support.h"

#include "imaging/LayerRenderer.h"
#include "imaging/LayerView.h"
#include "imaging/MetalLayerView.h"
#include "imaging/RenderTask.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <vector>

using namespace imaging;

namespace {

// Frame k's colour; every k gets its own.
QColor colour(int k) {
    return QColor::fromRgb(40 + k % 200, 40 + (k / 200) % 200, 200 - k % 97);
}

QImage frame(int k) {
    return solidFrame({8, 6}, colour(k));
}

// The colour in the middle of what the layer shows; 0 before it shows anything.
QRgb shownColour(const MetalLayerView& view) {
    const QImage contents = view.metalLayer()->contents();
    return contents.isNull() ? 0 : contents.pixel(contents.width() / 2, contents.height() / 2);
}

// Runs the events for a while, and at least once however late the thread
// gets to it: what was posted before the call has run when it returns.
void processEventsFor(int ms) {
    QDeadlineTimer deadline(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (!deadline.hasExpired());
}

class MetalLayerViewTest : public ModelTest {
protected:
    void TearDown() override {
        // Renders still running after their views went use the model.
        for (const auto& queue : queues_) {
            queue->waitUntilAllOperationsAreFinished();
        }
        QCoreApplication::processEvents();
    }

    std::unique_ptr<MetalLayerView> makeView(QSize size, bool show = true) {
        auto view = std::make_unique<MetalLayerView>(*model, false, 0);
        queues_.push_back(view->renderQueue());
        view->resize(size);
        if (show) {
            view->show();
            settleFirstRender(*view);
        }
        return view;
    }

    // Waits until the view is idle, its last task has finished and what it
    // rendered is shown.
    static void settle(const MetalLayerView& view) {
        ASSERT_TRUE(spinUntil([&] {
            return !view.isBusy() && !view.isPendingRequest() &&
                   view.renderQueue()->operationCount() == 0;
        }));
        QCoreApplication::processEvents();
    }

    // Showing the view sizes it, which asks for a render.
    static void settleFirstRender(const MetalLayerView& view) {
        ASSERT_TRUE(spinUntil([&] { return presented(view) >= 1; }));
        settle(view);
    }

    static quint64 presented(const MetalLayerView& view) {
        return view.metalLayer()->presentedCount();
    }

    std::vector<std::shared_ptr<SerialOperationQueue>> queues_;
};

} // namespace

TEST_F(MetalLayerViewTest, IsBuiltWithItsArgumentsAndItsLayerSettings) {
    MetalLayerView view(*model, false, 3);
    queues_.push_back(view.renderQueue());
    EXPECT_FALSE(view.showEdits);
    EXPECT_EQ(view.index, 3);
    EXPECT_EQ(&view.imageProvider, model.get());
    EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(view.isBusy());
    EXPECT_FALSE(view.isPendingRequest());
    EXPECT_EQ(view.viewPort(), QRectF(0, 0, 0, 0));
    EXPECT_EQ(view.drawableSize(), QSizeF(0, 0));
    EXPECT_EQ(view.renderQueue()->operationCount(), 0);

    const auto& layer = view.metalLayer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->pixelFormat(), platform::PixelFormat::BGRA8Unorm);
    EXPECT_EQ(layer->device(), view.renderer()->device);
    EXPECT_EQ(layer->device(), platform::DrawDevice::systemDefault());
    EXPECT_NE(layer->delegate(), nullptr);
    EXPECT_TRUE(layer->allowsNextDrawableTimeout());
    EXPECT_FALSE(layer->drawsAsynchronously());
    EXPECT_TRUE(layer->needsDisplayOnBoundsChange());
    EXPECT_TRUE(layer->presentsWithTransaction());
    EXPECT_FALSE(layer->framebufferOnly());
    EXPECT_TRUE(layer->wantsExtendedDynamicRangeContent());
    EXPECT_TRUE(layer->isOpaque());
    EXPECT_TRUE(view.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(view.renderer()->pixelFormat, platform::PixelFormat::BGRA8Unorm);
    EXPECT_EQ(&view.renderer()->imageProvider, model.get());
}

TEST_F(MetalLayerViewTest, DrawablesTakeTheImagesSizeWhereItIsSmallerThanTheView) {
    struct Case {
        QSizeF native;
        QSizeF drawable;
    };
    // An 800 by 600 point view with two pixels per point: 1600 by 1200.
    const Case cases[] = {
        {{6000, 4000}, {1600, 1200}}, {{1000, 800}, {1000, 800}},   {{2000, 1000}, {2000, 1000}},
        {{0, 0}, {1600, 1200}},       {{1600, 1200}, {1600, 1200}}, {{1700, 0}, {1600, 1200}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MetalLayerView::drawableSizeFor({1600, 1200}, c.native), c.drawable)
            << c.native.width() << "x" << c.native.height();
    }
}

TEST_F(MetalLayerViewTest, ANewSizeGoesToTheRendererAndTheLayer) {
    auto view = makeView({10, 10}, false);
    view->metalLayer()->setContentsScale(3);
    view->setFrameSize({800.7, 600.2});
    const ViewportSize viewport = view->renderer()->viewportSize.load();
    EXPECT_EQ(viewport.width, 800u);
    EXPECT_EQ(viewport.height, 600u);
    // One pixel per point here, and the 6000 by 4000 image is larger.
    EXPECT_EQ(view->drawableSize(), QSizeF(800.7, 600.2));
    EXPECT_EQ(view->metalLayer()->drawableSize(), QSizeF(800.7, 600.2));
    EXPECT_EQ(view->renderer()->drawableSize(), QSizeF(800.7, 600.2));
    // Not in a window: the contents scale stays.
    EXPECT_EQ(view->metalLayer()->contentsScale(), 3.0);
}

TEST_F(MetalLayerViewTest, AFrameIsRenderedAndPaintedAndPaintingRendersNothing) {
    auto view = makeView({64, 48});
    EXPECT_EQ(view->drawableSize(), QSizeF(64, 48));
    EXPECT_EQ(view->metalLayer()->contentsScale(), 1.0);
    // The render before any frame cleared the drawable.
    EXPECT_GE(presented(*view), 1u);
    EXPECT_EQ(qAlpha(shownColour(*view)), 0);

    deliverFrame(*model, frame(1));
    ASSERT_TRUE(spinUntil([&] { return shownColour(*view) == colour(1).rgb(); }));
    settle(*view);
    EXPECT_EQ(view->grab().toImage().pixel(32, 24), colour(1).rgb());

    const quint64 before = presented(*view);
    for (int i = 0; i < 5; ++i) {
        view->repaint();
        view->update();
        processEventsFor(10);
    }
    EXPECT_FALSE(view->isBusy());
    EXPECT_EQ(presented(*view), before);
}

TEST_F(MetalLayerViewTest, TheViewIsOpaqueAndCopiesItsPictureOverWhatIsBeneath) {
    // In a red parent: nothing of the parent shows through the view, before
    // the first frame (black) or after it.
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, Qt::red);
    parent.setPalette(palette);
    parent.resize(80, 60);
    auto* view = new MetalLayerView(*model, false, 0, &parent);
    queues_.push_back(view->renderQueue());
    view->setGeometry(8, 6, 64, 48);
    EXPECT_EQ(parent.grab().toImage().pixel(40, 30), qRgb(0, 0, 0)); // nothing presented yet
    parent.show();
    settleFirstRender(*view);
    EXPECT_EQ(qAlpha(shownColour(*view)), 0); // cleared before the first frame
    const QImage before = parent.grab().toImage();
    EXPECT_EQ(before.pixel(40, 30), qRgb(0, 0, 0));
    EXPECT_EQ(before.pixel(2, 2), qRgb(255, 0, 0));

    QImage halfTransparent(8, 6, QImage::Format_ARGB32_Premultiplied);
    halfTransparent.fill(qRgba(0, 0, 128, 128));
    deliverFrame(*model, halfTransparent);
    ASSERT_TRUE(spinUntil([&] { return qAlpha(shownColour(*view)) == 128; }));
    settle(*view);
    EXPECT_EQ(parent.grab().toImage().pixel(40, 30), qRgb(0, 0, 128));
}

TEST_F(MetalLayerViewTest, TenFramesDuringARenderLeadToOneMoreRenderOfTheTenth) {
    auto view = makeView({64, 48});
    const quint64 before = presented(*view);
    auto blocker = std::make_unique<QueueBlocker>(view->renderer()->commandQueue);
    deliverFrame(*model, frame(0));
    ASSERT_TRUE(spinUntil([&] { return view->isBusy(); }));

    std::thread liveView([&] {
        for (int k = 1; k <= 10; ++k) {
            storeFrame(*model, frame(k));
        }
    });
    liveView.join();
    ASSERT_TRUE(spinUntil([&] { return view->isPendingRequest(); }));
    processEventsFor(30); // every display request has been served
    EXPECT_EQ(presented(*view), before);
    EXPECT_EQ(view->renderQueue()->operationCount(), 1);

    blocker->release();
    ASSERT_TRUE(spinUntil([&] { return presented(*view) == before + 2; }));
    settle(*view);
    processEventsFor(50);
    EXPECT_EQ(presented(*view), before + 2);
    EXPECT_EQ(shownColour(*view), colour(10).rgb());
}

TEST_F(MetalLayerViewTest, ARequestWhileZoomingAndIdleIsDropped) {
    auto view = makeView({64, 48});
    const quint64 before = presented(*view);
    model->isZooming = true;
    deliverFrame(*model, frame(1));
    processEventsFor(30);
    EXPECT_FALSE(view->isBusy());
    EXPECT_FALSE(view->isPendingRequest());
    model->isZooming = false;
    processEventsFor(30);
    EXPECT_EQ(presented(*view), before); // nothing until the next request

    deliverFrame(*model, frame(2));
    ASSERT_TRUE(spinUntil([&] { return shownColour(*view) == colour(2).rgb(); }));
}

TEST_F(MetalLayerViewTest, WhileTheModelsRenderCountIsOneEveryRenderIsFollowedByAnother) {
    auto view = makeView({64, 48});
    model->renderCount = 1;
    deliverFrame(*model, frame(1));
    const quint64 before = presented(*view);
    ASSERT_TRUE(spinUntil([&] { return presented(*view) >= before + 5; }));
    model->renderCount = 0;
    // A render that finished just before the count changed has already
    // posted its follow-up request: let it run and end first.
    processEventsFor(30);
    settle(*view);
    const quint64 stopped = presented(*view);
    processEventsFor(30);
    EXPECT_EQ(presented(*view), stopped);
}

TEST_F(MetalLayerViewTest, WhileAdjustingOnlyTheVisiblePartIsDrawn) {
    QWidget parent;
    parent.resize(50, 30);
    auto* view = new MetalLayerView(*model, false, 0, &parent);
    queues_.push_back(view->renderQueue());
    view->setGeometry(0, 0, 100, 30); // the right half lies outside the parent
    parent.show();
    settleFirstRender(*view);
    EXPECT_EQ(view->drawableSize(), QSizeF(100, 30));
    EXPECT_EQ(view->viewPort(), QRectF(0, 0, 50, 30));

    model->isAdjusting = true;
    deliverFrame(*model, solidFrame({100, 30}, Qt::red));
    ASSERT_TRUE(spinUntil([&] { return presented(*view) >= 2 && !view->isBusy(); }));
    QCoreApplication::processEvents();
    const QImage shown = view->metalLayer()->contents();
    EXPECT_EQ(shown.pixel(25, 15), QColor(Qt::red).rgb());
    EXPECT_EQ(shown.pixel(75, 15), QColor::fromRgbF(0.16f, 0.16f, 0.16f).rgb());
}

TEST_F(MetalLayerViewTest, NoRequestIsLostAndNothingStaysBusyUnderFramesFromTwoThreads) {
    auto view = makeView({32, 24});
    // Bursts of frames from two threads; after each, the last frame stored
    // must be drawn: its request comes in while a render runs or finishes.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> running{2};
        auto produce = [&](int first) {
            std::mt19937 random(first);
            for (int k = first; k < first + 150; ++k) {
                storeFrame(*model, frame(k));
                if (random() % 8 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
                }
            }
            --running;
        };
        std::thread a(produce, 1000 + round * 150);
        std::thread b(produce, 10000 + round * 150);
        while (running > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        a.join();
        b.join();
        const QRgb last = model->ciImage().pixel(0, 0);
        ASSERT_TRUE(spinUntil([&] { return shownColour(*view) == last; }, 10000))
            << "the last frame of round " << round << " was never drawn";
        settle(*view); // nothing stays busy
    }

    // Frame after frame, each one as soon as the last is shown: a request
    // may arrive while the render that showed the last frame finishes.
    for (int k = 0; k < 300; ++k) {
        deliverFrame(*model, frame(k));
        ASSERT_TRUE(spinUntil([&] { return shownColour(*view) == colour(k).rgb(); }, 10000))
            << "frame " << k << " was never drawn";
    }
    settle(*view);
}

TEST_F(MetalLayerViewTest, TheViewCanGoWhileARenderAndFramesAreInFlight) {
    auto view = makeView({64, 48});
    auto queue = view->renderQueue();
    std::weak_ptr<platform::DrawLayer> layer = view->metalLayer();
    auto blocker = std::make_unique<QueueBlocker>(view->renderer()->commandQueue);
    deliverFrame(*model, frame(1));
    ASSERT_TRUE(spinUntil([&] { return view->isBusy(); }));
    deliverFrame(*model, frame(2));
    ASSERT_TRUE(spinUntil([&] { return view->isPendingRequest(); }));

    std::atomic<bool> stop{false};
    std::thread liveView([&] {
        for (int k = 3; !stop; ++k) {
            storeFrame(*model, frame(k));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    processEventsFor(5);
    view.reset();
    blocker->release();
    processEventsFor(20);
    stop = true;
    liveView.join();
    queue->waitUntilAllOperationsAreFinished();
    processEventsFor(20);
    EXPECT_EQ(queue->operationCount(), 0);
    EXPECT_TRUE(spinUntil([&] { return layer.expired(); }));
}

TEST_F(MetalLayerViewTest, TheViewCanGoWithItsPresentationAndNextRequestStillQueued) {
    auto view = makeView({64, 48});
    auto queue = view->renderQueue();
    auto blocker = std::make_unique<QueueBlocker>(view->renderer()->commandQueue);
    deliverFrame(*model, frame(1));
    ASSERT_TRUE(spinUntil([&] { return view->isBusy(); }));
    deliverFrame(*model, frame(2));
    ASSERT_TRUE(spinUntil([&] { return view->isPendingRequest(); }));
    blocker->release();
    // The render finishes; its presentation and the pending request's new
    // render wait on the main queue.
    queue->waitUntilAllOperationsAreFinished();
    view.reset();
    processEventsFor(20);
    EXPECT_EQ(queue->operationCount(), 0);
}

TEST_F(MetalLayerViewTest, ViewsComeAndGoWhileFramesArrive) {
    std::atomic<bool> stop{false};
    std::thread liveView([&] {
        for (int k = 0; !stop; ++k) {
            storeFrame(*model, frame(k));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::mt19937 random(7);
    for (int i = 0; i < 30; ++i) {
        auto view = makeView({48, 32}, false);
        view->show();
        processEventsFor(int(random() % 6));
    }
    stop = true;
    liveView.join();
}

TEST_F(MetalLayerViewTest, TheHostFollowsTheModelsPublishedProperties) {
    LayerView host(*model, false, 2);
    MetalLayerView* view = host.hostedView();
    ASSERT_TRUE(view);
    queues_.push_back(view->renderQueue());
    EXPECT_EQ(host.findChild<MetalLayerView*>(QStringLiteral("metalLayerView")), view);
    EXPECT_FALSE(view->showEdits);
    EXPECT_EQ(view->index, 2);
    host.resize(64, 48);
    host.show();
    settleFirstRender(*view);
    EXPECT_EQ(view->size(), QSize(64, 48));

    // A frame stored without its stamp is drawn at the model's next change.
    model->setCiImage(frame(1));
    processEventsFor(20);
    EXPECT_NE(shownColour(*view), colour(1).rgb());
    model->isCenter = true; // written, even if unchanged
    ASSERT_TRUE(spinUntil([&] { return shownColour(*view) == colour(1).rgb(); }));

    model->setCiImage(frame(2));
    host.updateNSView();
    ASSERT_TRUE(spinUntil([&] { return shownColour(*view) == colour(2).rgb(); }));
}
