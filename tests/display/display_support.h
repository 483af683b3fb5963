// Helpers of the display tests: frames the way the camera model delivers
// them, a command queue held busy, a fixture with an image model over a
// private user-defaults store, and one with a renderer and a layer for render
// tasks.
#pragma once

#include "imaging/ImageProvider.h"
#include "imaging/LayerRenderer.h"
#include "imaging/PrivateDefaults.h"
#include "imaging/RenderTask.h"
#include "platform/DrawCommands.h"
#include "platform/DrawLayer.h"
#include "support/spin_until.h"

#include <QColor>
#include <QDateTime>
#include <QImage>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

// A frame of one colour.
inline QImage solidFrame(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Stores the frame and stamps it, as the camera model's frame handler does.
inline void storeFrame(imaging::ImageProvider& model, QImage frame) {
    model.setCiImage(std::move(frame));
    model.setCiImageChanged(QDateTime::currentDateTime());
}

// The same on a thread of its own, standing in for the live-view thread.
inline void deliverFrame(imaging::ImageProvider& model, QImage frame) {
    std::thread liveView([&] { storeFrame(model, std::move(frame)); });
    liveView.join();
}

// Keeps a command queue busy: a buffer of its own is committed on a thread
// and runs until release(), so the queue's next commit waits.
class QueueBlocker {
public:
    explicit QueueBlocker(const std::shared_ptr<platform::DrawCommandQueue>& queue) {
        auto buffer = queue->commandBuffer();
        std::shared_future<void> released = release_.get_future().share();
        buffer->encode([this, released] {
            entered_.set_value();
            released.wait();
        });
        thread_ = std::thread([buffer] { buffer->commit(); });
        entered_.get_future().wait();
    }
    ~QueueBlocker() { release(); }
    void release() {
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
    }

private:
    std::promise<void> entered_;
    std::promise<void> release_;
    std::thread thread_;
};

class ModelTest : public PrivateDefaultsTest {
protected:
    void SetUp() override {
        PrivateDefaultsTest::SetUp();
        model = std::make_unique<imaging::ImageProvider>();
    }
    std::unique_ptr<imaging::ImageProvider> model;
};

// A renderer and a layer of 8 by 6 pixels over the model, which holds a red
// frame, and a render queue.
class RenderTaskTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        renderer = std::make_shared<imaging::LayerRenderer>(
            platform::PixelFormat::BGRA8Unorm, platform::DrawDevice::systemDefault(), *model);
        renderer->setDrawableSize({8, 6});
        layer->setDevice(platform::DrawDevice::systemDefault());
        layer->setDrawableSize({8, 6});
        model->setCiImage(solidFrame({8, 6}, Qt::red));
    }

    // A render of the whole picture that counts its completions.
    std::shared_ptr<imaging::RenderTask> task(std::atomic<int>& finished) {
        auto t = std::make_shared<imaging::RenderTask>(layer, std::nullopt, false, renderer);
        t->setCompletionBlock([&finished] { ++finished; });
        return t;
    }

    std::shared_ptr<imaging::LayerRenderer> renderer;
    std::shared_ptr<platform::DrawLayer> layer = platform::DrawLayer::create();
    imaging::SerialOperationQueue queue;
};
