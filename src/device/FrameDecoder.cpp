#include "device/FrameDecoder.h"

#include <QImageReader>
#include <QSysInfo>

#include <turbojpeg.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace cli {

namespace {

// QImage::Format_RGB32 is 0xffRRGGBB in a 32-bit word: B, G, R, 0xff in
// memory on a little-endian machine. TurboJPEG fills the X byte with 0xff.
constexpr int kPixelFormat = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;

constexpr std::align_val_t kAlignment{64};

} // namespace

// The decoder's buffers. A buffer is either held by exactly one decoded
// image (with its copies), or waits in `free`; it goes from one to the other
// only under `mutex`.
struct FrameDecoder::Pool : std::enable_shared_from_this<FrameDecoder::Pool> {
    struct Buffer {
        // The pool, while an image holds the buffer.
        std::shared_ptr<Pool> pool;
        qsizetype bytes = 0;
        uchar* pixels = nullptr;

        explicit Buffer(qsizetype bytes)
            : bytes(bytes), pixels(static_cast<uchar*>(
                                ::operator new(std::size_t(bytes), kAlignment, std::nothrow))) {}
        ~Buffer() { ::operator delete(pixels, kAlignment); }
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
    };

    explicit Pool(int maximumFree) : maximumFree(maximumFree) {}

    // A buffer of that many bytes: a free one, else a new one; none when
    // there is no memory for it.
    std::unique_ptr<Buffer> take(qsizetype bytes) {
        std::unique_ptr<Buffer> buffer;
        {
            std::lock_guard lock(mutex);
            for (auto it = free.begin(); it != free.end(); ++it) {
                if ((*it)->bytes == bytes) {
                    buffer = std::move(*it);
                    free.erase(it);
                    break;
                }
            }
        }
        if (!buffer) {
            buffer = std::make_unique<Buffer>(bytes);
            if (!buffer->pixels) {
                return nullptr;
            }
        }
        buffer->pool = shared_from_this();
        return buffer;
    }

    // Takes the buffer back for reuse; beyond maximumFree the one given back
    // longest ago goes (it may be of a size no longer decoded). Any thread.
    void giveBack(std::unique_ptr<Buffer> buffer) {
        // The buffer no longer keeps the pool alive; the caller still does.
        const std::shared_ptr<Pool> self = std::move(buffer->pool);
        std::unique_ptr<Buffer> dropped;
        std::lock_guard lock(mutex);
        free.push_back(std::move(buffer));
        if (int(free.size()) > maximumFree) {
            dropped = std::move(free.front());
            free.erase(free.begin());
        }
    }

    // The cleanup of a decoded image: its last copy is gone.
    static void imageReleased(void* info) {
        std::unique_ptr<Buffer> buffer(static_cast<Buffer*>(info));
        const std::shared_ptr<Pool> pool = buffer->pool;
        pool->giveBack(std::move(buffer));
    }

    const int maximumFree;
    std::mutex mutex;
    std::vector<std::unique_ptr<Buffer>> free;
};

FrameDecoder::FrameDecoder(int maximumFreeBuffers)
    : handle_(tjInitDecompress()), pool_(std::make_shared<Pool>(std::max(0, maximumFreeBuffers))) {}

FrameDecoder::~FrameDecoder() {
    if (handle_) {
        tjDestroy(handle_);
    }
}

QImage FrameDecoder::decode(const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    if (!handle_ || bytes.isEmpty()) {
        return {};
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle_, data, size, &width, &height, &subsampling, &colourspace) !=
            0 ||
        width <= 0 || height <= 0) {
        renewHandle();
        return {};
    }
    // The same limit as Qt's own image reading (in megabytes; 0: none).
    const qsizetype rowBytes = qsizetype(width) * 4;
    const qsizetype totalBytes = rowBytes * height;
    const int limit = QImageReader::allocationLimit();
    if (limit > 0 && totalBytes > qsizetype(limit) * 1024 * 1024) {
        return {};
    }
    std::unique_ptr<Pool::Buffer> buffer = pool_->take(totalBytes);
    if (!buffer) {
        return {};
    }
    // A warning (data cut short, corrupt data) stops the decoding: such a
    // frame is not shown, half grey, as if it were whole.
    if (tjDecompress2(handle_, data, size, buffer->pixels, width, int(rowBytes), height,
                      kPixelFormat, TJFLAG_STOPONWARNING) != 0) {
        pool_->giveBack(std::move(buffer));
        renewHandle();
        return {};
    }
    uchar* pixels = buffer->pixels;
    QImage image(pixels, width, height, rowBytes, QImage::Format_RGB32, &Pool::imageReleased,
                 buffer.get());
    if (image.isNull()) {
        pool_->giveBack(std::move(buffer));
        return {};
    }
    buffer.release(); // the image's now, until its last copy goes
    return image;
}

void FrameDecoder::renewHandle() {
    tjDestroy(handle_);
    handle_ = tjInitDecompress();
}

int FrameDecoder::freeBuffers() const {
    std::lock_guard lock(pool_->mutex);
    return int(pool_->free.size());
}

QImage decodeLiveViewFrame(const QByteArray& bytes) {
    // Never destroyed: live-view loops may still run while the process exits.
    static FrameDecoder* const decoder = new FrameDecoder;
    return decoder->decode(bytes);
}

} // namespace cli
