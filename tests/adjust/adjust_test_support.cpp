/*
 * Implements the AdjustTest fixture on top of LibraryTest. SetUp points the standard user defaults
 * at a file in a private temporary folder and installs a beep handler that counts into beeps_,
 * which TearDown removes again. storeAssetWithHistory writes one asset with paired standard and
 * RAW adjustment records in a single write. The two readers reopen the database and turn each
 * record's date into seconds after the 2020 epoch. holdWriteLock keeps an open transaction on a
 * raw handle to the same file until releaseWriteLock or TearDown drops it.
 */
#include "adjust/adjust_test_support.h"

#include "imaging/SystemBeep.h"
#include "imaging/library/StoredObjects.h"
#include "platform/UserDefaults.h"

namespace adjust::test {
namespace {

// Every stored date is built from this fixed UTC instant, so histories can be compared as small
// whole-second offsets.
const QDateTime epoch2020 = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);

// Keeps list order, not date order; a record dated 2020-01-01 00:00:05 UTC gives 5.
template <typename T> std::vector<qint64> secondsOf(const std::vector<std::shared_ptr<T>>& list) {
    std::vector<qint64> result;
    for (const auto& record : list) {
        result.push_back(epoch2020.secsTo(record->date()));
    }
    return result;
}

} // namespace

void AdjustTest::SetUp() {
    LibraryTest::SetUp();
    // If the temporary folder could not be made, the assertion returns from SetUp before the
    // defaults path or the beep handler is set.
    ASSERT_TRUE(defaultsDir_.isValid());
    platform::UserDefaults::setStandardPath(defaultsDir_.filePath(QStringLiteral("defaults.json")));
    // The lambda captures this, so the handler must be cleared in TearDown before the fixture goes
    // away.
    imaging::setBeepHandler([this] { ++beeps_; });
}

void AdjustTest::TearDown() {
    // The raw handle holding the write lock is dropped before the base fixture tears down the
    // library.
    holder_.reset();
    imaging::setBeepHandler({});
    LibraryTest::TearDown();
}

library::ObjectId AdjustTest::storeAsset() {
    return storeAssetWithHistory(0);
}

// Each index gets the same date in both lists: with count 3, i = 0..2 gives seconds 0, 1, 2, or 2,
// 1, 0 when newestFirst.
library::ObjectId AdjustTest::storeAssetWithHistory(int count, bool newestFirst) {
    auto db = library::openDatabase();
    EXPECT_TRUE(db);
    // A failed open is recorded by EXPECT_TRUE and answered with a default id, so the test goes on
    // and fails later instead of crashing.
    if (!db) {
        return {};
    }
    auto asset = std::make_shared<library::Asset>();
    asset->filename = QStringLiteral("IMG_0001.ARW");
    for (int i = 0; i < count; ++i) {
        const int second = newestFirst ? count - 1 - i : i;
        auto adjustment = std::make_shared<library::Adjustment>();
        adjustment->date = epoch2020.addSecs(second);
        adjustment->asset = asset;
        asset->adjustments.append(adjustment);
        auto raw = std::make_shared<library::RawAdjustment>();
        raw->date = epoch2020.addSecs(second);
        raw->asset = asset;
        asset->rawAdjustments.append(raw);
    }
    // The asset and all its records are added in one write; the id is read only after it.
    EXPECT_TRUE(db->write([&] { db->add(asset); }));
    return asset->_id();
}

std::vector<qint64> AdjustTest::adjustmentSeconds(const library::ObjectId& id) {
    auto db = library::openDatabase();
    // A missing database or asset gives an empty list rather than a failure.
    auto asset = db ? db->object<library::Asset>(id) : nullptr;
    return asset ? secondsOf(asset->adjustments.objects()) : std::vector<qint64>{};
}

std::vector<qint64> AdjustTest::rawAdjustmentSeconds(const library::ObjectId& id) {
    auto db = library::openDatabase();
    auto asset = db ? db->object<library::Asset>(id) : nullptr;
    return asset ? secondsOf(asset->rawAdjustments.objects()) : std::vector<qint64>{};
}

void AdjustTest::holdWriteLock() {
    holder_ = std::make_unique<library::test::RawFile>(path());
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so a write through any other handle to
    // this file cannot commit until ROLLBACK.
    holder_->exec(QStringLiteral("BEGIN IMMEDIATE"));
}

void AdjustTest::releaseWriteLock() {
    // Does nothing when no lock is held, so tests may call it unconditionally.
    if (holder_) {
        holder_->exec(QStringLiteral("ROLLBACK"));
        holder_.reset();
    }
}

} // namespace adjust::test
