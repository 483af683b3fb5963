/*
 * Converts thumbnail sizes and defaults keys to and from their stored forms, and builds the layout
 * model by reading six values from a user-defaults store without notifying anyone. The shared
 * model is created once on first use and is never destroyed.
 */
#include "imaging/LayoutModel.h"

#include "platform/UserDefaults.h"

#include <QHashFunctions>

namespace imaging {

int rawValue(BrowserSize size) {
    return static_cast<int>(size);
}

std::optional<BrowserSize> browserSizeFromRawValue(qint64 rawValue) {
    // Only the three exact raw values map; for example, a stored 150 gives none, and the
    // constructor then falls back to small.
    switch (rawValue) {
    case 100:
        return BrowserSize::small;
    case 200:
        return BrowserSize::medium;
    case 300:
        return BrowserSize::large;
    default:
        return std::nullopt;
    }
}

size_t qHash(BrowserSize size, size_t seed) {
    // Hashes the raw value, so equal sizes hash alike under the same seed.
    return ::qHash(rawValue(size), seed);
}

QString rawValue(LayoutDefaultsKey key) {
    switch (key) {
    case LayoutDefaultsKey::isBrowserShowing:
        return QStringLiteral("isBrowserShowing");
    case LayoutDefaultsKey::isBrowserGrid:
        return QStringLiteral("isBrowserGrid");
    case LayoutDefaultsKey::browserThumbnailSize:
        return QStringLiteral("browserThumbnailSize");
    case LayoutDefaultsKey::isCompareShowing:
        return QStringLiteral("isCompareShowing");
    case LayoutDefaultsKey::isSidebarShowing:
        return QStringLiteral("isSidebarShowing");
    case LayoutDefaultsKey::isAdjustmentsShowing:
        return QStringLiteral("isAdjustmentsShowing");
    }
    // Reached only for a value outside the listed enumerators, which then has the empty key.
    return {};
}

LayoutModel::LayoutModel(const platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent) {
    // Nobody observes the model yet: the stored values go in silently.
    auto restore = [&defaults](platform::Published<bool>& flag, LayoutDefaultsKey key) {
        flag.setSilently(defaults.boolForKey(rawValue(key)));
    };
    restore(isBrowserShowing, LayoutDefaultsKey::isBrowserShowing);
    restore(isBrowserGrid, LayoutDefaultsKey::isBrowserGrid);
    const qint64 thumbnailSize =
        defaults.integerForKey(rawValue(LayoutDefaultsKey::browserThumbnailSize));
    browserThumbnailSize.setSilently(
        browserSizeFromRawValue(thumbnailSize).value_or(BrowserSize::small));
    restore(isSidebarShowing, LayoutDefaultsKey::isSidebarShowing);
    restore(isAdjustmentsShowing, LayoutDefaultsKey::isAdjustmentsShowing);
    restore(isCompareShowing, LayoutDefaultsKey::isCompareShowing);
}

LayoutModel& layoutModel() {
    // A function-local static is initialised once, even under concurrent first calls, and the
    // pointer is never deleted, so the model outlives static destruction.
    static LayoutModel* const shared = new LayoutModel(platform::UserDefaults::standard());
    return *shared;
}

} // namespace imaging
