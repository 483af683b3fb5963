// The library image object: its rating written through to its Asset, its
// display texts and its drag data.
#include "adjust/adjust_test_support.h"
#include "imaging/ImageObj.h"
#include "imaging/ImageProvider.h"
#include "imaging/library/StoredObjects.h"

#include <QCryptographicHash>
#include <QDrag>
#include <QFile>
#include <QMimeData>

using namespace imaging;
using adjust::test::AdjustTest;
using Level = platform::logging::Level;

namespace {

class ImageObjTest : public AdjustTest {
protected:
    // Opens the library again and reads the asset's stored rating; the result is used without
    // checks, so the asset must exist.
    qint64 storedRating(const library::ObjectId& id) {
        auto db = library::openDatabase();
        return db->object<library::Asset>(id)->rating();
    }
};

// An image named IMG_0001.ARW under /photos, with an asset id or without one.
ImageObj imageOf(std::optional<library::ObjectId> id) {
    return ImageObj(QStringLiteral("IMG_0001.ARW"), QUrl::fromLocalFile(QStringLiteral("/photos")),
                    id);
}

} // namespace

TEST_F(ImageObjTest, ANewRatingIsWrittenOnceAndAnEqualOneWritesNothing) {
    const library::ObjectId id = storeAsset();
    auto image = std::make_unique<ImageObj>(QStringLiteral("IMG_0001.ARW"), QUrl(), id);
    const quint32 before = changeCounter();

    // Setting the value the asset already stores leaves the change counter where it was.
    image->rating = 0; // the asset's own rating
    EXPECT_EQ(changeCounter(), before);

    // One changed rating is exactly one write, and the new value can be read back from the file.
    image->rating = 4;
    EXPECT_EQ(changeCounter(), before + 1);
    EXPECT_EQ(storedRating(id), 4);

    // An equal rating starts no write at all: with another program holding
    // the write lock, a write would fail and be logged.
    holdWriteLock();
    image->rating = 4;
    releaseWriteLock();
    EXPECT_EQ(changeCounter(), before + 1);
    EXPECT_TRUE(messages("", Level::Error).isEmpty());
}

TEST_F(ImageObjTest, WithoutAnAssetOrItsIdTheRatingStaysOnTheImageSilently) {
    {
        // With no asset id at all, the rating stays on the image alone and no library file is even
        // created.
        ImageObj image(QStringLiteral("a.jpg"), QUrl());
        image.rating = 3;
        EXPECT_EQ(image.rating(), 3);
        EXPECT_FALSE(QFile::exists(path())); // no database was opened
        EXPECT_TRUE(records().empty());
    }
    storeAsset();
    const quint32 before = changeCounter();
    clearRecords();
    // A freshly generated id matches no stored asset, so the save finds nothing to write and logs
    // nothing.
    ImageObj stranger(QStringLiteral("b.jpg"), QUrl(), library::ObjectId::generate());
    stranger.rating = 5;
    EXPECT_EQ(stranger.rating(), 5);
    EXPECT_EQ(changeCounter(), before);
    EXPECT_TRUE(messages("", Level::Error).isEmpty());
    EXPECT_TRUE(messages("", Level::Default).isEmpty());
}

TEST_F(ImageObjTest, AnUnopenableDatabaseLogsRealmIsNilAndLeavesTheFileAsItWas) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a library database, only some text");
    file.close();
    const QByteArray before = fileBytes();

    // The file holds text, not a database: opening fails, two error lines are logged in order, the
    // file's bytes stay as they were and the image keeps its rating.
    ImageObj image(QStringLiteral("a.jpg"), QUrl(), library::ObjectId::generate());
    image.rating = 2;
    const QStringList errors = messages("", Level::Error);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith("Error opening realm: "));
    EXPECT_EQ(errors[1], "Realm is nil!");
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(image.rating(), 2);
}

