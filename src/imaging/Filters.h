// The image model's filter objects: built-in filters known by the name of
// their kind, the context they render through, the bank of adjustment
// filters and the filter manager. They are created with their kinds'
// default parameters; the adjustment code that sets and applies them builds
// on these objects.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace imaging {

enum class FilterKind {
    exposureAdjust,
    highlightShadowAdjust,
    whitePointAdjust,
    gammaAdjust,
    hueAdjust,
    temperatureAndTint,
    colorControls,
    vibrance,
    noiseReduction,
    sharpenLuminance,
    unsharpMask,
    lanczosScaleTransform,
    areaHistogram,
    histogramDisplay,
};

// The kind's name, e.g. "CIExposureAdjust" for exposureAdjust.
QString filterKindName(FilterKind kind);
std::optional<FilterKind> filterKindNamed(const QString& name);

// One built-in filter with its kind's default parameters.
class Filter {
public:
    explicit Filter(FilterKind kind) : kind_(kind) {}
    // A new filter of the kind with that name; null for an unknown name.
    static std::shared_ptr<const Filter> named(const QString& name);

    FilterKind kind() const { return kind_; }
    QString name() const { return filterKindName(kind_); }

private:
    FilterKind kind_;
};

// The context filters render through; created with its options (none for
// the default settings).
class ImageContext {
public:
    explicit ImageContext(QVariantMap options = {}) : options_(std::move(options)) {}
    const QVariantMap& options() const { return options_; }

private:
    QVariantMap options_;
};

// The twelve adjustment filters, each new with default parameters, in this
// order; the image model and the filter manager each hold their own set.
struct AdjustmentFilters {
    using FilterPtr = std::shared_ptr<const Filter>;

    const FilterPtr exposureFilter = make(FilterKind::exposureAdjust);
    const FilterPtr shadowFilter = make(FilterKind::highlightShadowAdjust);
    const FilterPtr blackpointFilter = make(FilterKind::whitePointAdjust);
    const FilterPtr gammaFilter = make(FilterKind::gammaAdjust);
    const FilterPtr hueFilter = make(FilterKind::hueAdjust);
    const FilterPtr temperatureAndTintFilter = make(FilterKind::temperatureAndTint);
    const FilterPtr colorControlsFilter = make(FilterKind::colorControls);
    const FilterPtr vibranceFilter = make(FilterKind::vibrance);
    const FilterPtr noiseReductionFilter = make(FilterKind::noiseReduction);
    const FilterPtr sharpenLuminanceFilter = make(FilterKind::sharpenLuminance);
    const FilterPtr unsharpMaskFilter = make(FilterKind::unsharpMask);
    const FilterPtr scaleFilter = make(FilterKind::lanczosScaleTransform);

    // The twelve, from exposureFilter to scaleFilter.
    QList<FilterPtr> adjustmentFilters() const;

    static FilterPtr make(FilterKind kind) { return std::make_shared<const Filter>(kind); }
};

// The filter manager: a context (held weakly), the twelve adjustment filters,
// the two histogram filters and the list of the twelve.
class CIManager : public AdjustmentFilters {
public:
    explicit CIManager(std::weak_ptr<ImageContext> context = {});

    std::weak_ptr<ImageContext> context;
    const FilterPtr areaHistogram = make(FilterKind::areaHistogram);
    const FilterPtr histogramDisplay = make(FilterKind::histogramDisplay);
    // exposureFilter to scaleFilter; the histogram filters are not in it.
    QList<FilterPtr> filters;
};

} // namespace imaging
