// Small enumerations of the image model: what kind of image it shows and how
// far loading it has come.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace imaging {

// Raw values "thumbnail", "filter", "none".
enum class ImageType { thumbnail, filter, none };

QString rawValue(ImageType type);
// An exact match of a raw value gives its case; any other text gives none.
std::optional<ImageType> imageTypeFromRawValue(const QString& raw);
// Hashes the raw text.
size_t qHash(ImageType type, size_t seed = 0);

// Raw values 0 to 4.
enum class ImageLoadState : std::int64_t {
    empty = 0,
    newSelection = 1,
    thumbnail = 2,
    original = 3,
    adjusted = 4,
};

constexpr std::int64_t rawValue(ImageLoadState state) {
    return static_cast<std::int64_t>(state);
}
// 0 to 4 give their case; any other value gives none.
std::optional<ImageLoadState> imageLoadStateFromRawValue(std::int64_t raw);
// Hashes the raw value.
size_t qHash(ImageLoadState state, size_t seed = 0);

} // namespace imaging
