// The standard adjustments controller and the image model's adjustment and
// histogram members: change signalling, the record it makes and its history
// of at most 100 records per asset in a real library file.
#include "adjust/adjust_test_support.h"
#include "imaging/AdjustmentsController.h"
#include "imaging/ImageProvider.h"
#include "imaging/library/StoredObjects.h"

#include <numeric>

using namespace imaging;
using adjust::test::AdjustTest;
using Level = platform::logging::Level;

namespace {

// Adds a model builder and a one-step change helper to the shared adjustment fixture.
class AdjustmentsTest : public AdjustTest {
protected:
    // A model showing a library image of the asset (or of none).
    std::unique_ptr<ImageProvider> modelShowing(std::optional<library::ObjectId> asset) {
        auto model = std::make_unique<ImageProvider>();
        // With std::nullopt the image carries no asset id, which a save must refuse.
        model->imageObj = std::make_shared<ImageObj>(QStringLiteral("IMG_0001.ARW"), QUrl(), asset);
        return model;
    }

    // One change from start to end.
    static void change(AdjustmentsController& controller) {
        // The switch from true to false ends the change; these tests show a save happens at that
        // end.
        controller.isChanging = true;
        controller.isChanging = false;
    }
};

std::vector<qint64> range(qint64 from, qint64 to) {
    // Half-open: range(0, 3) gives {0, 1, 2}, matching a history stored from second 0.
    std::vector<qint64> values(size_t(to - from));
    std::iota(values.begin(), values.end(), from);
    return values;
}

} // namespace

TEST_F(AdjustmentsTest, ANewModelIsTheDelegateOfBothControllersAndHoldsTheEmptyHistogram) {
    ImageProvider model;
    EXPECT_EQ(model.stdAdjustmentsController->delegate.data(), &model);
    EXPECT_EQ(model.rawAdjustmentsController->delegate.data(), &model);
    EXPECT_FALSE(model.stdAdjustmentsController->startPoint());
    EXPECT_FALSE(model.stdAdjustmentsController->endPoint());
    EXPECT_EQ(model.histogramData(), HistogramData::empty());
    EXPECT_EQ(model.histoObject.histogramData(), HistogramData::empty());
    EXPECT_FALSE(model.copiedAdjustments);
}

TEST_F(AdjustmentsTest, ANewControllerHasItsDefaults) {
    AdjustmentsController controller;
    EXPECT_EQ(controller.magnification(), 1.0);
    EXPECT_EQ(controller.shadowRadius(), 3.0);
    EXPECT_EQ(controller.unsharpMaskRadius(), 3.0);
    for (const QString& name : AdjustmentsController::tonalValueNames()) {
        if (name != "shadowRadius" && name != "unsharpMaskRadius") {
            EXPECT_EQ(controller.valueForKey(name), QVariant(0.0)) << name.toStdString();
        }
    }
    EXPECT_EQ(AdjustmentsController::tonalValueNames().size(), 20);
    EXPECT_FALSE(controller.value());
    EXPECT_FALSE(controller.isChanging());
    EXPECT_FALSE(controller.shouldNotify);
    EXPECT_FALSE(controller.startPoint());
    EXPECT_FALSE(controller.delegate);
}

// The tests below show that value flips on each end of a change, whether or not one began, while
// only the second end here adds a record.
TEST_F(AdjustmentsTest, EveryEndOfAChangeInvertsValueAndOnlyTheEndOfARealChangeSaves) {
    const library::ObjectId asset = storeAsset();
    auto model = modelShowing(asset);
    AdjustmentsController& controller = *model->stdAdjustmentsController;
    int adjustingWrites = 0;
    model->isAdjusting.observe(model.get(), [&] { ++adjustingWrites; });

    // value goes from false to true though no change was started, and the history stays empty.
    controller.isChanging = false; // on a fresh controller: inverts, no save
    EXPECT_TRUE(controller.value());
    EXPECT_TRUE(adjustmentSeconds(asset).empty());

    controller.isChanging = true;
    EXPECT_TRUE(controller.value());
    EXPECT_TRUE(model->isStdAdjustmentChanging);
    EXPECT_TRUE(model->isAdjusting());

    // The end of the started change flips value back to false and stores one record.
    controller.isChanging = false;
    EXPECT_FALSE(controller.value());
    EXPECT_FALSE(model->isAdjusting());
    EXPECT_EQ(adjustmentSeconds(asset).size(), 1u);
    EXPECT_EQ(adjustingWrites, 3); // told on every write, equal or not

    // The RAW controller still changing keeps the model adjusting.
    model->isRawAdjustmentChanging = true;
    // With the RAW flag set, ending the standard change still leaves isAdjusting true.
    controller.isChanging = true;
    controller.isChanging = false;
    EXPECT_TRUE(model->isAdjusting());
}

