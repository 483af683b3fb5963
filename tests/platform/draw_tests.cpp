/*
 * Tests a drawing stack whose textures are QImages. A DrawLayer lends out at most three drawables;
 * presenting one hands its picture to the layer and its delegate on the main thread. Command
 * buffers run their encoded closures only on commit, then their scheduled and completed handlers.
 * DrawContext turns render and clear tasks into such closures, or draws at once when it has no
 * buffer. Presents and display requests travel through the main queue, so the tests drive it with
 * spinUntil or processEvents before checking what the delegate saw.
 */
#include "platform/Dispatch.h"
#include "platform/DrawCommands.h"
#include "platform/DrawContext.h"
#include "platform/DrawDevice.h"
#include "platform/DrawLayer.h"
#include "support/spin_until.h"
#include "support/trace.h"

#include <QColor>
#include <QCoreApplication>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// A layer on the default device in BGRA8Unorm at the given size; tests change the format or size
// afterwards to probe refusals.
std::shared_ptr<DrawLayer> makeLayer(QSizeF size) {
    auto layer = DrawLayer::create();
    layer->setDevice(DrawDevice::systemDefault());
    layer->setPixelFormat(PixelFormat::BGRA8Unorm);
    layer->setDrawableSize(size);
    return layer;
}

// Records what the layer asks of its owner, and on which thread.
struct RecordingDelegate : DrawLayerDelegate {
    // Atomics because the delegate's counters are written where the layer calls it and read by the
    // test; offMain latches true once any call comes off the main thread.
    std::atomic<int> displays{0};
    std::atomic<int> presents{0};
    std::atomic<bool> offMain{false};
    void displayLayer(DrawLayer&) override {
        offMain = offMain || !dispatch::isMainThread();
        ++displays;
    }
    void layerDidPresent(DrawLayer&) override {
        offMain = offMain || !dispatch::isMainThread();
        ++presents;
    }
};

// The 0.16 clear colour converted the same way the passes below convert it, so cleared pixels
// compare exactly.
const QRgb kGrey = QColor::fromRgbF(0.16f, 0.16f, 0.16f, 1.0f).rgba();

} // namespace

// With all three drawables out, a fourth request waits the 0.05 s timeout and returns null; 40 ms
// is checked rather than 50 to leave slack for coarse timers.
TEST(DrawLayer, NextDrawableTimesOutWhileEveryDrawableIsTaken) {
    auto layer = makeLayer({8, 4});
    layer->setNextDrawableTimeout(0.05);
    ASSERT_TRUE(layer->allowsNextDrawableTimeout());
    ASSERT_EQ(layer->maximumDrawableCount(), 3);

    std::vector<std::shared_ptr<Drawable>> taken;
    for (int i = 0; i < 3; ++i) {
        taken.push_back(layer->nextDrawable());
        ASSERT_TRUE(taken.back());
        EXPECT_EQ(taken.back()->texture()->size(), QSize(8, 4));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(layer->nextDrawable());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    // A drawable given back is handed out again, with the same back buffer.
    DrawTexture* recycled = taken.back()->texture().get();
    // Dropping the last reference gives the drawable back to the layer's pool.
    taken.pop_back();
    auto again = layer->nextDrawable();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->texture().get(), recycled);
}

// With the timeout off, nextDrawable blocks until a drawable is given back; the join below would
// hang if giving one back did not wake the waiter.
TEST(DrawLayer, WithoutTheTimeOutAWaiterGetsTheNextDrawableGivenBack) {
    auto layer = makeLayer({8, 4});
    layer->setAllowsNextDrawableTimeout(false);
    std::vector<std::shared_ptr<Drawable>> taken;
    for (int i = 0; i < 3; ++i) {
        taken.push_back(layer->nextDrawable());
    }
    std::atomic<bool> got{false};
    std::thread waiter([&] { got = layer->nextDrawable() != nullptr; });
    // 30 ms lets the waiter reach its wait; got still false shows it is blocked rather than
    // refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got);
    taken.pop_back();
    waiter.join();
    EXPECT_TRUE(got);
}

