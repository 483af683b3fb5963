// The image model behind an image view: the current frame and its change
// stamp, the view's display state, the crop aspect ratio with its choices
// and a bank of filters.
//
// The camera model owns one and writes every live-view frame into it: on the
// live-view thread it stores the frame with setCiImage and then stamps it
// with setCiImageChanged, which emits ciImageChangedChanged on that thread
// after the stamp is stored. Observers that must hear every frame at once
// (the live image view) connect with Qt::DirectConnection and move their own
// work to the main thread; the renderer reads ciImage() on its own thread.
//
// Everything else belongs to the main thread. Published properties tell
// their observers of every write (platform::Published).
#pragma once

#include "imaging/AspectRatio.h"
#include "imaging/Filters.h"
#include "imaging/HistogramData.h"
#include "imaging/ImageObj.h"
#include "imaging/ImageTypes.h"
#include "imaging/ImgProvider.h"
#include "imaging/RAWAdjustmentsController.h"
#include "imaging/ThumbnailGenerator.h"
#include "platform/Published.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace imaging {

class ImageProvider : public QObject, public ImgProvider, public AdjustmentFilters {
    Q_OBJECT
    Q_PROPERTY(QDateTime ciImageChanged READ ciImageChanged WRITE setCiImageChanged NOTIFY
                   ciImageChangedChanged)

public:
    // Builds the model with its defaults, then restores the crop aspect ratio
    // from the standard user-defaults store and writes it straight back.
    // Runs on the main thread.
    explicit ImageProvider(QObject* parent = nullptr);
    ~ImageProvider() override;

    // --- the model's state, in declaration order --------------------------------
    // (isAdjusting, isZooming, isCropping, isFitToCrop, hasCrop,
    // cropAspectRatio, renderCount, ciImage and imageNativeSize come with
    // ImgProvider; every write of cropAspectRatio is stored under
    // "customAspectRatio" (saveCustomAspectRatio); the twelve adjustment
    // filters with AdjustmentFilters.)

    platform::Published<ImageLoadState> loadState{ImageLoadState::empty};
    double exposure = 1.0;
    // Copied by the adjustment controllers from their changing flags.
    bool isRawAdjustmentChanging = false;
    bool isStdAdjustmentChanging = false;
    const ThumbnailGenerator& generator = ThumbnailGenerator::shared();
    platform::Published<double> zoom{0.0};
    platform::Published<bool> isFit{true};
    platform::Published<bool> isCenter{true};
    platform::Published<QList<AspectRatio>> aspectRatios{standardAspectRatios()};
    platform::Published<bool> hasNew{true};
    platform::Published<bool> needsUpdate{true};
    platform::Published<ImageType> imageType{ImageType::none};
    bool isNewFile = true;
    bool hasCreatedFilter = false;
    bool hasLoaded = true;
    std::shared_ptr<const Filter> rawFilter;
    platform::Published<QSizeF> imageViewSize{QSizeF(0, 0)};
    std::weak_ptr<ImageContext> ciContext;

    // The new-frame stamp: the time the current frame was stored; null until
    // the first frame. Any thread.
    QDateTime ciImageChanged() const;
    // Stores the stamp, then emits ciImageChangedChanged on the calling
    // thread (on every call, also with an equal value).
    void setCiImageChanged(const QDateTime& stamp);

    QImage ciAreaHistogram;
    HistoData histoObject;
    platform::Published<HistogramDataPtr> histogramData{HistogramData::empty()};
    QImage isHistoPending;
    const std::shared_ptr<ImageContext> hContext = std::make_shared<ImageContext>();
    CIManager ciMgr;
    QSizeF size{0, 0};
    std::int64_t imageOrientation = 1;
    // The RAW adjustments of the image; never replaced, its delegate is this
    // model. (The standard adjustments, stdAdjustmentsController, come with
    // ImgProvider.)
    const std::shared_ptr<RAWAdjustmentsController> rawAdjustmentsController =
        std::make_shared<RAWAdjustmentsController>();
    platform::Published<bool> hasCopiedAdjustments{false};
    std::shared_ptr<library::Adjustment> copiedAdjustments;
    std::optional<QString> copiedRawAdjustments;
    bool isBusyCreatingHistogram = false;
    bool showEdits = true;
    bool showRawEdits = true;
    bool showStdEdits = true;
    const std::shared_ptr<const Filter> noiseReductionFilter2 =
        Filter::named(QStringLiteral("CINoiseReduction"));
    const std::shared_ptr<const Filter> areaHistogramFilder = make(FilterKind::areaHistogram);
    QList<std::shared_ptr<const Filter>> filters;
    QImage thumbnail;
    platform::Published<bool> isLoading{false};
    // The library image shown; none in the live view.
    std::shared_ptr<ImageObj> imageObj;
    std::optional<QUrl> fileUrl;
    QMetaObject::Connection cancellable;

    // --- crop aspect ratio ----------------------------------------------------------
    // The ratio to start with: the stored one in normalised form, else "16 : 9".
    static AspectRatio loadCustomAspectRatio();
    // The ratio a stored dictionary names; none without a text "type" and a
    // text "label".
    static std::optional<AspectRatio> aspectRatioFromDictionary(const QVariantMap& dictionary);
    // A "custom" ratio from a stored dictionary, or "16 : 9" when its label,
    // height or width cannot be read.
    static AspectRatio customAspectRatioFromDictionary(const QVariantMap& dictionary);
    // Stores the ratio under "customAspectRatio"; none removes the key.
    static void saveCustomAspectRatio(const std::optional<AspectRatio>& ratio);

    // Every published property, in declaration order, for views that follow
    // the whole model (the live image view's host). Published members that
    // join the model later belong in this list too.
    QList<const platform::PublishedSignal*> publishedProperties() const;

signals:
    void ciImageChangedChanged(const QDateTime& stamp);

private:
    mutable std::mutex stampMutex_;
    QDateTime ciImageChanged_;
};

} // namespace imaging
