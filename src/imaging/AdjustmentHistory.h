// What the standard and the RAW adjustments controllers share: following the
// changing flag into the image model, finding the shown image's Asset and
// writing a new record into its capped history.
#pragma once

#include "imaging/library/BaseObject.h"
#include "imaging/library/Database.h"
#include "platform/Published.h"

#include <QString>

#include <functional>
#include <memory>

namespace library {
class Asset;
}

namespace imaging {

class ImageObj;
class ImageProvider;

namespace history {

// The most records an asset's history keeps.
inline constexpr qint64 maximumRecords = 100;

// After each write of a controller's isChanging: the model (when it still
// exists) takes the flag into `modelFlag` and sets isAdjusting to whether
// either controller is changing; writing false inverts `value`; the end of a
// change (true to false) runs `save`.
void followChanging(ImageProvider* model, bool ImageProvider::*modelFlag, bool isChanging,
                    bool wasChanging, platform::Published<bool>& value,
                    const std::function<void()>& save);

// The stored Asset of the model's image, through a new database handle.
// None when there is no model, image, asset id or such Asset; logs "Realm is
// nil!" when the database cannot be opened.
std::shared_ptr<library::Asset> assetOfImage(const ImageProvider* model);

// Appends the record to the history and, once the history holds more than
// maximumRecords, deletes the oldest record by "date" (of equal dates, the
// first in the list) from the database. Inside a write transaction.
template <typename T>
void appendCapped(library::List<T>& history, const std::shared_ptr<T>& record,
                  library::Database& database) {
    history.append(record);
    if (history.size() > maximumRecords) {
        const auto byDate = history.sorted(QStringLiteral("date"));
        if (!byDate.empty()) {
            database.remove(byDate.front());
        }
    }
}

// Runs `append` in a write transaction of the database that holds the asset
// (nothing when it is not stored); a failed transaction logs `failure` at
// error level and sounds the system beep.
void writeToHistory(const std::shared_ptr<library::Asset>& asset,
                    const std::function<void(library::Database&)>& append, const QString& failure);

} // namespace history
} // namespace imaging
