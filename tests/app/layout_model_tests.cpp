/*
 * Tests LayoutModel, which reads which panes show and the browser thumbnail size from a
 * UserDefaults store when it is built, and keeps later changes in memory without writing them
 * back. The tests also cover the BrowserSize and LayoutDefaultsKey raw-value helpers and the
 * shared layoutModel() instance. Each fixture test gets its own store file in a temporary
 * directory, so keys stored by one store never reach another. Sheets, column widths, tab indices
 * and opacity start at the values fixed in the first test.
 */
#include "imaging/LayoutModel.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QSet>
#include <thread>
#include <vector>

using namespace imaging;
using platform::UserDefaults;

namespace {

class LayoutModelTest : public ::testing::Test {
protected:
    // Without a valid temporary directory every store path below would point nowhere usable.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // A fresh store in its own file.
    std::unique_ptr<UserDefaults> store() {
        // stores_ is incremented before use, so the first store is store1.json and each call
        // within a test opens a new, empty file.
        return std::make_unique<UserDefaults>(
            dir_.filePath(QStringLiteral("store%1.json").arg(++stores_)));
    }

    QTemporaryDir dir_;
    int stores_ = 0;
};

} // namespace

TEST_F(LayoutModelTest, WithNoStoredKeysEveryPaneIsHidden) {
    auto defaults = store();
    LayoutModel model(*defaults);
    EXPECT_FALSE(model.isBrowserShowing());
    EXPECT_FALSE(model.isBrowserGrid());
    EXPECT_FALSE(model.isCompareShowing());
    EXPECT_FALSE(model.isSidebarShowing());
    EXPECT_FALSE(model.isAdjustmentsShowing());
    EXPECT_EQ(model.browserThumbnailSize(), BrowserSize::small);
    // Each sheet flag is read by calling it, as the other properties are; taking their addresses
    // lets one loop check all six.
    for (const auto* sheet :
         {&model.showingImportSheet, &model.showingExportSheet, &model.showingUpdateSheet,
          &model.showingDeleteSheet, &model.showingExifSheet, &model.showingTaxonomyDetails}) {
        EXPECT_FALSE((*sheet)());
    }
    EXPECT_EQ(model.activeImageView(), 0);
    EXPECT_EQ(model.adjustmentColumnWidth(), 250);
    EXPECT_EQ(model.lastAdjustmentColumnWidth, 250);
    EXPECT_EQ(model.sidebarTabIndex(), 0);
    EXPECT_EQ(model.adjustmentsTabIndex(), 0);
    EXPECT_EQ(model.tabSelectionOpacity, 0.7);
    EXPECT_EQ(model.browserSizes, (std::map<BrowserSize, double>{{BrowserSize::small, 100},
                                                                 {BrowserSize::medium, 200},
                                                                 {BrowserSize::large, 300}}));
}

TEST_F(LayoutModelTest, StoredPanesAndThumbnailSizesAreRestoredAndNothingIsWrittenBack) {
    auto defaults = store();
    defaults->setValue(QStringLiteral("isBrowserShowing"), true);
    defaults->setValue(QStringLiteral("isBrowserGrid"), true);
    defaults->setValue(QStringLiteral("isCompareShowing"), 1);
    // Non-bool stored values still restore as showing here: the integer 1 and the string "YES"
    // both read as true.
    defaults->setValue(QStringLiteral("isSidebarShowing"), QStringLiteral("YES"));
    defaults->setValue(QStringLiteral("isAdjustmentsShowing"), false);
    defaults->setValue(QStringLiteral("browserThumbnailSize"), 300);
    const QStringList keysBefore = defaults->keys();
    LayoutModel model(*defaults);
    EXPECT_TRUE(model.isBrowserShowing());
    EXPECT_TRUE(model.isBrowserGrid());
    EXPECT_TRUE(model.isCompareShowing());
    EXPECT_TRUE(model.isSidebarShowing());
    EXPECT_FALSE(model.isAdjustmentsShowing());
    EXPECT_EQ(model.browserThumbnailSize(), BrowserSize::large);

    // Assigning the model's properties changes only the model; the keys and stored values checked
    // next are those from before construction.
    model.isBrowserShowing = false;
    model.browserThumbnailSize = BrowserSize::medium;
    EXPECT_EQ(defaults->keys(), keysBefore);
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("isBrowserShowing")));
    EXPECT_EQ(defaults->integerForKey(QStringLiteral("browserThumbnailSize")), 300);

    struct Case {
        QVariant stored; // invalid: absent
        BrowserSize expected;
    };
    // Only 100, 200 and 300 give their own sizes. A value of 250, -1, a missing key or an
    // unreadable string falls back to small. The cases expect 200.9 to give medium and the string
    // "300" to give large.
    const Case cases[] = {
        {100, BrowserSize::small},
        {200, BrowserSize::medium},
        {300, BrowserSize::large},
        {250, BrowserSize::small},
        {-1, BrowserSize::small},
        {QVariant(), BrowserSize::small},
        {200.9, BrowserSize::medium},
        {QStringLiteral("300"), BrowserSize::large},
        {QStringLiteral("big"), BrowserSize::small},
    };
    for (const Case& c : cases) {
        auto other = store();
        other->setValue(QStringLiteral("browserThumbnailSize"), c.stored);
        EXPECT_EQ(LayoutModel(*other).browserThumbnailSize(), c.expected)
            << c.stored.toString().toStdString();
    }
}

