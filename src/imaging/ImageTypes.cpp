/*
 * Converts the image enumerations to and from their raw values and hashes each enumeration through
 * its raw value, so equal cases hash equally.
 */
#include "imaging/ImageTypes.h"

namespace imaging {

QString rawValue(ImageType type) {
    switch (type) {
    case ImageType::thumbnail:
        return QStringLiteral("thumbnail");
    case ImageType::filter:
        return QStringLiteral("filter");
    case ImageType::none:
        // Falling out of the switch means any value outside the three cases also yields "none".
        break;
    }
    return QStringLiteral("none");
}

std::optional<ImageType> imageTypeFromRawValue(const QString& raw) {
    // The match is exact and case-sensitive: "None" gives none.
    for (ImageType type : {ImageType::thumbnail, ImageType::filter, ImageType::none}) {
        if (rawValue(type) == raw) {
            return type;
        }
    }
    return std::nullopt;
}

size_t qHash(ImageType type, size_t seed) {
    return ::qHash(rawValue(type), seed);
}

std::optional<ImageLoadState> imageLoadStateFromRawValue(std::int64_t raw) {
    // The range check depends on the cases running without gaps from 0 to 4: 3 gives original,
    // while 5 or -1 gives none.
    if (raw < rawValue(ImageLoadState::empty) || raw > rawValue(ImageLoadState::adjusted)) {
        return std::nullopt;
    }
    return static_cast<ImageLoadState>(raw);
}

size_t qHash(ImageLoadState state, size_t seed) {
    return ::qHash(qint64(rawValue(state)), seed);
}

} // namespace imaging