// Sizes are truncated toward zero, so 10.7 by 5.2 gives 10 by 5; a side under one pixel (0.9), a
// zero or negative side, or an Invalid format gives no drawable.
TEST(DrawLayer, DrawablesTakeTheTruncatedDrawableSizeAndNeedAPixelAndAFormat) {
    struct Case {
        QSizeF size;
        PixelFormat format;
        QSize expected; // empty: no drawable
    };
    const Case cases[] = {
        {{10.7, 5.2}, PixelFormat::BGRA8Unorm, {10, 5}}, {{1, 1}, PixelFormat::BGRA8Unorm, {1, 1}},
        {{0, 0}, PixelFormat::BGRA8Unorm, {}},           {{0.9, 10}, PixelFormat::BGRA8Unorm, {}},
        {{-4, 10}, PixelFormat::BGRA8Unorm, {}},         {{10, 10}, PixelFormat::Invalid, {}},
    };
    for (const Case& c : cases) {
        auto layer = makeLayer(c.size);
        layer->setPixelFormat(c.format);
        auto drawable = layer->nextDrawable();
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(drawable) << c.size.width() << "x" << c.size.height();
        } else {
            ASSERT_TRUE(drawable);
            EXPECT_EQ(drawable->texture()->size(), c.expected);
            // BGRA8Unorm textures are backed by premultiplied ARGB32 images.
            EXPECT_EQ(drawable->texture()->image().format(), QImage::Format_ARGB32_Premultiplied);
        }
    }
}

TEST(DrawLayer, PresentShowsTheDrawableOnTheMainThreadAndGivesBackTheOneBefore) {
    auto layer = makeLayer({4, 4});
    layer->setNextDrawableTimeout(0.05);
    RecordingDelegate delegate;
    layer->setDelegate(&delegate);
    EXPECT_FALSE(layer->hasContents());

    // Each call takes, fills and presents a drawable on a worker thread, presenting it twice to
    // show the second call is ignored.
    auto drawAndPresentOffMain = [&](QRgb colour) {
        std::thread worker([&] {
            auto drawable = layer->nextDrawable();
            // A failed ASSERT here leaves only the lambda, not the test.
            ASSERT_TRUE(drawable);
            drawable->texture()->image().fill(colour);
            drawable->present();
            drawable->present(); // only the first call counts
        });
        worker.join();
    };
    drawAndPresentOffMain(qRgb(255, 0, 0));
    // The worker has finished, yet the delegate has not been told: the present waits in the main
    // queue until spinUntil runs it.
    EXPECT_EQ(delegate.presents, 0); // it waits for the main queue
    ASSERT_TRUE(spinUntil([&] { return delegate.presents == 1; }));
    EXPECT_FALSE(delegate.offMain);
    EXPECT_EQ(layer->contents().pixel(1, 1), qRgb(255, 0, 0));

    drawAndPresentOffMain(qRgb(0, 0, 255));
    ASSERT_TRUE(spinUntil([&] { return delegate.presents == 2; }));
    // Two, despite four present calls: one per drawable.
    EXPECT_EQ(layer->presentedCount(), 2u);
    EXPECT_EQ(layer->contents().pixel(1, 1), qRgb(0, 0, 255));
    QImage painted(8, 2, QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::white);
    QPainter painter(&painted);
    // The 4 by 4 picture is stretched to 8 by 2, so the far corner (7, 1) takes the presented
    // blue.
    layer->drawContents(painter, QRectF(0, 0, 8, 2)); // each axis scaled on its own
    painter.end();
    EXPECT_EQ(painted.pixel(7, 1), qRgb(0, 0, 255));

    // Only the shown drawable is kept: two more can be taken at once.
    auto a = layer->nextDrawable();
    auto b = layer->nextDrawable();
    EXPECT_TRUE(a && b);
    EXPECT_FALSE(layer->nextDrawable());
    // Cleared before the delegate, a local, goes out of scope.
    layer->setDelegate(nullptr);
}