TEST_F(ImageObjTest, AFailedWriteLogsItsReasonAndTheImageKeepsTheRating) {
    const library::ObjectId id = storeAsset();
    ImageObj image(QStringLiteral("a.jpg"), QUrl(), id);
    // Another connection holds the write lock, so the save fails with a locked-database reason,
    // the image keeps 5 and the file still has 0.
    holdWriteLock();
    image.rating = 5;
    releaseWriteLock();

    const QStringList errors = messages("", Level::Error);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.last().startsWith("Error saving rating: ")) << errors.last().toStdString();
    EXPECT_TRUE(errors.last().contains("locked")) << errors.last().toStdString();
    EXPECT_EQ(image.rating(), 5);
    EXPECT_EQ(storedRating(id), 0);
    EXPECT_EQ(beeps(), 0); // a rating failure only logs
}

namespace {

// Whole-file contents are compared by their SHA-256 digests.
QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

// A read of the save that fails is neither "no asset" nor "rating 0": it is
// the save's error, and nothing is written.
TEST_F(ImageObjTest, AFailedReadOfADamagedPageIsTheSavesError) {
    struct Case {
        const char* damagedPage; // the b-tree whose only page is overwritten
        qint64 rating;
    };
    // Each damaged b-tree is tried with the rating the asset already has (0) and with a different
    // one (3), so the read has to fail before any equal-value check could skip the write.
    const Case cases[] = {
        {"sqlite_autoindex_Asset_1", 0}, // the lookup by id fails
        {"sqlite_autoindex_Asset_1", 3},
        {"Asset", 0}, // the asset is found, reading its rating fails
        {"Asset", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damagedPage) + " " + std::to_string(c.rating));
        QFile::remove(path());
        const library::ObjectId id = storeAsset();
        const qint64 page =
            library::test::RawFile(path()).integer(QStringLiteral("SELECT rootpage FROM "
                                                                  "sqlite_master WHERE name = '%1'")
                                                       .arg(QLatin1String(c.damagedPage)));
        QByteArray bytes = fileBytes();
        // Pages are numbered from 1 and taken as 4096 bytes, so page p starts at byte (p - 1) *
        // 4096; page 3, for example, covers bytes 8192 to 12287, and here it is overwritten with
        // one repeated byte.
        bytes.replace((page - 1) * 4096, 4096, QByteArray(4096, '\xa5'));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        clearRecords();

        ImageObj image(QStringLiteral("a.jpg"), QUrl(), id);
        image.rating = c.rating;
        EXPECT_EQ(messages("", Level::Error),
                  QStringList{"Error saving rating: database disk image is malformed"});
        // An unchanged digest shows the failed save wrote nothing.
        EXPECT_EQ(sha256(fileBytes()), sha256(bytes));
        EXPECT_EQ(image.rating(), c.rating);
    }
}

TEST_F(ImageObjTest, AFileLockedPastTheBusyTimeOutWhileTheSaveReadsIsItsError) {
    const library::ObjectId id = storeAsset();
    const QByteArray before = sha256(fileBytes());
    // Another program takes the file once the save has opened it: the
    // compaction rule's message is the last step of the opening.
    std::unique_ptr<library::test::RawFile> other;
    platform::logging::Sink recording;
    // setSink returns the sink it replaces, and the lambda keeps it in recording, forwards each
    // record to it and lets it be put back afterwards.
    recording = platform::logging::setSink([&](const platform::logging::Record& record) {
        // Only the first Realm record, and only once, opens the second connection and takes its
        // exclusive lock, so the lock starts after the save has opened the file but before it
        // reads.
        if (record.category == "Realm" && !other) {
            other = std::make_unique<library::test::RawFile>(path());
            other->exec(QStringLiteral("BEGIN EXCLUSIVE"));
        }
        recording(record);
    });
    ImageObj image(QStringLiteral("a.jpg"), QUrl(), id);
    image.rating = 0; // what the asset has, if it could be read
    platform::logging::setSink(recording);
    // The lock must really have been taken; otherwise the expected error would prove nothing.
    ASSERT_TRUE(other);
    other.reset();

    EXPECT_EQ(messages("", Level::Error), QStringList{"Error saving rating: database is locked"});
    EXPECT_EQ(sha256(fileBytes()), before);
    EXPECT_EQ(storedRating(id), 0);
}

