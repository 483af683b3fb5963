/*
 * Builds histogram data from three moved-in count arrays and keeps one shared empty instance.
 */
#include "imaging/HistogramData.h"

#include <utility>

namespace imaging {

HistogramData::HistogramData(Counts red, Counts green, Counts blue)
    : red(std::move(red)), green(std::move(green)), blue(std::move(blue)) {}

const std::shared_ptr<const HistogramData>& HistogramData::empty() {
    // A function-local static: it is built once, on the first call, and returned by reference
    // after that.
    static const auto instance =
        std::make_shared<const HistogramData>(Counts(), Counts(), Counts());
    return instance;
}

} // namespace imaging
