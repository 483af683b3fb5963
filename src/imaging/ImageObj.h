// One image file of the asset library as the user interface sees it: its
// file, loading and display flags, thumbnail, metadata texts, rating and the
// identifier of the Asset that stores it in the library database.
//
// A few display texts follow the values they are made from, through their
// setters: fNumberString, isoString and shutterSpeedString (published values
// whose change rule sets the text) and dateString (setDate). A changed rating
// is written through to the image's Asset (saveRating). As a drag source the
// image offers its asset identifier as UTF-8 text under the private type
// assetIdDragType().
//
// Main thread, except loadData, which answers on any thread and reads only
// assetId.
#pragma once

#include "imaging/library/Exif.h"
#include "imaging/library/ObjectId.h"
#include "platform/Published.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QDrag;
class QMimeData;

namespace imaging {

// The private type of a dragged library image: the program maker's reversed
// domain (the application identifier without its last component) followed by
// ".raw.asset.id". Used as the QMimeData format.
QString assetIdDragType();

// The progress of one drag-data request.
struct LoadProgress {
    qint64 totalUnitCount = 0;
};

class ImageObj : public QObject {
    Q_OBJECT

public:
    ImageObj(QString filename, QUrl dirURL, std::optional<library::ObjectId> assetId = std::nullopt,
             QObject* parent = nullptr);

    // --- fields, in declaration order -------------------------------------------
    const QUuid id = QUuid::createUuid();
    // The `_id` of the image's Asset; none when the image is not in the library.
    std::optional<library::ObjectId> assetId;
    const QString filename;
    const QUrl dirURL;
    platform::Published<bool> isSelected{false};
    QImage thumbnail;
    platform::Published<QImage> cgImage;
    platform::Published<bool> hasLoaded{false};
    bool isLoading = false;
    bool isDuplicate = false;
    bool isImported = false;
    platform::Published<bool> isClone{false};
    bool isFileAvailable = false;
    // Set by the adjustment controllers when they save.
    platform::Published<bool> hasAdjustments{false};
    platform::Published<bool> isCropped{false};
    QSizeF originalSize{0, 0};
    QSizeF size{0, 0};
    // Every write is saved to the image's Asset (saveRating).
    platform::Published<qint64> rating{0};

    const std::optional<QDateTime>& date() const { return date_; }
    // Stores the date, then sets dateString ("yyyy-MM-dd HH:mm:ss.SSS", empty
    // for none).
    void setDate(std::optional<QDateTime> date);

    QString dateString;
    QString sizeText;
    platform::Published<QList<library::PropSection>> properties;
    QList<library::PropSection> intProperties;
    // Every write sets fNumberString to "f" and the value.
    platform::Published<QString> fNumber;
    QString fNumberString;
    // Every write sets isoString to "iso" and the value.
    platform::Published<QString> iso;
    QString isoString;
    platform::Published<std::optional<qint64>> focalLength;
    platform::Published<QString> focalLengthString;
    platform::Published<std::optional<double>> exposureTime;
    // Every write sets shutterSpeedString to the value and "s".
    platform::Published<QString> shutterSpeed;
    QString shutterSpeedString;
    QString whiteBalance;
    double exposureCompensation = 0;
    platform::Published<QString> cameraMake;
    platform::Published<QString> cameraModel;
    platform::Published<QString> software;
    platform::Published<QString> lensMake;
    platform::Published<QString> lensModel;
    platform::Published<qint64> xDimension{0};
    platform::Published<qint64> yDimension{0};

    // --- rating -----------------------------------------------------------------
    // Writes the current rating to the image's Asset in the library database,
    // unless the Asset already has it. Without an asset id, or without such
    // an Asset, nothing happens; a database that cannot be opened logs
    // "Realm is nil!", a failed write "Error saving rating: <reason>".
    void saveRating();

    // --- drag source ------------------------------------------------------------
    // The types a dragged image offers: only assetIdDragType().
    static QStringList writableTypeIdentifiers();
    // Answers a request for the drag data of any type: calls `completion`
    // before returning with the asset id's 24-digit text as UTF-8 (none
    // without an asset id) and no error; gives a progress of one unit.
    using LoadCompletion =
        std::function<void(std::optional<QByteArray> data, std::optional<QString> error)>;
    LoadProgress loadData(const QString& typeIdentifier, const LoadCompletion& completion) const;
    // The drag data as mime data under assetIdDragType() (no format without an
    // asset id). The caller owns it.
    QMimeData* mimeData() const;
    // A drag of this image from `source`, ready for QDrag::exec.
    QDrag* makeDrag(QObject* source) const;

private:
    std::optional<QDateTime> date_;
};

} // namespace imaging
