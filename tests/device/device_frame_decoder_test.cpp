// The live-view frame decoder: JPEG bytes to 32-bit pixels in reused buffers,
// bad bytes to a null image, and no buffer reused while a frame in it is
// still held on another thread.
#include "device/FrameDecoder.h"

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using cli::FrameDecoder;

namespace {

// A JPEG of the pixels given by `colourAt` (4:2:0, quality 95), made with
// TurboJPEG from 8-bit B, G, R, X pixels.
template <typename ColourAt> QByteArray jpeg(int width, int height, ColourAt colourAt) {
    std::vector<unsigned char> pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QColor c = colourAt(x, y);
            unsigned char* p = &pixels[(std::size_t(y) * width + x) * 4];
            p[0] = (unsigned char)c.blue();
            p[1] = (unsigned char)c.green();
            p[2] = (unsigned char)c.red();
            p[3] = 0xff;
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle, pixels.data(), width, width * 4, height, TJPF_BGRX, &out,
                                   &size, TJSAMP_420, 95, 0);
    tjDestroy(handle);
    if (result != 0) {
        std::abort();
    }
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    return bytes;
}

QByteArray solid(int width, int height, QColor colour) {
    return jpeg(width, height, [colour](int, int) { return colour; });
}

// Red, green and blue thirds over a dark-to-light ramp from top to bottom.
QColor banded(int width, int height, int x, int y) {
    const int level = 60 + 160 * y / height;
    const int band = 3 * x / width;
    return QColor(band == 0 ? level : 20, band == 1 ? level : 20, band == 2 ? level : 20);
}

bool near(QRgb a, QColor b, int tolerance) {
    return std::abs(qRed(a) - b.red()) <= tolerance &&
           std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// Every pixel equal to the first; the first's colour.
bool uniform(const QImage& image, QRgb* colour) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] != first) {
                return false;
            }
        }
    }
    *colour = first;
    return true;
}

} // namespace

TEST(FrameDecoder, DecodesStraightToOpaque32BitPixelsInTheRightColours) {
    constexpr int w = 96;
    constexpr int h = 64;
    const QByteArray bytes = jpeg(w, h, [](int x, int y) { return banded(w, h, x, y); });
    FrameDecoder decoder;
    const QImage image = decoder.decode(bytes);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(w, h));
    for (int y = 4; y < h; y += 8) {
        for (int x = 8; x < w; x += 32) { // inside each band, off its edges
            const QRgb pixel = image.pixel(x, y);
            EXPECT_EQ(qAlpha(pixel), 255);
            EXPECT_TRUE(near(pixel, banded(w, h, x, y), 12))
                << "at " << x << "," << y << ": " << std::hex << pixel;
        }
    }
    // The process-wide decoder of the live-view loops gives the same.
    EXPECT_EQ(cli::decodeLiveViewFrame(bytes), image);
}

TEST(FrameDecoder, BytesThatAreNotASoundJpegImageGiveANullImage) {
    const QByteArray good = solid(64, 48, Qt::red);
    QByteArray corrupt = good;
    for (qsizetype i = good.size() / 3; i < good.size() * 2 / 3; ++i) {
        corrupt[i] = char(i * 7);
    }
    QByteArray huge = good; // the frame's header says 65000 by 65000 pixels
    const qsizetype frameHeader = good.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(frameHeader, 0);
    for (qsizetype i : {frameHeader + 5, frameHeader + 7}) {
        huge[i] = char(0xfd);
        huge[i + 1] = char(0xe8);
    }
    QByteArray garbage(4000, '\0');
    for (qsizetype i = 0; i < garbage.size(); ++i) {
        garbage[i] = char(i * 37 + 11);
    }
    const std::pair<const char*, QByteArray> cases[] = {
        {"no bytes", QByteArray()},
        {"garbage", garbage},
        {"the start marker alone", good.left(2)},
        {"cut short in the header", good.left(100)},
        {"cut short in the middle", good.left(good.size() / 2)},
        {"cut short before the end marker", good.left(good.size() - 2)},
        {"corrupt data", corrupt},
        {"too large to decode", huge},
    };
    FrameDecoder decoder;
    for (const auto& [name, bytes] : cases) {
        EXPECT_TRUE(decoder.decode(bytes).isNull()) << name;
        // The decoder goes on with the next sound frame, and no buffer is lost.
        const QImage next = decoder.decode(good);
        ASSERT_FALSE(next.isNull()) << "after " << name;
        EXPECT_TRUE(near(next.pixel(10, 10), Qt::red, 8)) << "after " << name;
        EXPECT_LE(decoder.freeBuffers(), 2) << name;
    }
}