// A non-opaque layer blends its picture over the target; an opaque one copies its colours and
// drops the alpha.
TEST(DrawLayer, AnOpaqueLayersPictureReplacesTheTargetWithoutBlending) {
    auto layer = makeLayer({2, 1});
    EXPECT_FALSE(layer->isOpaque());
    auto drawable = layer->nextDrawable();
    ASSERT_TRUE(drawable);
    QImage& pixels = drawable->texture()->image();
    // Premultiplied: red 128 at alpha 128 is full red at half cover.
    pixels.setPixel(0, 0, qRgba(128, 0, 0, 128)); // half-transparent red, premultiplied
    pixels.setPixel(1, 0, qRgba(0, 0, 0, 0));     // transparent
    drawable->present();
    ASSERT_TRUE(layer->hasContents());

    // Painted over blue, on a target without alpha (as a window's backing
    // store is) and on one with alpha.
    auto paint = [&](QImage::Format format) {
        QImage target(2, 1, format);
        target.fill(Qt::blue);
        QPainter painter(&target);
        layer->drawContents(painter, QRectF(0, 0, 2, 1));
        painter.end();
        return target;
    };
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(int(format));
        layer->setOpaque(false);
        QImage blended = paint(format);
        // Over blue: red 128 plus blue 255 times (1 - 128/255), about 127; the transparent pixel
        // leaves the blue untouched.
        EXPECT_NEAR(qRed(blended.pixel(0, 0)), 128, 1);
        EXPECT_NEAR(qBlue(blended.pixel(0, 0)), 127, 1);
        EXPECT_EQ(blended.pixel(1, 0), qRgb(0, 0, 255));

        layer->setOpaque(true);
        const QImage copied = paint(format);
        // The colours without their alpha: as if over black.
        EXPECT_EQ(copied.pixel(0, 0) & 0xffffff, qRgb(128, 0, 0) & 0xffffffu);
        EXPECT_EQ(copied.pixel(1, 0) & 0xffffff, 0u);
    }
}

// The present is queued on the main queue, but the layer is destroyed before the queue runs, so
// the delegate is never told and the drawable no longer reports a layer.
TEST(DrawLayer, ADrawablePresentedAfterItsLayerWentIsDropped) {
    auto layer = makeLayer({4, 4});
    RecordingDelegate delegate;
    layer->setDelegate(&delegate);
    auto drawable = layer->nextDrawable();
    std::thread worker([&] { drawable->present(); });
    worker.join();
    layer.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.presents, 0);
    EXPECT_FALSE(drawable->layer());
}

// Forty requests from four threads merge into one displayLayer call; the extra processEvents shows
// that no second call is still queued.
TEST(DrawLayer, DisplayRequestsMergeUntilTheMainQueueServesThem) {
    auto layer = makeLayer({4, 4});
    RecordingDelegate delegate;
    layer->setDelegate(&delegate);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 10; ++j) {
                layer->setNeedsDisplay();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_TRUE(spinUntil([&] { return delegate.displays == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.displays, 1);
    EXPECT_FALSE(delegate.offMain);

    layer->setNeedsDisplay();
    ASSERT_TRUE(spinUntil([&] { return delegate.displays == 2; }));

    // A bounds change asks for display only when the layer is set to.
    layer->setBounds(QRectF(0, 0, 10, 10));
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.displays, 2);
    layer->setNeedsDisplayOnBoundsChange(true);
    layer->setBounds(QRectF(0, 0, 20, 10));
    ASSERT_TRUE(spinUntil([&] { return delegate.displays == 3; }));
    layer->setBounds(QRectF(0, 0, 20, 10)); // unchanged
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.displays, 3);
    layer->setDelegate(nullptr);
}

