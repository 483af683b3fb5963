// The standard (non-RAW) adjustments of the image one image model shows:
// twenty tonal values, a magnification, a crop given by two corner points,
// and the pair isChanging / value through which views mark the start and end
// of a change. When a change ends, or when the crop view finishes a crop,
// saveAdjustment stores the values as a new Adjustment record of the image's
// Asset in the library database, keeping at most 100 records per asset.
//
// Published values tell observers of every write (platform::Published).
// Writing isChanging copies it into the image model (isStdAdjustmentChanging,
// isAdjusting); writing false inverts `value`, and the end of a change (true
// to false) saves. Writing any value, the magnification, showCropped or the
// crop values inverts `value` too while shouldNotify is set.
//
// The crop points are in image pixels in the crop view's y-up orientation:
// startPoint is the top-left corner, endPoint the bottom-right one, so the
// end lies below the start (smaller y) and a saved height is negative.
//
// Main thread, except the crop points, which the render thread may read
// while the main thread writes them (they are guarded by a lock; cropPoints
// reads both at once).
#pragma once

#include "imaging/HistogramData.h"
#include "platform/Published.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace library {
class Adjustment;
class Asset;
class Database;
} // namespace library

namespace imaging {

class ImageProvider;

// The source image of a histogram.
class HistImage {
public:
    explicit HistImage(QImage ciImage) : ciImage(std::move(ciImage)) {}
    QImage ciImage;
};

// Both crop corners, read together.
struct CropPoints {
    std::optional<QPointF> startPoint;
    std::optional<QPointF> endPoint;
};

class AdjustmentsController : public QObject {
    Q_OBJECT

public:
    AdjustmentsController();
    ~AdjustmentsController() override;

    // --- fields, in declaration order -------------------------------------------
    // The image model that owns the controller (it sets itself).
    QPointer<ImageProvider> delegate;
    platform::Published<bool> isChanging{false};
    platform::Published<QImage> histogram;
    platform::Published<std::shared_ptr<HistImage>> histogramImage;
    QImage histogramCIImage;
    FilteredImageProvider histogramImageProvider;
    // While true every value setter inverts `value`.
    bool shouldNotify = false;
    // Inverted at the end of every change; only its flips mean something.
    platform::Published<bool> value{false};
    platform::Published<double> magnification{1.0};
    platform::Published<double> brilliance{0.0};
    platform::Published<double> exposure{0.0};
    platform::Published<double> highlights{0.0};
    platform::Published<double> shadows{0.0};
    platform::Published<double> shadowRadius{3.0};
    platform::Published<double> brightness{0.0};
    platform::Published<double> contrast{0.0};
    platform::Published<double> blackPoint{0.0};
    platform::Published<double> saturation{0.0};
    platform::Published<double> vibrance{0.0};
    platform::Published<double> cast{0.0};
    platform::Published<double> intensity{0.0};
    platform::Published<double> neutrals{0.0};
    platform::Published<double> tone{0.0};
    platform::Published<double> grain{0.0};
    platform::Published<double> sharpnessLuminance{0.0};
    platform::Published<double> unsharpMask{0.0};
    platform::Published<double> unsharpMaskRadius{3.0};
    platform::Published<double> noiseLevel{0.0};
    platform::Published<double> sharpness{0.0};
    platform::Published<bool> showCropped{false};

    // The top-left crop corner in image pixels; none while there is no crop.
    std::optional<QPointF> startPoint() const;
    void setStartPoint(std::optional<QPointF> point);
    // The bottom-right crop corner in image pixels.
    std::optional<QPointF> endPoint() const;
    void setEndPoint(std::optional<QPointF> point);
    CropPoints cropPoints() const;

    platform::Published<double> x{0.0};
    platform::Published<double> y{0.0};
    platform::Published<double> width{0.0};
    platform::Published<double> height{0.0};
    std::shared_ptr<library::Adjustment> copiedAdjustments;

    // --- values by name -----------------------------------------------------------
    // The names of the twenty tonal values, in order; they are also the
    // property names of the Adjustment record.
    static const QStringList& tonalValueNames();
    // A published number or flag by its name (the tonal values,
    // magnification, x, y, width, height, isChanging, value, showCropped):
    // a double or bool variant, invalid for an unknown name. Setting goes
    // through the value's setter; false for an unknown name or a variant that
    // does not convert.
    QVariant valueForKey(const QString& name) const;
    bool setValueForKey(const QString& name, const QVariant& value);

    // --- saving -------------------------------------------------------------------
    // Stores the current state as a new Adjustment of the image's Asset, then
    // marks the image as adjusted and (for a crop with positive width) as
    // cropped. Failures are logged ("Error saving adjustment", after "Realm is
    // nil!" when the database cannot be opened); a failed write also beeps.
    void saveAdjustment();
    // A new, unsaved Adjustment with the twenty values and the crop (x, y,
    // width, height from the two corners; all 0 unless both are set).
    std::shared_ptr<library::Adjustment> makeAdjustment() const;
    // Appends to the asset's history and deletes the oldest record once it
    // holds more than 100. Inside a write transaction of `database`.
    static void appendAdjustment(const std::shared_ptr<library::Asset>& asset,
                                 const std::shared_ptr<library::Adjustment>& adjustment,
                                 library::Database& database);
    // appendAdjustment in a write transaction of the asset's database;
    // nothing when the asset is not stored.
    static void writeAdjustment(const std::shared_ptr<library::Adjustment>& adjustment,
                                const std::shared_ptr<library::Asset>& asset);

private:
    mutable std::mutex cropMutex_;
    std::optional<QPointF> startPoint_;
    std::optional<QPointF> endPoint_;
};

} // namespace imaging
