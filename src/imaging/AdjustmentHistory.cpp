/*
 * Helpers shared by the adjustment controllers. Callers resolve the shown image's Asset with
 * assetOfImage, then hand it and an append callback to writeToHistory.
 */
#include "imaging/AdjustmentHistory.h"

#include "imaging/ImageObj.h"
#include "imaging/ImageProvider.h"
#include "imaging/SystemBeep.h"
#include "imaging/library/StoredObjects.h"
#include "platform/Log.h"

namespace imaging::history {

void followChanging(ImageProvider* model, bool ImageProvider::*modelFlag, bool isChanging,
                    bool wasChanging, platform::Published<bool>& value,
                    const std::function<void()>& save) {
    if (model) {
        model->*modelFlag = isChanging;
        // Recomputed from both controllers' flags, so one controller ending its change does not
        // clear isAdjusting while the other is still changing.
        model->isAdjusting = model->isStdAdjustmentChanging || model->isRawAdjustmentChanging;
    }
    if (!isChanging) {
        // Every write of false flips value, even false after false, but only a true-to-false write
        // saves.
        value = !value();
        if (wasChanging) {
            save();
        }
    }
}

std::shared_ptr<library::Asset> assetOfImage(const ImageProvider* model) {
    if (!model || !model->imageObj || !model->imageObj->assetId) {
        return nullptr;
    }
    const std::shared_ptr<library::Database> db = library::openDatabase();
    if (!db) {
        platform::logging::defaultLog().error(QStringLiteral("Realm is nil!"));
        return nullptr;
    }
    return db->object<library::Asset>(*model->imageObj->assetId);
}

void writeToHistory(const std::shared_ptr<library::Asset>& asset,
                    const std::function<void(library::Database&)>& append, const QString& failure) {
    // The asset's own database is used, so an Asset not yet stored has none, and nothing is
    // written or logged.
    const std::shared_ptr<library::Database> db = asset ? asset->database() : nullptr;
    if (!db) {
        return;
    }
    if (!db->write([&] { append(*db); })) {
        platform::logging::defaultLog().error(failure);
        systemBeep();
    }
}

} // namespace imaging::history
