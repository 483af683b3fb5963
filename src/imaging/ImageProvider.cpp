/*
 * Restores and stores the crop aspect ratio in the standard user defaults, checking every stored
 * field's type, and falls back to the first standard ratio whenever the stored data cannot be
 * read. The constructor installs the store rule before restoring, so the restored ratio is written
 * straight back in normalised form. The frame stamp is guarded by its own mutex because the
 * live-view thread writes it.
 */
#include "imaging/ImageProvider.h"

#include "platform/UserDefaults.h"

namespace imaging {
namespace {

const QString customAspectRatioKey = QStringLiteral("customAspectRatio");

bool holdsText(const QVariantMap& dictionary, const QString& key) {
    // A missing key gives an invalid QVariant, whose type is not a string, so it counts as absent.
    return dictionary.value(key).typeId() == QMetaType::QString;
}

// A stored number (integer or floating), not a Boolean or a text.
std::optional<double> numberIn(const QVariantMap& dictionary, const QString& key) {
    const QVariant value = dictionary.value(key);
    // Bool is not listed and so gives none, as does a numeric text such as "3".
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

ImageProvider::ImageProvider(QObject* parent) : QObject(parent) {
    cropAspectRatio.setRule(
        [this](const std::optional<AspectRatio>&) { saveCustomAspectRatio(cropAspectRatio()); });
    // The rule is already in place, so this restore also rewrites the stored dictionary.
    cropAspectRatio = loadCustomAspectRatio();
    rawAdjustmentsController->delegate = this;
    stdAdjustmentsController->delegate = this;
}

ImageProvider::~ImageProvider() = default;

QList<const platform::PublishedSignal*> ImageProvider::publishedProperties() const {
    return {&isAdjusting,
            &loadState,
            &zoom,
            &isZooming,
            &isCropping,
            &isFit,
            &isFitToCrop,
            &isCenter,
            &hasCrop,
            &cropAspectRatio,
            &aspectRatios,
            &hasNew,
            &needsUpdate,
            &imageType,
            &imageViewSize,
            &histogramData,
            &hasCopiedAdjustments,
            &isLoading};
}

QDateTime ImageProvider::ciImageChanged() const {
    std::lock_guard lock(stampMutex_);
    return ciImageChanged_;
}

void ImageProvider::setCiImageChanged(const QDateTime& stamp) {
    {
        std::lock_guard lock(stampMutex_);
        ciImageChanged_ = stamp;
    }
    // The signal is emitted after the lock is released; a directly connected slot that calls
    // ciImageChanged() would otherwise block on the non-recursive mutex.
    emit ciImageChangedChanged(stamp);
}

AspectRatio ImageProvider::loadCustomAspectRatio() {
    const QVariant stored = platform::UserDefaults::standard().objectForKey(customAspectRatioKey);
    const QVariantMap dictionary =
        stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    return aspectRatioFromDictionary(dictionary).value_or(standardAspectRatios().at(0));
}

std::optional<AspectRatio> ImageProvider::aspectRatioFromDictionary(const QVariantMap& dictionary) {
    if (!holdsText(dictionary, QStringLiteral("type")) ||
        !holdsText(dictionary, QStringLiteral("label"))) {
        return std::nullopt;
    }
    // Any type text other than "custom" is resolved by label alone: a label matching a standard
    // ratio returns that ratio, and an unknown label returns the first standard one.
    if (dictionary.value(QStringLiteral("type")).toString() == QLatin1String("custom")) {
        return customAspectRatioFromDictionary(dictionary);
    }
    const QString label = dictionary.value(QStringLiteral("label")).toString();
    for (const AspectRatio& ratio : standardAspectRatios()) {
        if (ratio.label() == label) {
            return ratio;
        }
    }
    return standardAspectRatios().at(0);
}

AspectRatio ImageProvider::customAspectRatioFromDictionary(const QVariantMap& dictionary) {
    const std::optional<double> height = numberIn(dictionary, QStringLiteral("height"));
    const std::optional<double> width = numberIn(dictionary, QStringLiteral("width"));
    // The label is checked again because this function is public and can be called with any
    // dictionary; a width stored as text fails numberIn and selects the fallback.
    if (!holdsText(dictionary, QStringLiteral("label")) || !height || !width) {
        return standardAspectRatios().at(0);
    }
    return AspectRatio(QStringLiteral("custom"),
                       dictionary.value(QStringLiteral("label")).toString(), *height, *width);
}

void ImageProvider::saveCustomAspectRatio(const std::optional<AspectRatio>& ratio) {
    // none stores an invalid QVariant in place of the dictionary.
    platform::UserDefaults::standard().setValue(
        customAspectRatioKey, ratio ? QVariant(ratio->asDictionary()) : QVariant());
}

} // namespace imaging