TEST(FrameDecoder, ABufferIsReusedOnlyOnceNoImageHoldsIt) {
    const QByteArray red = solid(32, 16, Qt::red);
    const QByteArray blue = solid(32, 16, Qt::blue);
    const QByteArray green = solid(32, 16, Qt::green);
    FrameDecoder decoder;

    const uchar* first = nullptr;
    {
        const QImage a = decoder.decode(red);
        first = a.constBits();
        EXPECT_EQ(decoder.freeBuffers(), 0);
    }
    EXPECT_EQ(decoder.freeBuffers(), 1);
    QImage b = decoder.decode(blue);
    EXPECT_EQ(b.constBits(), first) << "the released buffer is reused";
    EXPECT_EQ(decoder.freeBuffers(), 0);

    // A copy of the frame holds the buffer as well as the frame itself.
    const QImage copy = b;
    b = QImage();
    const QImage c = decoder.decode(green);
    EXPECT_NE(c.constBits(), first);
    EXPECT_TRUE(near(copy.pixel(5, 5), Qt::blue, 8)) << "the held frame is untouched";
    EXPECT_TRUE(near(c.pixel(5, 5), Qt::green, 8));

    // A frame of another size takes a buffer of its own size.
    const QImage small = decoder.decode(solid(16, 8, Qt::red));
    EXPECT_EQ(small.size(), QSize(16, 8));
    EXPECT_TRUE(near(small.pixel(15, 7), Qt::red, 8));
}

TEST(FrameDecoder, KeepsFewBuffersForReuseAndMayGoBeforeItsImages) {
    auto decoder = std::make_unique<FrameDecoder>(2);
    std::vector<QImage> held;
    for (int k = 0; k < 5; ++k) {
        held.push_back(decoder->decode(solid(32, 16, QColor::fromHsv(k * 60, 200, 200))));
    }
    held.clear();
    EXPECT_EQ(decoder->freeBuffers(), 2);

    // Frames outlive the decoder that made them, on another thread too.
    QImage frame = decoder->decode(solid(32, 16, Qt::blue));
    decoder.reset();
    EXPECT_TRUE(near(frame.pixel(31, 15), Qt::blue, 8));
    std::thread([frame = std::move(frame)]() mutable { frame = QImage(); }).join();
}

// The live-view thread decodes frame after frame and swaps each into a slot
// (as the image model does); a reader on another thread takes each frame
// from the slot, holds it over the next one (as the renderer keeps its last
// frame) and checks both every time. A buffer written while a reader still
// holds the frame in it would show a second colour (and ThreadSanitizer
// would see the race).
TEST(FrameDecoder, AFrameIsNeverOverwrittenWhileAnotherThreadHoldsIt) {
    std::vector<QByteArray> frames;
    for (int k = 0; k < 6; ++k) {
        frames.push_back(solid(48, 32, QColor::fromHsv(k * 60, 255, 230)));
    }
    FrameDecoder decoder(2);
    std::mutex slotMutex;
    QImage slot;
    std::atomic<bool> done{false};
    std::atomic<int> checks{0};
    std::atomic<const char*> failure{nullptr};

    std::thread reader([&] {
        QImage held;
        QRgb heldColour = 0;
        while (!done.load() && !failure.load()) {
            QImage now;
            {
                std::lock_guard lock(slotMutex);
                now = slot;
            }
            if (now.isNull() || now.cacheKey() == held.cacheKey()) {
                continue;
            }
            QRgb colour = 0;
            QRgb still = 0;
            if (!uniform(now, &colour)) {
                failure = "a frame was changed while it was read";
            } else if (!held.isNull() && (!uniform(held, &still) || still != heldColour)) {
                failure = "a held frame was overwritten";
            }
            held = std::move(now);
            heldColour = colour;
            ++checks;
        }
    });
    for (int k = 0; k < 3000 && !failure.load(); ++k) {
        QImage frame = decoder.decode(frames[std::size_t(k) % frames.size()]);
        ASSERT_FALSE(frame.isNull());
        {
            std::lock_guard lock(slotMutex);
            std::swap(slot, frame);
        }
        // `frame` holds the one before; it goes here, outside the lock.
    }
    done = true;
    reader.join();
    EXPECT_STREQ(failure.load(), nullptr);
    EXPECT_GT(checks.load(), 0);
    EXPECT_LE(decoder.freeBuffers(), 2);
}
