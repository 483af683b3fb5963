/*
 * Tests ImageProvider's initial state, the raw-value conversions of ImageType and ImageLoadState,
 * the fit-to-crop flag, the handover of frames and stamps between threads, and ThumbnailGenerator
 * scaling. Frames encode their number k in both size and colour, so a reader can spot an image
 * mixed from two frames. In the thread test one writer stores frames and then stamps them while a
 * reader polls. A handler run on the writer checks that each stamp follows its frame.
 */
#include "imaging/Filters.h"
#include "imaging/ImageProvider.h"
#include "imaging/ImageTypes.h"
#include "imaging/PrivateDefaults.h"
#include "imaging/ThumbnailGenerator.h"

#include <QColor>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace imaging;

namespace {

class ImageProviderTest : public PrivateDefaultsTest {};

// Frame k: a size and a colour that both follow k, so a reader can tell a
// whole frame from a mix of two.
QSize frameSize(int k) {
    // Widths cycle every 13 frames and heights every 7: frame 1 is 9×5 and frame 14 is 9×4, so
    // neighbouring frames always differ in size.
    return QSize(8 + k % 13, 4 + k % 7);
}

QImage frame(int k) {
    QImage image(frameSize(k), QImage::Format_ARGB32);
    // The low 24 bits of the colour hold k, which covers all 5000 frames; alpha is forced to
    // opaque.
    image.fill(QColor::fromRgb(0xFF000000u | quint32(k)));
    return image;
}

// k of a whole frame, or -1 when the frame is not one of frame(k).
int frameNumber(const QImage& image) {
    // Reads k from the corner pixel, then requires the size and every pixel to agree; a 9×5 image
    // with corner 1 but any pixel of 2 gives -1.
    const int k = int(image.pixel(0, 0) & 0xFFFFFF);
    if (image.size() != frameSize(k)) {
        return -1;
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (int(image.pixel(x, y) & 0xFFFFFF) != k) {
                return -1;
            }
        }
    }
    return k;
}

} // namespace

TEST_F(ImageProviderTest, ANewModel) {
    ImageProvider provider;
    EXPECT_TRUE(provider.ciImage().isNull());
    EXPECT_TRUE(provider.ciImageChanged().isNull());
    // A new provider reports a 6000×4000 native size before any image is loaded.
    EXPECT_EQ(provider.imageNativeSize, QSizeF(6000, 4000));
    EXPECT_EQ(provider.renderCount.load(), 0);
    EXPECT_EQ(provider.loadState(), ImageLoadState::empty);
    EXPECT_EQ(provider.imageType(), ImageType::none);
    EXPECT_TRUE(provider.isFit());
    EXPECT_FALSE(provider.isFitToCrop());
    EXPECT_FALSE(provider.isFitToCropForRender());
    EXPECT_EQ(provider.aspectRatios(), standardAspectRatios());
    EXPECT_TRUE(provider.filters.isEmpty());
    ASSERT_TRUE(provider.noiseReductionFilter2);
    EXPECT_EQ(provider.noiseReductionFilter2->kind(), FilterKind::noiseReduction);
    EXPECT_EQ(provider.areaHistogramFilder->name(), QStringLiteral("CIAreaHistogram"));
    // The shared context starts empty, so locking it yields null.
    EXPECT_EQ(provider.ciMgr.context.lock(), nullptr);

    // The filter manager lists its first twelve filters, exposure to scale.
    const CIManager& manager = provider.ciMgr;
    // The manager keeps both histogram filters out of its list of twelve.
    ASSERT_EQ(manager.filters.size(), 12);
    EXPECT_EQ(manager.filters.front(), manager.exposureFilter);
    EXPECT_EQ(manager.filters.back(), manager.scaleFilter);
    EXPECT_EQ(manager.scaleFilter->name(), QStringLiteral("CILanczosScaleTransform"));
    EXPECT_FALSE(manager.filters.contains(manager.areaHistogram));
    EXPECT_FALSE(manager.filters.contains(manager.histogramDisplay));
    // The manager's exposure filter and the provider's are distinct objects.
    EXPECT_NE(manager.exposureFilter, provider.exposureFilter); // each holds its own
    EXPECT_EQ(Filter::named(QStringLiteral("CINoSuchFilter")), nullptr);
}