// Commit runs the commands in encoding order, then the scheduled handler, then the completed
// handler, which runs on a thread other than the committing one.
TEST(DrawCommandBuffer, CommitRunsTheCommandsThenSchedulesThenCompletes) {
    auto queue = DrawDevice::systemDefault()->newCommandQueue();
    auto buffer = queue->commandBuffer();
    Trace trace;
    std::atomic<bool> completedOnCommitter{true};
    std::thread::id committer;
    buffer->encode([&] { trace.add("command 1"); });
    buffer->encode([&] { trace.add("command 2"); });
    buffer->addScheduledHandler([&](DrawCommandBuffer& b) {
        trace.add(b.status() == CommandBufferStatus::Scheduled ? "scheduled" : "scheduled early");
    });
    buffer->addCompletedHandler([&](DrawCommandBuffer& b) {
        completedOnCommitter = std::this_thread::get_id() == committer;
        trace.add(b.status() == CommandBufferStatus::Completed ? "completed" : "completed early");
    });
    EXPECT_EQ(buffer->status(), CommandBufferStatus::NotEnqueued);

    // The waiter blocks in waitUntilScheduled before anything has been committed.
    std::thread waiter([&] {
        buffer->waitUntilScheduled();
        trace.add("wait returned");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After 20 ms the trace is still empty: encoding runs no command and the waiter is still
    // blocked.
    EXPECT_TRUE(trace.get().empty()); // nothing runs before the commit

    std::thread committing([&] {
        committer = std::this_thread::get_id();
        buffer->commit();
        // Encoding and committing after the first commit change nothing, so the trace ends with
        // exactly five entries.
        buffer->encode([&] { trace.add("late command"); }); // ignored after the commit
        buffer->commit();                                   // a second commit does nothing
    });
    committing.join();
    waiter.join();
    buffer->waitUntilCompleted();
    ASSERT_TRUE(spinUntil([&] { return trace.get().size() == 5; }));
    auto events = trace.get();
    const auto waitEnded = std::find(events.begin(), events.end(), "wait returned");
    ASSERT_NE(waitEnded, events.end());
    // The waiter's entry comes at index 2 or later, after both commands; its place among the
    // handler entries is not fixed, so it is removed before the exact comparison.
    EXPECT_GE(waitEnded - events.begin(), 2) << "the wait ends after the commands ran";
    events.erase(waitEnded);
    EXPECT_EQ(events,
              (std::vector<std::string>{"command 1", "command 2", "scheduled", "completed"}));
    // False: the completed handler ran on a thread other than the one that committed.
    EXPECT_FALSE(completedOnCommitter);
    EXPECT_EQ(buffer->status(), CommandBufferStatus::Completed);
    // A finished buffer makes no new encoder.
    EXPECT_FALSE(buffer->renderCommandEncoder(RenderPassDescriptor{}));
}

// presentDrawable ties the present to the buffer, so the layer shows the picture once the clear
// pass has run, grey from corner to corner.
TEST(DrawCommandBuffer, AClearPassPresentedWithTheBufferShowsTheFinishedPicture) {
    auto layer = makeLayer({6, 3});
    RecordingDelegate delegate;
    layer->setDelegate(&delegate);
    auto queue = DrawDevice::systemDefault()->newCommandQueue();
    std::thread renderer([&] {
        auto drawable = layer->nextDrawable();
        auto buffer = queue->commandBuffer();
        RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = drawable->texture();
        pass.colorAttachments[0].loadAction = LoadAction::Clear;
        pass.colorAttachments[0].storeAction = StoreAction::Store;
        pass.colorAttachments[0].clearColor = {0.16, 0.16, 0.16, 1.0};
        buffer->renderCommandEncoder(pass)->endEncoding();
        buffer->presentDrawable(drawable);
        buffer->commit();
    });
    renderer.join();
    ASSERT_TRUE(spinUntil([&] { return delegate.presents == 1; }));
    const QImage shown = layer->contents();
    EXPECT_EQ(shown.size(), QSize(6, 3));
    EXPECT_EQ(shown.pixel(0, 0), kGrey);
    EXPECT_EQ(shown.pixel(5, 2), kGrey);
    layer->setDelegate(nullptr);
}

// A clear pass with no clearArea clears the whole texture, a region is clipped to the texture, and
// an empty region clears nothing.
TEST(DrawCommandBuffer, AClearPassClearsItsAreaAndLeavesTheRest) {
    auto queue = DrawDevice::systemDefault()->newCommandQueue();
    auto texture = std::make_shared<DrawTexture>(QSize(10, 6), PixelFormat::BGRA8Unorm);
    struct Case {
        const char* name;
        std::optional<QRegion> area;
        QRegion cleared;
    };
    // The top two rows, the bottom row, and a strip from x=8 that is 5 wide and so reaches past
    // the 10-wide texture to x=12.
    const QRegion margins = QRegion(0, 0, 10, 2) + QRegion(0, 5, 10, 1) + QRegion(8, 2, 5, 3);
    const Case cases[] = {
        {"no area: the whole texture", std::nullopt, QRegion(0, 0, 10, 6)},
        {"margins, one reaching beyond the texture", margins, margins & QRect(0, 0, 10, 6)},
        {"an empty area: nothing", QRegion(), QRegion()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The texture is shared by the cases, so each starts again from white.
        texture->image().fill(Qt::white);
        RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = texture;
        pass.colorAttachments[0].loadAction = LoadAction::Clear;
        pass.colorAttachments[0].clearColor = {0.16, 0.16, 0.16, 1.0};
        pass.colorAttachments[0].clearArea = c.area;
        auto buffer = queue->commandBuffer();
        buffer->renderCommandEncoder(pass)->endEncoding();
        buffer->commit();
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 10; ++x) {
                EXPECT_EQ(texture->image().pixel(x, y),
                          c.cleared.contains(QPoint(x, y)) ? kGrey : qRgb(255, 255, 255))
                    << x << "," << y;
            }
        }
    }
}

// systemDefault gives the same device every call; the default library knows vertex_main but not
// fragment_main.
TEST(DrawDevice, TheDefaultLibraryOffersVertexMainForAPipeline) {
    auto device = DrawDevice::systemDefault();
    EXPECT_EQ(device, DrawDevice::systemDefault());
    auto library = device->newDefaultLibrary();
    ASSERT_TRUE(library);
    auto vertex = library->newFunction(QStringLiteral("vertex_main"));
    ASSERT_TRUE(vertex);
    EXPECT_EQ(vertex->functionType(), FunctionType::Vertex);
    EXPECT_FALSE(library->newFunction(QStringLiteral("fragment_main")));

    RenderPipelineDescriptor descriptor;
    descriptor.colorAttachments[0].pixelFormat = PixelFormat::BGRA8Unorm;
    descriptor.vertexFunction = vertex;
    QString error;
    auto pipeline = device->newRenderPipelineState(descriptor, &error);
    ASSERT_TRUE(pipeline) << error.toStdString();
    EXPECT_EQ(pipeline->vertexFunctionName(), QStringLiteral("vertex_main"));

    RenderPipelineDescriptor noVertex = descriptor;
    noVertex.vertexFunction = nullptr;
    // A pipeline is refused without a vertex function, with an Invalid colour format, or with a
    // vertex function used as the fragment function; the error string is filled on refusal.
    EXPECT_FALSE(device->newRenderPipelineState(noVertex, &error));
    EXPECT_FALSE(error.isEmpty());
    RenderPipelineDescriptor noFormat = descriptor;
    noFormat.colorAttachments[0].pixelFormat = PixelFormat::Invalid;
    EXPECT_FALSE(device->newRenderPipelineState(noFormat));
    RenderPipelineDescriptor vertexAsFragment = descriptor;
    vertexAsFragment.fragmentFunction = vertex;
    EXPECT_FALSE(device->newRenderPipelineState(vertexAsFragment));
}

namespace {

// A 20 by 10 texture in a grey clear pass, drawn into through a context.
struct DrawContextTest : ::testing::Test {
    // Members are initialised in declaration order, so the queue exists before the context and the
    // buffer use it.
    std::shared_ptr<DrawCommandQueue> queue = DrawDevice::systemDefault()->newCommandQueue();
    DrawContext context{queue, QStringLiteral("RAW")};
    std::shared_ptr<DrawTexture> texture =
        std::make_shared<DrawTexture>(QSize(20, 10), PixelFormat::BGRA8Unorm);
    std::shared_ptr<DrawCommandBuffer> buffer = queue->commandBuffer();

    // Every pixel starts grey, so any pixel a test leaves alone compares to kGrey.
    DrawContextTest() { texture->image().fill(kGrey); }

    // The provider captures the texture pointer by value, keeping the texture alive while the
    // destination is held; the size defaults to the whole texture.
    RenderDestination destination(int width = 20, int height = 10) {
        return RenderDestination(width, height, PixelFormat::BGRA8Unorm, buffer,
                                 [t = texture] { return t; });
    }
    // A 100 by 100 blue image.
    static DrawContext::Painting blueImage() {
        // 100 by 100 so that any source region inside it reads pure blue.
        return [](QPainter& p) { p.fillRect(QRectF(0, 0, 100, 100), Qt::blue); };
    }
    // The bounding box of the pure-blue pixels; a null rect when there are none.
    QRect blueArea() const {
        QRect area;
        for (int y = 0; y < texture->height(); ++y) {
            for (int x = 0; x < texture->width(); ++x) {
                if (texture->image().pixel(x, y) == qRgb(0, 0, 255)) {
                    area |= QRect(x, y, 1, 1);
                }
            }
        }
        return area;
    }
};

} // namespace

// The 4 by 3 region at (50, 50) lands with its corner at (2, 1), covering x 2 to 5 and y 1 to 3,
// but only once the buffer is committed.
TEST_F(DrawContextTest, ARegionLandsAtItsPointAndNothingDrawsBeforeTheCommit) {
    ASSERT_TRUE(
        context.startTaskToRender(blueImage(), QRectF(50, 50, 4, 3), destination(), QPointF(2, 1)));
    EXPECT_TRUE(blueArea().isNull());
    buffer->commit();
    EXPECT_EQ(blueArea(), QRect(2, 1, 4, 3));
    EXPECT_EQ(texture->image().pixel(0, 0), kGrey);
}

// The whole 100 by 100 image placed at (4, 2) in an 8 by 5 destination is clipped to its last 4 by
// 3 pixels; the empty region adds no blue.
TEST_F(DrawContextTest, DrawingStaysInsideTheDestinationAndAnEmptyRegionDrawsNothing) {
    ASSERT_TRUE(context.startTaskToRender(blueImage(), QRectF(0, 0, 100, 100), destination(8, 5),
                                          QPointF(4, 2)));
    ASSERT_TRUE(
        context.startTaskToRender(blueImage(), QRectF(0, 0, 0, 0), destination(), QPointF(0, 0)));
    buffer->commit();
    EXPECT_EQ(blueArea(), QRect(4, 2, 4, 3));
}

// Clearing the 5 by 10 destination makes columns 0 to 4 transparent; column 5 lies outside it and
// keeps its grey.
TEST_F(DrawContextTest, ClearingMakesTheDestinationTransparent) {
    ASSERT_TRUE(context.startTaskToClear(destination(5, 10)));
    buffer->commit();
    EXPECT_EQ(qAlpha(texture->image().pixel(4, 9)), 0);
    EXPECT_EQ(texture->image().pixel(5, 9), kGrey);
}

// With a null command buffer the task draws immediately, with no commit.
TEST_F(DrawContextTest, WithoutACommandBufferTheContextDrawsAtOnce) {
    RenderDestination own(20, 10, PixelFormat::BGRA8Unorm, nullptr, [t = texture] { return t; });
    ASSERT_TRUE(context.startTaskToRender(blueImage(), QRectF(0, 0, 3, 3), own, QPointF(0, 0)));
    EXPECT_EQ(blueArea(), QRect(0, 0, 3, 3));
}

// A zero width, a negative height, an Invalid format or a missing provider is refused up front by
// both task kinds, and a render refusal fills the error string.
TEST_F(DrawContextTest, BadDestinationsAndMissingImagesAreRefused) {
    const RenderDestination bad[] = {
        RenderDestination(0, 10, PixelFormat::BGRA8Unorm, buffer, [t = texture] { return t; }),
        RenderDestination(20, -1, PixelFormat::BGRA8Unorm, buffer, [t = texture] { return t; }),
        RenderDestination(20, 10, PixelFormat::Invalid, buffer, [t = texture] { return t; }),
        RenderDestination(20, 10, PixelFormat::BGRA8Unorm, buffer, nullptr),
    };
    for (const RenderDestination& d : bad) {
        QString error;
        EXPECT_FALSE(context.startTaskToRender(blueImage(), QRectF(0, 0, 3, 3), d, {}, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(context.startTaskToClear(d));
    }
    QString error;
    // A missing painting is refused with an error as well.
    EXPECT_FALSE(context.startTaskToRender(nullptr, QRectF(0, 0, 3, 3), destination(), {}, &error));
    EXPECT_FALSE(error.isEmpty());
    // A provider that gives no texture draws nothing when the buffer runs.
    RenderDestination none(20, 10, PixelFormat::BGRA8Unorm, buffer, [] { return nullptr; });
    // Accepted when the task starts; only at commit does the provider's missing texture show, and
    // then nothing is drawn.
    EXPECT_TRUE(context.startTaskToRender(blueImage(), QRectF(0, 0, 3, 3), none, {}));
    buffer->commit();
    EXPECT_TRUE(blueArea().isNull());
}
