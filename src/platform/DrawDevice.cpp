/*
 * Implements the raster drawing device. Textures are QImages in the format mapped from the pixel
 * format, the library looks up its functions by name, and the device hands out command queues and
 * checked render pipeline states.
 */
#include "platform/DrawDevice.h"

#include "platform/DrawCommands.h"

namespace platform {

// Only BGRA8Unorm maps to a real image format; Invalid maps to QImage::Format_Invalid.
QImage::Format imageFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::BGRA8Unorm:
        return QImage::Format_ARGB32_Premultiplied;
    case PixelFormat::Invalid:
        break;
    }
    return QImage::Format_Invalid;
}

DrawTexture::DrawTexture(QSize size, PixelFormat format)
    : image_(size, imageFormat(format)), format_(format) {}

DrawLibrary::DrawLibrary(std::vector<std::shared_ptr<DrawFunction>> functions)
    : functions_(std::move(functions)) {}

// A linear search: with duplicate names the first one wins. The function held by the library is
// returned, not a new one, and an unknown name gives null.
std::shared_ptr<DrawFunction> DrawLibrary::newFunction(const QString& name) const {
    for (const auto& function : functions_) {
        if (function->name() == name) {
            return function;
        }
    }
    return nullptr;
}

QStringList DrawLibrary::functionNames() const {
    QStringList names;
    for (const auto& function : functions_) {
        names << function->name();
    }
    return names;
}

std::shared_ptr<DrawDevice> DrawDevice::systemDefault() {
    // A function-local static, created once; every call returns the same device.
    static const std::shared_ptr<DrawDevice> device = std::make_shared<DrawDevice>(Token{});
    return device;
}

QString DrawDevice::name() const {
    return QStringLiteral("Raster renderer");
}

std::shared_ptr<DrawCommandQueue> DrawDevice::newCommandQueue() {
    // Each call makes a new queue that holds a shared pointer to this device.
    return std::make_shared<DrawCommandQueue>(shared_from_this());
}

std::shared_ptr<DrawLibrary> DrawDevice::newDefaultLibrary() const {
    // The application's shaders. The image views draw through the drawing
    // context, not through pipelines, so the library only declares them.
    return std::make_shared<DrawLibrary>(std::vector<std::shared_ptr<DrawFunction>>{
        std::make_shared<DrawFunction>(QStringLiteral("vertex_main"), FunctionType::Vertex),
    });
}

std::shared_ptr<RenderPipelineState>
DrawDevice::newRenderPipelineState(const RenderPipelineDescriptor& descriptor,
                                   QString* error) const {
    // Writes the reason only when error is non-null; the null result converts to an empty
    // shared_ptr.
    auto fail = [error](const char* reason) {
        if (error) {
            *error = QString::fromUtf8(reason);
        }
        return nullptr;
    };
    // The vertex function is required, while the fragment function may be absent but must be of
    // type Fragment when given; the checks run in this order and the first failure is reported.
    if (!descriptor.vertexFunction ||
        descriptor.vertexFunction->functionType() != FunctionType::Vertex) {
        return fail("The render pipeline has no vertex function.");
    }
    if (descriptor.fragmentFunction &&
        descriptor.fragmentFunction->functionType() != FunctionType::Fragment) {
        return fail("The render pipeline's fragment function is not a fragment function.");
    }
    if (descriptor.colorAttachments[0].pixelFormat == PixelFormat::Invalid) {
        return fail("The render pipeline's colour attachment 0 has no pixel format.");
    }
    return std::make_shared<RenderPipelineState>(descriptor);
}

} // namespace platform
