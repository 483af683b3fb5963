// The drawing layer: a small stand-in for a GPU API whose "GPU" is QPainter
// drawing into QImage back buffers on the CPU. It keeps the usual concepts
// (device, command queue, command buffer, texture, drawable, layer, shader
// library, render pipeline) and their order of use, so the image views are
// written as they would be against a GPU:
//
//     device = DrawDevice::systemDefault()
//     queue = device->newCommandQueue()
//     drawable = layer->nextDrawable()              (may time out: none)
//     buffer = queue->commandBuffer()
//     ... encode passes and drawing into buffer ...
//     buffer->commit(); buffer->waitUntilScheduled()
//     main queue: drawable->present()               (the owning widget shows it)
//
// This file: pixel formats, textures, the device, the shader library and
// render pipelines. DrawCommands.h has the command queue and buffers,
// DrawLayer.h the layer and its drawables, DrawContext.h image drawing into
// a command buffer.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

class DrawCommandQueue;

enum class PixelFormat {
    Invalid,
    // 8 bits each of blue, green, red and alpha in memory order, normalised,
    // alpha premultiplied (QImage::Format_ARGB32_Premultiplied).
    BGRA8Unorm,
};

// The QImage format of a pixel format; QImage::Format_Invalid for Invalid.
QImage::Format imageFormat(PixelFormat format);

// A texture: a QImage of a fixed size and pixel format. Its pixels are
// written by the commands of a command buffer while it runs and read after
// the buffer is scheduled; the texture does no locking of its own.
class DrawTexture {
public:
    // The pixels start undefined, as a GPU texture's do.
    DrawTexture(QSize size, PixelFormat format);

    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    QSize size() const { return image_.size(); }
    PixelFormat pixelFormat() const { return format_; }

    QImage& image() { return image_; }
    const QImage& image() const { return image_; }

private:
    QImage image_;
    PixelFormat format_;
};

enum class FunctionType { Vertex, Fragment };

// One shader function of a library.
class DrawFunction {
public:
    DrawFunction(QString name, FunctionType type) : name_(std::move(name)), type_(type) {}
    const QString& name() const { return name_; }
    FunctionType functionType() const { return type_; }

private:
    QString name_;
    FunctionType type_;
};

// A shader library: named functions.
class DrawLibrary {
public:
    explicit DrawLibrary(std::vector<std::shared_ptr<DrawFunction>> functions);
    // The function of that name, or none.
    std::shared_ptr<DrawFunction> newFunction(const QString& name) const;
    QStringList functionNames() const;

private:
    std::vector<std::shared_ptr<DrawFunction>> functions_;
};

struct RenderPipelineColorAttachment {
    PixelFormat pixelFormat = PixelFormat::Invalid;
};

struct RenderPipelineDescriptor {
    std::array<RenderPipelineColorAttachment, 1> colorAttachments;
    std::shared_ptr<DrawFunction> vertexFunction;
    std::shared_ptr<DrawFunction> fragmentFunction; // optional
};

// A built render pipeline; drawing through it is not offered (nothing draws
// primitives), building it checks the descriptor.
class RenderPipelineState {
public:
    explicit RenderPipelineState(const RenderPipelineDescriptor& descriptor)
        : descriptor_(descriptor) {}
    PixelFormat colorPixelFormat() const { return descriptor_.colorAttachments[0].pixelFormat; }
    QString vertexFunctionName() const { return descriptor_.vertexFunction->name(); }

private:
    RenderPipelineDescriptor descriptor_;
};

// The drawing device. There is one, the system default; all members are
// thread-safe.
class DrawDevice : public std::enable_shared_from_this<DrawDevice> {
public:
    // The process-wide device; it is always there.
    static std::shared_ptr<DrawDevice> systemDefault();

    QString name() const;
    std::shared_ptr<DrawCommandQueue> newCommandQueue();
    // The application's shader library; it offers the vertex function
    // "vertex_main".
    std::shared_ptr<DrawLibrary> newDefaultLibrary() const;
    // A pipeline for the descriptor, or none with the reason in `error`: the
    // vertex function is missing or not a vertex function, the fragment
    // function (when given) is not a fragment function, or colour attachment
    // 0 has no pixel format.
    std::shared_ptr<RenderPipelineState>
    newRenderPipelineState(const RenderPipelineDescriptor& descriptor,
                           QString* error = nullptr) const;

private:
    struct Token {};

public:
    explicit DrawDevice(Token) {}
};

} // namespace platform
