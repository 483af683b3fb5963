// Decodes the JPEG bytes of live-view frames straight into 32-bit pixels
// (QImage::Format_RGB32) with TurboJPEG, into pixel buffers that are reused
// from frame to frame.
//
// Reuse is safe across threads: a decoded image owns its buffer for as long
// as any copy of the image exists (the image model, a render reading it,
// the renderer's last prepared frame); only when the last copy goes, on
// whatever thread, does the buffer return to the decoder, under the
// decoder's lock, and only then can a later frame be decoded into it. So a
// buffer is never written while anything still reads the frame in it.
//
// A frame that is not a whole, sound JPEG image (garbage, cut short, with
// corrupt data, too large to allocate) decodes to a null image.
#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>
#include <mutex>

namespace cli {

class FrameDecoder {
public:
    // Keeps at most `maximumFreeBuffers` buffers no image holds for reuse.
    explicit FrameDecoder(int maximumFreeBuffers = 2);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // The frame, or a null image when the bytes are not a sound JPEG image.
    // Thread-safe; one frame is decoded at a time. The decoder may go while
    // images it made are still alive.
    QImage decode(const QByteArray& bytes);

    // Buffers that no image holds and that wait for reuse.
    int freeBuffers() const;

private:
    struct Pool;
    // After a frame it could not decode, the decompressor may fail on sound
    // frames too (it keeps state of the bad one): a new one is made.
    void renewHandle();

    mutable std::mutex mutex_; // the decompressor
    void* handle_ = nullptr;   // TurboJPEG decompressor; none if it could not be made
    std::shared_ptr<Pool> pool_;
};

// The live-view loops' decoder: one for the process.
QImage decodeLiveViewFrame(const QByteArray& bytes);

} // namespace cli