TEST(ImageTypes, RawValues) {
    EXPECT_EQ(imageTypeFromRawValue("thumbnail"), ImageType::thumbnail);
    EXPECT_EQ(imageTypeFromRawValue("filter"), ImageType::filter);
    EXPECT_EQ(imageTypeFromRawValue("none"), ImageType::none);
    // Raw type names are matched case-sensitively, and an empty name matches nothing.
    EXPECT_FALSE(imageTypeFromRawValue("Thumbnail").has_value());
    EXPECT_FALSE(imageTypeFromRawValue("").has_value());
    // An ImageType hashes like its raw string under the same seed.
    EXPECT_EQ(qHash(ImageType::filter, 7), qHash(QStringLiteral("filter"), 7));

    // Load states 0 to 4 round-trip through their raw values, while 5 and -1 are rejected.
    for (std::int64_t raw = 0; raw <= 4; ++raw) {
        ASSERT_TRUE(imageLoadStateFromRawValue(raw).has_value());
        EXPECT_EQ(rawValue(*imageLoadStateFromRawValue(raw)), raw);
    }
    EXPECT_EQ(imageLoadStateFromRawValue(2), ImageLoadState::thumbnail);
    EXPECT_FALSE(imageLoadStateFromRawValue(5).has_value());
    EXPECT_FALSE(imageLoadStateFromRawValue(-1).has_value());
}

TEST_F(ImageProviderTest, TheFitToCropFlagReachesTheRenderThread) {
    ImageProvider provider;
    provider.isFitToCrop = true;
    EXPECT_TRUE(provider.isFitToCropForRender());
    provider.isFitToCrop = false;
    EXPECT_FALSE(provider.isFitToCropForRender());
}

// The live-view thread stores frames and stamps them while the render thread
// reads: every read is one whole frame, frames never go backwards, and each
// stamp is heard on the writing thread once its frame is stored.
TEST_F(ImageProviderTest, FramesAreHandedOverWholeBetweenThreads) {
    ImageProvider provider;
    constexpr int frames = 5000;

    std::mutex mutex;
    std::vector<std::string> faults;
    // Both threads report, so the list is guarded and capped at ten messages.
    const auto fault = [&](std::string text) {
        std::lock_guard lock(mutex);
        if (faults.size() < 10) {
            faults.push_back(std::move(text));
        }
    };

    std::atomic<int> written{0};
    std::thread::id writerId;
    int heard = 0;
    // A direct connection runs the handler on the emitting thread, which lets it check that thread
    // and read the state just stored.
    QObject::connect(
        &provider, &ImageProvider::ciImageChangedChanged, &provider,
        [&](const QDateTime& stamp) {
            ++heard;
            if (std::this_thread::get_id() != writerId) {
                fault("stamp heard on another thread");
            }
            // Written is set before the frame is stored, so at stamp time it equals k, and the
            // stamp's milliseconds equal k by construction.
            const int k = written.load();
            if (stamp.toMSecsSinceEpoch() != k || provider.ciImageChanged() != stamp) {
                fault("stamp " + std::to_string(stamp.toMSecsSinceEpoch()) + " for frame " +
                      std::to_string(k));
            }
            if (frameNumber(provider.ciImage()) != k) {
                fault("frame " + std::to_string(k) + " not stored before its stamp");
            }
        },
        Qt::DirectConnection);

    std::atomic<bool> done{false};
    std::thread reader([&] {
        int last = 0;
        while (!done.load()) {
            // The image stays null until the first frame is stored, so the reader keeps polling.
            const QImage image = provider.ciImage();
            if (image.isNull()) {
                continue;
            }
            const int k = frameNumber(image);
            if (k < 0) {
                fault("a torn frame");
            } else if (k < last) {
                fault("frame " + std::to_string(k) + " after " + std::to_string(last));
            } else {
                last = k;
            }
        }
    });
    std::thread writer([&] {
        writerId = std::this_thread::get_id();
        for (int k = 1; k <= frames; ++k) {
            QImage image = frame(k);
            written.store(k);
            provider.setCiImage(std::move(image));
            provider.setCiImageChanged(QDateTime::fromMSecsSinceEpoch(k));
        }
    });
    writer.join();
    done.store(true);
    reader.join();

    EXPECT_TRUE(faults.empty()) << faults.front();
    // One stamp is heard per frame, all 5000.
    EXPECT_EQ(heard, frames);
    EXPECT_EQ(frameNumber(provider.ciImage()), frames);
}

TEST(ThumbnailGenerator, ScalesDownKeepingProportions) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("picture.png");
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path));

    const ThumbnailGenerator& generator = ThumbnailGenerator::shared();
    // A 400×200 image fitted into 100×100 scales by 0.25 to 100×50; an 800×800 bound leaves it at
    // 400×200, so it is never enlarged.
    EXPECT_EQ(generator.thumbnail(path, QSize(100, 100)).size(), QSize(100, 50));
    EXPECT_EQ(generator.thumbnail(path, QSize(800, 800)).size(), QSize(400, 200));
    // A missing file yields a null image.
    EXPECT_TRUE(generator.thumbnail(dir.filePath("missing.png"), QSize(100, 100)).isNull());
}