TEST(ImageObjTextTest, DisplayTextsFollowTheirValues) {
    ImageObj image = imageOf(std::nullopt);
    image.fNumber = QStringLiteral("5.6");
    image.iso = QStringLiteral("100");
    image.shutterSpeed = QStringLiteral("1/125");
    // Each text is its value with a fixed prefix or suffix; an empty shutter speed leaves only the
    // suffix, s.
    EXPECT_EQ(image.fNumberString, "f5.6");
    EXPECT_EQ(image.isoString, "iso100");
    EXPECT_EQ(image.shutterSpeedString, "1/125s");
    image.shutterSpeed = QString();
    EXPECT_EQ(image.shutterSpeedString, "s");

    image.setDate(QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7, 42), Qt::LocalTime));
    // The date text includes milliseconds; no date gives an empty text.
    EXPECT_EQ(image.dateString, "2024-03-09 14:05:07.042");
    image.setDate(std::nullopt);
    EXPECT_EQ(image.dateString, "");
}

TEST_F(ImageObjTest, DragDataIsTheAssetIdForAnyTypeDeliveredBeforeReturning) {
    const library::ObjectId id = library::ObjectId::generate();
    ImageObj image = imageOf(id);
    EXPECT_TRUE(assetIdDragType().endsWith(".raw.asset.id"));
    EXPECT_EQ(assetIdDragType(), "org.kelvadrome.raw.asset.id");
    EXPECT_EQ(ImageObj::writableTypeIdentifiers(), QStringList{assetIdDragType()});

    // Both the asset id type and an unrelated type deliver the asset id.
    for (const QString& type : {assetIdDragType(), QStringLiteral("public.plain-text")}) {
        clearRecords();
        bool called = false;
        std::optional<QByteArray> delivered;
        // The error starts out set, so the check below shows that the callback cleared it.
        std::optional<QString> error = QStringLiteral("unset");
        const LoadProgress progress =
            image.loadData(type, [&](std::optional<QByteArray> data, std::optional<QString> e) {
                called = true;
                delivered = data;
                error = e;
            });
        // The callback has already run by the time loadData returns.
        EXPECT_TRUE(called);
        ASSERT_TRUE(delivered);
        EXPECT_EQ(*delivered, id.toString().toUtf8());
        EXPECT_EQ(delivered->size(), 24);
        EXPECT_FALSE(error);
        EXPECT_EQ(progress.totalUnitCount, 1);
        // Each request logs one line at default level that names the type asked for.
        EXPECT_EQ(messages("", Level::Default), QStringList{"loadData for type: " + type});
    }

    std::unique_ptr<QMimeData> mime(image.mimeData());
    EXPECT_EQ(mime->formats(), QStringList{assetIdDragType()});
    EXPECT_EQ(mime->data(assetIdDragType()), id.toString().toUtf8());

    QObject source;
    QDrag* drag = image.makeDrag(&source);
    ASSERT_TRUE(drag->mimeData());
    EXPECT_EQ(drag->mimeData()->data(assetIdDragType()), id.toString().toUtf8());
}

TEST_F(ImageObjTest, AnImageWithoutAssetIdDragsNoDataAndNoError) {
    // Without an asset id the callback still runs, with neither data nor error, and the mime data
    // carries no format.
    ImageObj image = imageOf(std::nullopt);
    bool called = false;
    image.loadData(assetIdDragType(),
                   [&](std::optional<QByteArray> data, std::optional<QString> error) {
                       called = true;
                       EXPECT_FALSE(data);
                       EXPECT_FALSE(error);
                   });
    EXPECT_TRUE(called);
    std::unique_ptr<QMimeData> mime(image.mimeData());
    EXPECT_TRUE(mime->formats().isEmpty());
}

TEST_F(ImageObjTest, TheImageModelStartsWithoutALibraryImage) {
    ImageProvider provider;
    EXPECT_FALSE(provider.imageObj);
}