TEST(BrowserSize, RawValuesMakeCasesOnlyWhenExact) {
    EXPECT_EQ(browserSizeFromRawValue(100), BrowserSize::small);
    EXPECT_EQ(browserSizeFromRawValue(200), BrowserSize::medium);
    EXPECT_EQ(browserSizeFromRawValue(300), BrowserSize::large);
    for (qint64 other : {0, 99, 101, 250, -100, 3000}) {
        EXPECT_FALSE(browserSizeFromRawValue(other)) << other;
    }
    EXPECT_EQ(rawValue(BrowserSize::medium), 200);
    // A size hashes like its raw value under the same seed, and duplicates collapse in a QSet, so
    // {small, small, large} holds two members.
    EXPECT_EQ(qHash(BrowserSize::large, 7), qHash(300, 7));
    const QSet<BrowserSize> sizes{BrowserSize::small, BrowserSize::small, BrowserSize::large};
    EXPECT_EQ(sizes.size(), 2);
}

TEST(LayoutDefaultsKey, SixKeysInOrder) {
    QStringList names;
    // The key order is part of what is checked: the six names must come out exactly in this
    // sequence.
    for (LayoutDefaultsKey key : allLayoutDefaultsKeys) {
        names << rawValue(key);
    }
    EXPECT_EQ(names, (QStringList{"isBrowserShowing", "isBrowserGrid", "browserThumbnailSize",
                                  "isCompareShowing", "isSidebarShowing", "isAdjustmentsShowing"}));
}

TEST_F(LayoutModelTest, TheSharedModelIsMadeOnceFromTheStandardStore) {
    // The standard store is pointed at this directory's file, and given isSidebarShowing, before
    // the threads reach layoutModel(); the path is cleared at the end.
    UserDefaults::setStandardPath(dir_.filePath(QStringLiteral("standard.json")));
    UserDefaults::standard().setValue(QStringLiteral("isSidebarShowing"), true);
    std::vector<LayoutModel*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Eight threads race to get the shared model; every pointer they get must equal the one
        // the main thread gets afterwards.
        threads.emplace_back([&seen, i] { seen[i] = &layoutModel(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (LayoutModel* m : seen) {
        EXPECT_EQ(m, &layoutModel());
    }
    EXPECT_TRUE(layoutModel().isSidebarShowing());
    int heard = 0;
    QObject context;
    // The observer is tied to context, which outlives the assignment below, so one assignment
    // through another pointer must fire it exactly once.
    layoutModel().activeImageView.observe(&context, [&] { ++heard; });
    seen[0]->activeImageView = 2;
    EXPECT_EQ(layoutModel().activeImageView(), 2);
    EXPECT_EQ(heard, 1);
    // Putting view 0 back keeps the shared model from carrying 2 into later tests.
    layoutModel().activeImageView = 0;
    UserDefaults::setStandardPath(QString());
}
