// The process-wide window-layout state: which panes of the image-browsing
// layout are shown, the browser's thumbnail size, open sheets, the active
// image view, column widths and tab selections. Six values are restored from
// the user-defaults store when the model is made; nothing is written back.
// The image views read `activeImageView` (on the main thread).
#pragma once

#include "platform/Published.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <map>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace imaging {

// Browser thumbnail sizes; the raw value is the width in points.
enum class BrowserSize : int {
    small = 100,
    medium = 200,
    large = 300,
};

int rawValue(BrowserSize size);
// The size with exactly this raw value, or none.
std::optional<BrowserSize> browserSizeFromRawValue(qint64 rawValue);
size_t qHash(BrowserSize size, size_t seed = 0);

// The user-defaults keys of the restored values.
enum class LayoutDefaultsKey {
    isBrowserShowing,
    isBrowserGrid,
    browserThumbnailSize,
    isCompareShowing,
    isSidebarShowing,
    isAdjustmentsShowing,
};

inline constexpr std::array<LayoutDefaultsKey, 6> allLayoutDefaultsKeys{
    LayoutDefaultsKey::isBrowserShowing,     LayoutDefaultsKey::isBrowserGrid,
    LayoutDefaultsKey::browserThumbnailSize, LayoutDefaultsKey::isCompareShowing,
    LayoutDefaultsKey::isSidebarShowing,     LayoutDefaultsKey::isAdjustmentsShowing,
};

// The key text in the user-defaults store.
QString rawValue(LayoutDefaultsKey key);

class LayoutModel : public QObject {
    Q_OBJECT
public:
    // Restores the stored values from the given store (the standard one for
    // the shared model).
    explicit LayoutModel(const platform::UserDefaults& defaults, QObject* parent = nullptr);

    platform::Published<bool> isBrowserShowing;
    platform::Published<bool> isBrowserGrid;
    platform::Published<bool> isCompareShowing;
    platform::Published<bool> isSidebarShowing;
    platform::Published<bool> isAdjustmentsShowing;
    platform::Published<BrowserSize> browserThumbnailSize{BrowserSize::small};
    platform::Published<bool> showingImportSheet{false};
    platform::Published<bool> showingExportSheet{false};
    platform::Published<bool> showingUpdateSheet{false};
    platform::Published<bool> showingDeleteSheet{false};
    platform::Published<bool> showingExifSheet{false};
    platform::Published<bool> showingTaxonomyDetails{false};
    platform::Published<qint64> activeImageView{0};
    platform::Published<double> adjustmentColumnWidth{250};
    double lastAdjustmentColumnWidth = 250;
    const std::map<BrowserSize, double> browserSizes{
        {BrowserSize::small, 100},
        {BrowserSize::medium, 200},
        {BrowserSize::large, 300},
    };
    platform::Published<qint64> sidebarTabIndex{0};
    platform::Published<qint64> adjustmentsTabIndex{0};
    const double tabSelectionOpacity = 0.7;
};

// The shared model, made on first use (from any thread) over the standard
// user-defaults store; it lives until the process ends.
LayoutModel& layoutModel();

} // namespace imaging