TEST_F(AdjustmentsTest, ValueSettersInvertValueOnlyWhileShouldNotify) {
    AdjustmentsController controller;
    controller.brilliance = 0.4;
    // x is one of the crop values; while shouldNotify is false no setter flips value.
    controller.x = 3;
    EXPECT_FALSE(controller.value());
    EXPECT_EQ(controller.brilliance(), 0.4);

    controller.shouldNotify = true;
    controller.brilliance = 0.4; // an equal value counts too
    EXPECT_TRUE(controller.value());
    controller.magnification = 2;
    controller.showCropped = true;
    EXPECT_TRUE(controller.value());
    // A known name answers true and, like the setters, flips value (true to false here) since
    // shouldNotify is still set.
    EXPECT_TRUE(controller.setValueForKey("sharpness", 7.5));
    EXPECT_FALSE(controller.value());
    EXPECT_EQ(controller.sharpness(), 7.5);
    // An unknown name is refused by the setter and reads back as an invalid QVariant.
    EXPECT_FALSE(controller.setValueForKey("noSuchValue", 1.0));
    EXPECT_FALSE(controller.valueForKey("noSuchValue").isValid());
}

TEST_F(AdjustmentsTest, MakeAdjustmentCopiesTheValuesByNameAndTheCropFromBothCorners) {
    AdjustmentsController controller;
    double v = 1;
    // Gives each tonal name its position plus one, the first name 1 and the twentieth 20, so each
    // copied value shows which name it came from.
    for (const QString& name : AdjustmentsController::tonalValueNames()) {
        controller.setValueForKey(name, v++);
    }
    controller.x = 99; // the controller's own crop values are not copied
    controller.magnification = 4;

    // With only a start point the made record's crop stays zero.
    controller.setStartPoint(QPointF(100, 900));
    auto only = controller.makeAdjustment();
    EXPECT_EQ(only->x(), 0);
    EXPECT_EQ(only->width(), 0);
    EXPECT_EQ(only->height(), 0);

    controller.setEndPoint(QPointF(700, 300));
    auto made = controller.makeAdjustment();
    v = 1;
    for (const QString& name : AdjustmentsController::tonalValueNames()) {
        EXPECT_EQ(made->value(name), QVariant(v++)) << name.toStdString();
    }
    // The crop is start-relative: width 700 - 100 = 600, height 300 - 900 = -600.
    EXPECT_EQ(made->x(), 100);
    EXPECT_EQ(made->y(), 900);
    EXPECT_EQ(made->width(), 600);
    EXPECT_EQ(made->height(), -600); // the end lies below the start
    EXPECT_FALSE(made->isStored());
    EXPECT_FALSE(made->asset());
}

TEST_F(AdjustmentsTest, SavingStoresTheRecordLinkedToItsAssetAndMarksTheImage) {
    const library::ObjectId asset = storeAsset();
    auto model = modelShowing(asset);
    AdjustmentsController& controller = *model->stdAdjustmentsController;
    // Start (10, 50) and end (40, 20) give width 30 and height -30, the rightward crop that the
    // image counts as cropped.
    controller.exposure = 0.7;
    controller.setStartPoint(QPointF(10, 50));
    controller.setEndPoint(QPointF(40, 20));
    change(controller);

    auto db = library::openDatabase();
    auto stored = db->object<library::Asset>(asset);
    ASSERT_EQ(stored->adjustments.size(), 1);
    auto record = stored->adjustments.at(0);
    EXPECT_EQ(record->exposure(), 0.7);
    EXPECT_EQ(record->width(), 30);
    EXPECT_EQ(record->height(), -30);
    ASSERT_TRUE(record->asset());
    EXPECT_EQ(record->asset()->_id(), asset);
    EXPECT_TRUE(model->imageObj->hasAdjustments());
    EXPECT_TRUE(model->imageObj->isCropped());

    // A leftward or empty crop is no crop.
    controller.setEndPoint(QPointF(10, 20));
    change(controller);
    EXPECT_FALSE(model->imageObj->isCropped());
    controller.setEndPoint(QPointF(5, 20));
    change(controller);
    EXPECT_FALSE(model->imageObj->isCropped());
    EXPECT_TRUE(messages("", Level::Error).isEmpty());
}

