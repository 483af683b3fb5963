// Histogram data and the small observable holders around it: the counts of
// one histogram (HistogramData, with the shared empty instance), the image
// model's histogram holder (HistoData) and the holder of one filtered image
// (FilteredImageProvider).
#pragma once

#include "platform/Published.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

namespace imaging {

// Per-channel counts, one per bin in bin order. Immutable, so one instance
// can be shared between threads.
class HistogramData {
public:
    using Counts = std::vector<std::uint64_t>;

    HistogramData(Counts red, Counts green, Counts blue);

    // The process-wide instance with three empty arrays, made once on first
    // use (thread-safe).
    static const std::shared_ptr<const HistogramData>& empty();

    const Counts red;
    const Counts green;
    const Counts blue;
};

using HistogramDataPtr = std::shared_ptr<const HistogramData>;

// The image model's histogram holder.
class HistoData : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    platform::Published<HistogramDataPtr> histogramData{HistogramData::empty()};
};

// Holds one filtered image (a null image while there is none).
class FilteredImageProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    platform::Published<QImage> filteredImage;
};

} // namespace imaging
