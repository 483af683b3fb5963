/*
 * Names filter kinds through one fixed table, which is searched front to back in both directions.
 * On top of the header's types it builds single filters, the ordered list of the twelve adjustment
 * filters and the manager.
 */
#include "imaging/Filters.h"

#include <array>
#include <utility>

namespace imaging {
namespace {

// One entry for each FilterKind enumerator. filterKindName and filterKindNamed both read this
// table, so each kind and its name are paired in one place only.
constexpr std::array<std::pair<FilterKind, const char*>, 14> kindNames{{
    {FilterKind::exposureAdjust, "CIExposureAdjust"},
    {FilterKind::highlightShadowAdjust, "CIHighlightShadowAdjust"},
    {FilterKind::whitePointAdjust, "CIWhitePointAdjust"},
    {FilterKind::gammaAdjust, "CIGammaAdjust"},
    {FilterKind::hueAdjust, "CIHueAdjust"},
    {FilterKind::temperatureAndTint, "CITemperatureAndTint"},
    {FilterKind::colorControls, "CIColorControls"},
    {FilterKind::vibrance, "CIVibrance"},
    {FilterKind::noiseReduction, "CINoiseReduction"},
    {FilterKind::sharpenLuminance, "CISharpenLuminance"},
    {FilterKind::unsharpMask, "CIUnsharpMask"},
    {FilterKind::lanczosScaleTransform, "CILanczosScaleTransform"},
    {FilterKind::areaHistogram, "CIAreaHistogram"},
    {FilterKind::histogramDisplay, "CIHistogramDisplay"},
}};

} // namespace

QString filterKindName(FilterKind kind) {
    for (const auto& [k, name] : kindNames) {
        if (k == kind) {
            return QString::fromLatin1(name);
        }
    }
    return QString();
}

std::optional<FilterKind> filterKindNamed(const QString& name) {
    for (const auto& [kind, text] : kindNames) {
        // The match is exact and case-sensitive: "CIVibrance" gives vibrance, while "civibrance"
        // gives none.
        if (name == QLatin1String(text)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::shared_ptr<const Filter> Filter::named(const QString& name) {
    const std::optional<FilterKind> kind = filterKindNamed(name);
    // Each call makes a fresh filter object; nothing is cached or shared between callers.
    return kind ? std::make_shared<const Filter>(*kind) : nullptr;
}

QList<AdjustmentFilters::FilterPtr> AdjustmentFilters::adjustmentFilters() const {
    return {exposureFilter,
            shadowFilter,
            blackpointFilter,
            gammaFilter,
            hueFilter,
            temperatureAndTintFilter,
            colorControlsFilter,
            vibranceFilter,
            noiseReductionFilter,
            sharpenLuminanceFilter,
            unsharpMaskFilter,
            scaleFilter};
}

CIManager::CIManager(std::weak_ptr<ImageContext> context)
    : context(std::move(context)), filters(adjustmentFilters()) {}

} // namespace imaging
