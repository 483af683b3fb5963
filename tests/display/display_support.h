// Helpers of the display tests: frames the way the camera model delivers
// them, a command queue held busy, and a fixture with an image model over a
// private user-defaults store.
#pragma once

#include "imaging/ImageProvider.h"
#include "imaging/PrivateDefaults.h"
#include "platform/DrawCommands.h"
#include "support/spin_until.h"

#include <QColor>
#include <QDateTime>
#include <QImage>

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