TEST_F(AdjustmentsTest, HistoryGrowsTo100AndThenLosesItsOldestRecordAcrossReopening) {
    // 99 records plus one change gives 100, so nothing is dropped and the old seconds 0..98 stay
    // in order before the new record.
    const library::ObjectId grows = storeAssetWithHistory(99);
    // The list reads 99, 98, ... 0, so the oldest by date is last in the list; dropping by list
    // position would remove 99, not 0.
    const library::ObjectId full = storeAssetWithHistory(100, true); // newest first in the list
    auto model = modelShowing(grows);
    change(*model->stdAdjustmentsController);
    std::vector<qint64> seconds = adjustmentSeconds(grows);
    ASSERT_EQ(seconds.size(), 100u);
    EXPECT_EQ(std::vector<qint64>(seconds.begin(), seconds.end() - 1), range(0, 99));

    model->imageObj->assetId = full;
    change(*model->stdAdjustmentsController);
    seconds = adjustmentSeconds(full);
    ASSERT_EQ(seconds.size(), 100u);
    EXPECT_EQ(std::count(seconds.begin(), seconds.end(), 0), 0); // the oldest by date is gone
    EXPECT_EQ(std::count(seconds.begin(), seconds.end(), 1), 1);
    EXPECT_GT(seconds.back(), 100); // the new record, dated now

    // Once more: still 100, the next oldest gone; the deleted records are
    // gone from the file, not only from the list.
    change(*model->stdAdjustmentsController);
    seconds = adjustmentSeconds(full);
    EXPECT_EQ(seconds.size(), 100u);
    EXPECT_EQ(std::count(seconds.begin(), seconds.end(), 1), 0);
    auto db = library::openDatabase();
    // 100 records for each of the two assets; anything more would mean deleted records were left
    // in the file.
    EXPECT_EQ(db->objects<library::Adjustment>().size(), 200u);
}

TEST_F(AdjustmentsTest, SavesWithoutImageAssetOrDatabaseLogTheirFailureAndStoreNothing) {
    AdjustmentsController orphan; // no model
    // A controller with no delegate has nowhere to save and logs one error.
    change(orphan);
    EXPECT_EQ(messages("", Level::Error), QStringList{"Error saving adjustment"});

    auto noId = modelShowing(std::nullopt);
    auto noImage = std::make_unique<ImageProvider>();
    auto noAsset = modelShowing(library::ObjectId::generate());
    // Records are cleared each round so each model must log exactly one error on its own.
    for (ImageProvider* model : {noId.get(), noImage.get(), noAsset.get()}) {
        clearRecords();
        change(*model->stdAdjustmentsController);
        EXPECT_EQ(messages("", Level::Error), QStringList{"Error saving adjustment"});
    }
    EXPECT_FALSE(noId->imageObj->hasAdjustments());

    // A file that is not a library database is refused and left as it was.
    auto db = library::openDatabase();
    // The handle is closed before the file is replaced by one of 4096 'x' bytes, which is not a
    // database.
    db.reset();
    QFile::remove(path());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    const QByteArray before = fileBytes();
    clearRecords();
    change(*noAsset->stdAdjustmentsController);
    const QStringList errors = messages("", Level::Error);
    // The open error, the null database and the save error arrive in that order, and the file
    // bytes and beep count stay unchanged.
    ASSERT_EQ(errors.size(), 3);
    EXPECT_TRUE(errors[0].startsWith("Error opening realm: "));
    EXPECT_EQ(errors[1], "Realm is nil!");
    EXPECT_EQ(errors[2], "Error saving adjustment");
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(beeps(), 0);
}

TEST_F(AdjustmentsTest, AFailedWriteBeepsLogsAndStillMarksTheImage) {
    const library::ObjectId asset = storeAssetWithHistory(100);
    auto model = modelShowing(asset);
    model->stdAdjustmentsController->setStartPoint(QPointF(0, 10));
    model->stdAdjustmentsController->setEndPoint(QPointF(10, 0));
    // The held write lock makes this save's write fail while the model still gets its image marks.
    holdWriteLock();
    change(*model->stdAdjustmentsController);
    releaseWriteLock();

    EXPECT_EQ(messages("", Level::Error), QStringList{"Error saving adjustment"});
    EXPECT_EQ(beeps(), 1);
    EXPECT_TRUE(model->imageObj->hasAdjustments());
    EXPECT_TRUE(model->imageObj->isCropped());
    // The failed write leaves the full history of seconds 0..99 untouched: nothing added and
    // nothing trimmed.
    EXPECT_EQ(adjustmentSeconds(asset), range(0, 100)); // nothing added, nothing deleted
    EXPECT_EQ(model->stdAdjustmentsController->startPoint(), QPointF(0, 10));
}
