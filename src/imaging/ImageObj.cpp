/*
 * Builds the private drag type from the application identifier, ties each image's display texts
 * and its library rating to the published values they come from, and serves the image's asset
 * identifier as drag data. The constructor installs the change rules, so each later write of
 * rating, fNumber, iso or shutterSpeed runs its rule. A rating write opens the library database,
 * reads the Asset, and writes only a changed value. A drag goes from makeDrag through mimeData to
 * loadData, which answers before it returns.
 */
#include "imaging/ImageObj.h"

#include "imaging/library/Database.h"
#include "imaging/library/Extensions.h"
#include "imaging/library/StoredObjects.h"
#include "platform/Log.h"

#include <QDrag>
#include <QMimeData>

#include <utility>

namespace imaging {

QString assetIdDragType() {
    const QString applicationId = QStringLiteral(KV_APP_ID);
    // With no dot (-1) or only a leading dot (0), the whole identifier is kept: "com.example.app"
    // gives "com.example.raw.asset.id", while "app" gives "app.raw.asset.id".
    const qsizetype lastDot = applicationId.lastIndexOf(QLatin1Char('.'));
    const QString makerDomain = lastDot > 0 ? applicationId.left(lastDot) : applicationId;
    return makerDomain + QStringLiteral(".raw.asset.id");
}

ImageObj::ImageObj(QString filename, QUrl dirURL, std::optional<library::ObjectId> assetId,
                   QObject* parent)
    : QObject(parent), assetId(std::move(assetId)), filename(std::move(filename)),
      dirURL(std::move(dirURL)) {
    // The rule ignores its argument and reads rating() again, so saveRating sees the value just
    // written.
    rating.setRule([this](const qint64&) { saveRating(); });
    // Writing "2.8" makes fNumberString "f2.8"; the iso and shutterSpeed rules work the same way,
    // e.g. "100" gives "iso100" and "1/250" gives "1/250s".
    fNumber.setRule([this](const QString&) { fNumberString = QStringLiteral("f") + fNumber(); });
    iso.setRule([this](const QString&) { isoString = QStringLiteral("iso") + iso(); });
    shutterSpeed.setRule(
        [this](const QString&) { shutterSpeedString = shutterSpeed() + QStringLiteral("s"); });
}

void ImageObj::setDate(std::optional<QDateTime> date) {
    date_ = std::move(date);
    dateString = date_ ? library::timestampString(*date_) : QString();
}

void ImageObj::saveRating() {
    // Read before the early returns, so the value saved is the one present when the rule fired.
    const qint64 newRating = rating();
    if (!assetId) {
        return;
    }
    const std::shared_ptr<library::Database> db = library::openDatabase();
    if (!db) {
        platform::logging::defaultLog().error(QStringLiteral("Realm is nil!"));
        return;
    }
    const auto failed = [](const QString& error) {
        platform::logging::defaultLog().error(QStringLiteral("Error saving rating: %1").arg(error));
    };
    // A read that fails is no answer: neither "no asset" nor "rating 0".
    std::shared_ptr<library::Asset> asset;
    qint64 storedRating = 0;
    QString error;
    // asset and storedRating are captured by reference and filled inside the read; they count only
    // when read() reports success.
    if (!db->read(
            [&] {
                asset = db->object<library::Asset>(*assetId);
                if (asset) {
                    storedRating = asset->rating();
                }
            },
            &error)) {
        failed(error);
        return;
    }
    // An equal stored rating skips the write.
    if (!asset || storedRating == newRating) {
        return;
    }
    // The write goes through the database that owns the Asset; an Asset with no owner is left
    // unsaved.
    const std::shared_ptr<library::Database> owner = asset->database();
    if (!owner) {
        return;
    }
    if (!owner->write([&] { asset->rating = newRating; }, &error)) {
        failed(error);
    }
}

QStringList ImageObj::writableTypeIdentifiers() {
    return {assetIdDragType()};
}

LoadProgress ImageObj::loadData(const QString& typeIdentifier,
                                const LoadCompletion& completion) const {
    platform::logging::defaultLog().log(
        QStringLiteral("loadData for type: %1").arg(typeIdentifier));
    std::optional<QByteArray> data;
    if (assetId) {
        data = assetId->toString().toUtf8();
    }
    // typeIdentifier is only logged; every type gets the same data, and an empty completion is
    // skipped.
    if (completion) {
        completion(std::move(data), std::nullopt);
    }
    return LoadProgress{1};
}

QMimeData* ImageObj::mimeData() const {
    auto* mime = new QMimeData;
    const QString type = assetIdDragType();
    // The lambda captures mime and type by reference, which holds only because loadData calls
    // completion before returning.
    loadData(type, [&](std::optional<QByteArray> data, std::optional<QString>) {
        if (data) {
            mime->setData(type, *data);
        }
    });
    return mime;
}

QDrag* ImageObj::makeDrag(QObject* source) const {
    auto* drag = new QDrag(source);
    // QDrag takes ownership of the mime data, and the drag itself is parented to source.
    drag->setMimeData(mimeData());
    return drag;
}

} // namespace imaging
