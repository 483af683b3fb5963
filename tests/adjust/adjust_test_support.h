// A library database in a temporary folder (library::test::LibraryTest), a
// private user-defaults store for image models, counted beeps, and assets
// with a ready-made adjustment history.
#pragma once

#include "imaging/library/ObjectId.h"
#include "library/library_test_support.h"
#include "support/standard_defaults_written.h"

#include <QTemporaryDir>

#include <vector>

namespace adjust::test {

class AdjustTest : public library::test::LibraryTest {
protected:
    void SetUp() override;
    void TearDown() override;

    int beeps() const { return beeps_; }

    // Stores an asset (rating 0) and gives its id.
    library::ObjectId storeAsset();
    // Stores an asset with `count` standard and `count` RAW adjustments
    // dated one second apart from 2020-01-01 00:00:00 UTC, the oldest first
    // in the list unless `newestFirst`.
    library::ObjectId storeAssetWithHistory(int count, bool newestFirst = false);

    // The dates of the asset's histories in list order, as seconds after
    // 2020-01-01 00:00:00 UTC, read through a new handle.
    std::vector<qint64> adjustmentSeconds(const library::ObjectId& asset);
    std::vector<qint64> rawAdjustmentSeconds(const library::ObjectId& asset);

    // Holds the write lock of the database file as another program would,
    // until release() or the end of the test.
    void holdWriteLock();
    void releaseWriteLock();

private:
    QTemporaryDir defaultsDir_;
    StandardDefaultsWritten defaultsWritten_;
    int beeps_ = 0;
    std::unique_ptr<library::test::RawFile> holder_;
};

} // namespace adjust::test
