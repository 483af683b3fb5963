// The stored object classes: defaults, values through the database, ordered
// lists, the inverse link, sorting, deletion and write transactions.
#include "imaging/library/Database.h"
#include "imaging/library/StoredObjects.h"
#include "library_test_support.h"

#include <cmath>

using namespace library;
using library::test::LibraryTest;
using Level = platform::logging::Level;

namespace {

// Builds a UTC date from milliseconds since the epoch, so expected dates do not depend on the
// machine's time zone.
QDateTime at(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

// Collects ids in list order, so ordering checks can compare plain vectors.
template <typename T> std::vector<ObjectId> idsOf(const std::vector<std::shared_ptr<T>>& objects) {
    std::vector<ObjectId> ids;
    for (const auto& object : objects) {
        ids.push_back(object->_id());
    }
    return ids;
}

// Collects the schema's property names in schema order.
QStringList namesOf(const ObjectSchema& schema) {
    QStringList names;
    for (const PropertyInfo& p : schema.properties) {
        names << p.name;
    }
    return names;
}

} // namespace

// Every property in the Asset schema is checked against the default for its kind. Link and
// ObjectId properties are not checked here.
TEST(StoredClassesTest, NewAssetHasEmptyTextsFalseFlagsZeroNumbersAbsentDatesAndEmptyLists) {
    const Asset asset;
    EXPECT_FALSE(asset.isStored());
    for (const PropertyInfo& p : schemaOf<Asset>().properties) {
        const QVariant value = asset.value(p.name);
        const std::string name = p.name.toStdString();
        switch (p.kind) {
        case ValueKind::String:
            EXPECT_EQ(value.typeId(), QMetaType::QString) << name;
            EXPECT_EQ(value.toString(), "") << name;
            break;
        case ValueKind::Bool:
            EXPECT_EQ(value, QVariant(false)) << name;
            break;
        case ValueKind::Int:
            EXPECT_EQ(value, QVariant(qint64(0))) << name;
            break;
        case ValueKind::Double:
            EXPECT_EQ(value, QVariant(0.0)) << name;
            break;
        case ValueKind::Date:
            // tstamp is left out because it gets the creation time. Any other date must be
            // optional and start with no value.
            if (p.name != "tstamp") {
                EXPECT_TRUE(p.optional) << name;
                EXPECT_FALSE(value.isValid()) << name;
            }
            break;
        case ValueKind::List:
        case ValueKind::LinkingObjects:
            // List and inverse-link properties both start as empty object vectors.
            EXPECT_TRUE(value.value<std::vector<std::shared_ptr<BaseObject>>>().empty()) << name;
            break;
        case ValueKind::ObjectId:
        case ValueKind::Link:
            break;
        }
    }
    // taxonomies is the inverse of Taxonomy.assets, as the list test further down shows.
    EXPECT_EQ(asset.taxonomies.size(), 0);
}

// Each schema lists the three base properties first, then the class's own properties in this exact
// order.
TEST(StoredClassesTest, PropertiesAreNamedAndOrderedAsInTheFile) {
    const QStringList base{"_id", "tstamp", "isHidden"};
    const QStringList asset{"filename",    "directory",
                            "type",        "isClone",
                            "date",        "importDate",
                            "isDeleted",   "deletedDate",
                            "rating",      "keywords",
                            "tags",        "subject",
                            "event",       "location",
                            "comments",    "project",
                            "category",    "subcategory",
                            "name",        "format",
                            "imageWidth",  "imageHeight",
                            "iso",         "exposure",
                            "aperture",    "exposureCompensation",
                            "flash",       "whiteBalance",
                            "focalLength", "cameraMake",
                            "cameraModel", "cameraSoftware",
                            "lensMake",    "lensModel",
                            "adjustments", "rawAdjustments",
                            "taxonomies"};
    const QStringList adjustment{"asset",
                                 "date",
                                 "comment",
                                 "brilliance",
                                 "exposure",
                                 "highlights",
                                 "shadows",
                                 "shadowRadius",
                                 "brightness",
                                 "contrast",
                                 "blackPoint",
                                 "saturation",
                                 "vibrance",
                                 "cast",
                                 "intensity",
                                 "neutrals",
                                 "tone",
                                 "grain",
                                 "sharpnessLuminance",
                                 "unsharpMask",
                                 "unsharpMaskRadius",
                                 "noiseLevel",
                                 "sharpness",
                                 "x",
                                 "y",
                                 "width",
                                 "height"};
    const QStringList rawAdjustment{"asset", "date", "comment", "adjustments"};
    const QStringList taxonomy{"parent",     "name",       "commonname",      "comment",  "isLeaf",
                               "isExpanded", "isSelected", "isChildSelected", "children", "assets"};
    const QStringList categoryNode{"name",       "iconName",        "parent",  "isSelected",
                                   "isExpanded", "isChildSelected", "children"};
    EXPECT_EQ(namesOf(schemaOf<BaseObject>()), base);
    EXPECT_EQ(namesOf(schemaOf<Asset>()), base + asset);
    EXPECT_EQ(namesOf(schemaOf<Adjustment>()), base + adjustment);
    EXPECT_EQ(namesOf(schemaOf<RawAdjustment>()), base + rawAdjustment);
    EXPECT_EQ(namesOf(schemaOf<Taxonomy>()), base + taxonomy);
    EXPECT_EQ(namesOf(schemaOf<CategoryNode>()), base + categoryNode);
    EXPECT_EQ(BaseObject::primaryKey(), "_id");
    EXPECT_EQ(Asset::primaryKey(), "_id");
    // Six stored classes are expected, one for each schema checked above.
    EXPECT_EQ(storedClasses().size(), 6u);
}

// Objects built one after the other get distinct ids and non-decreasing tstamps. An Adjustment's
// date also starts at its creation time.
TEST(StoredClassesTest, ObjectsCreatedOneAfterTheOtherHaveDifferentIdsAndOrderedTimes) {
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Adjustment first;
    const Adjustment second;
    EXPECT_NE(first._id(), second._id());
    EXPECT_LE(first.tstamp(), second.tstamp());
    EXPECT_LE(before, first.tstamp());
    EXPECT_LE(before, first.date());
    // The id text is 24 characters long and parses back to an equal id.
    EXPECT_EQ(first._id().toString().size(), 24);
    EXPECT_EQ(ObjectId::fromString(first._id().toString()), first._id());
}

// setValue returns false and leaves the old value in place when a value's type does not match or
// the name is unknown.
TEST(StoredClassesTest, PropertiesByNameTakeOnlyValuesOfTheirType) {
    Adjustment adjustment;
    EXPECT_TRUE(adjustment.setValue("brilliance", 0.25));
    // The integer 2 is accepted for a number and read back as 2.0.
    EXPECT_TRUE(adjustment.setValue("contrast", 2)); // an integer is a number too
    EXPECT_EQ(adjustment.brilliance(), 0.25);
    EXPECT_EQ(adjustment.value("contrast"), QVariant(2.0));
    EXPECT_FALSE(adjustment.setValue("brilliance", QString("bright")));
    EXPECT_FALSE(adjustment.setValue("comment", 3));
    // A null value is refused for the required date.
    EXPECT_FALSE(adjustment.setValue("date", QVariant()));
    EXPECT_FALSE(adjustment.setValue("noSuchProperty", 1.0));
    EXPECT_FALSE(adjustment.value("noSuchProperty").isValid());
    EXPECT_EQ(adjustment.brilliance(), 0.25);

    CategoryNode node;
    EXPECT_TRUE(node.setValue("iconName", QString("star")));
    // A null value is accepted for the optional iconName and clears it to nullopt.
    EXPECT_TRUE(node.setValue("iconName", QVariant()));
    EXPECT_EQ(node.iconName(), std::nullopt);
}

// The database is opened only after LibraryTest::SetUp, so it lives in the test's temporary
// folder.
class StoredObjectTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        db = openDatabase();
        ASSERT_TRUE(db);
    }
    // The old handle is released before the new one opens. Later reads then go through a fresh
    // handle.
    void reopen() {
        db.reset();
        db = openDatabase();
        ASSERT_TRUE(db);
    }
    // add is only allowed inside a write. This wraps it in one and returns whether the write
    // succeeded.
    bool add(const std::shared_ptr<BaseObject>& object) {
        return db->write([&] { db->add(object); });
    }

    std::shared_ptr<Database> db;
};

// Values of each kind are set, stored, and read back through a new handle.
TEST_F(StoredObjectTest, ValuesOfEveryKindComeBackAfterReopening) {
    auto asset = std::make_shared<Asset>();
    const ObjectId id = asset->_id();
    const QDateTime stamp = asset->tstamp();
    asset->filename = "IMG_0001.ARW";
    asset->keywords = "grüne Wiese, 山";
    asset->isClone = true;
    asset->date = at(1709474709250);
    asset->rating = -3;
    asset->imageWidth = 6000;
    asset->iso = 100;
    // NaN is stored and comes back as NaN. It is checked with isnan because NaN never compares
    // equal.
    asset->exposure = std::nan("");
    asset->aperture = 5.6;
    ASSERT_TRUE(add(asset));
    reopen();

    auto stored = db->object<Asset>(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isStored());
    EXPECT_EQ(stored->_id(), id);
    EXPECT_EQ(stored->tstamp(), stamp);
    EXPECT_EQ(stored->filename(), "IMG_0001.ARW");
    EXPECT_EQ(stored->keywords(), "grüne Wiese, 山");
    EXPECT_EQ(stored->directory(), "");
    EXPECT_TRUE(stored->isClone());
    EXPECT_FALSE(stored->isDeleted());
    EXPECT_EQ(stored->date(), at(1709474709250));
    // An optional date that was never set comes back as nullopt.
    EXPECT_EQ(stored->importDate(), std::nullopt);
    EXPECT_EQ(stored->rating(), -3);
    EXPECT_EQ(stored->imageWidth(), 6000);
    // iso is a number property, so the integer 100 reads back as 100.0.
    EXPECT_EQ(stored->iso(), 100.0);
    EXPECT_TRUE(std::isnan(stored->exposure()));
    EXPECT_EQ(stored->aperture(), 5.6);
    // object<T> gives null for an id that was never stored.
    EXPECT_FALSE(db->object<Asset>(ObjectId::generate()));
    // It also gives null for an id stored under a different class.
    EXPECT_FALSE(db->object<Adjustment>(id)); // another class
}

// An absent optional text and an empty one survive reopening as different values. Setting nullopt
// inside a write clears the stored text.
TEST_F(StoredObjectTest, AbsentOptionalTextStaysDistinctFromAnEmptyOne) {
    auto absent = std::make_shared<CategoryNode>();
    auto empty = std::make_shared<CategoryNode>();
    empty->iconName = QString("");
    EXPECT_EQ(absent->iconName(), std::nullopt);
    ASSERT_TRUE(add(absent));
    ASSERT_TRUE(add(empty));
    reopen();

    EXPECT_EQ(db->object<CategoryNode>(absent->_id())->iconName(), std::nullopt);
    EXPECT_EQ(db->object<CategoryNode>(empty->_id())->iconName(), std::optional<QString>(""));
    auto node = db->object<CategoryNode>(empty->_id());
    ASSERT_TRUE(db->write([&] { node->iconName = std::nullopt; }));
    EXPECT_EQ(db->object<CategoryNode>(empty->_id())->iconName(), std::nullopt);
}

// Adding the taxonomy is the only add in this test; the assets and adjustments are stored because
// they are reached from it.
TEST_F(StoredObjectTest, ListsKeepTheirOrderAndTheInverseLinkFollowsThemAfterReopening) {
    auto asset = std::make_shared<Asset>();
    auto other = std::make_shared<Asset>();
    auto taxonomy = std::make_shared<Taxonomy>();
    std::vector<ObjectId> order;
    for (int i = 0; i < 4; ++i) {
        auto adjustment = std::make_shared<Adjustment>();
        adjustment->comment = QString::number(i);
        adjustment->asset = asset;
        asset->adjustments.append(adjustment);
        order.push_back(adjustment->_id());
    }
    taxonomy->assets.append(other);
    taxonomy->assets.append(asset);
    ASSERT_TRUE(add(taxonomy)); // stores both assets and, through them, the adjustments
    EXPECT_TRUE(asset->isStored());
    reopen();

    auto stored = db->object<Asset>(asset->_id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(idsOf(stored->adjustments.objects()), order);
    EXPECT_EQ(stored->adjustments.at(2)->comment(), "2");
    // With four items, index 4 is out of range and gives null.
    EXPECT_FALSE(stored->adjustments.at(4));
    // The adjustment's link leads back to the same stored asset.
    EXPECT_TRUE(stored->adjustments.at(0)->asset()->isSameObject(*stored));
    auto storedTaxonomy = db->object<Taxonomy>(taxonomy->_id());
    EXPECT_EQ(idsOf(storedTaxonomy->assets.objects()),
              (std::vector<ObjectId>{other->_id(), asset->_id()}));
    // The asset's inverse link finds the one taxonomy whose assets list holds it.
    ASSERT_EQ(stored->taxonomies.size(), 1);
    EXPECT_EQ(stored->taxonomies.objects().front()->_id(), taxonomy->_id());

    // Index 1 is asset, the second one appended. Removing it from the list also empties asset's
    // inverse link, while other keeps its own.
    ASSERT_TRUE(db->write([&] { storedTaxonomy->assets.remove(1); }));
    reopen();
    EXPECT_EQ(db->object<Asset>(asset->_id())->taxonomies.size(), 0);
    EXPECT_EQ(db->object<Asset>(other->_id())->taxonomies.size(), 1);
    EXPECT_EQ(db->object<Taxonomy>(taxonomy->_id())->assets.size(), 1);
}

// Objects appended to a stored list inside a write are stored themselves, and they go after the
// existing entries.
TEST_F(StoredObjectTest, AppendingToAStoredListStoresTheNewObjectAfterTheOthers) {
    auto asset = std::make_shared<Asset>();
    ASSERT_TRUE(add(asset));
    auto first = std::make_shared<RawAdjustment>();
    auto second = std::make_shared<RawAdjustment>();
    second->adjustments = "[]";
    ASSERT_TRUE(db->write([&] {
        asset->rawAdjustments.append(first);
        second->asset = asset;
        asset->rawAdjustments.append(second);
    }));
    EXPECT_TRUE(second->isStored());
    reopen();
    auto stored = db->object<Asset>(asset->_id());
    EXPECT_EQ(idsOf(stored->rawAdjustments.objects()),
              (std::vector<ObjectId>{first->_id(), second->_id()}));
    EXPECT_EQ(stored->rawAdjustments.at(1)->adjustments(), "[]");
    EXPECT_EQ(stored->rawAdjustments.at(1)->asset()->_id(), asset->_id());
    // first was appended but its asset link was never set. Being in the list does not set the
    // link.
    EXPECT_FALSE(stored->rawAdjustments.at(0)->asset());
}

// The four dates are appended out of order. sorted gives ascending order by default and descending
// when passed false, before and after storing.
TEST_F(StoredObjectTest, SortingByDateGivesTheOldestFirstStoredOrNot) {
    auto asset = std::make_shared<Asset>();
    const qint64 dates[] = {3000, 1000, 4000, 2000};
    for (qint64 ms : dates) {
        auto adjustment = std::make_shared<Adjustment>();
        adjustment->date = at(ms);
        asset->adjustments.append(adjustment);
    }
    const auto datesOf = [](const std::vector<std::shared_ptr<Adjustment>>& list) {
        std::vector<qint64> result;
        for (const auto& a : list) {
            result.push_back(a->date().toMSecsSinceEpoch());
        }
        return result;
    };
    const std::vector<qint64> ascending{1000, 2000, 3000, 4000};
    const std::vector<qint64> descending{4000, 3000, 2000, 1000};
    EXPECT_EQ(datesOf(asset->adjustments.sorted("date")), ascending);
    EXPECT_EQ(datesOf(asset->adjustments.sorted("date", false)), descending);
    ASSERT_TRUE(add(asset));
    reopen();
    auto stored = db->object<Asset>(asset->_id());
    EXPECT_EQ(datesOf(stored->adjustments.sorted("date")), ascending);
    EXPECT_EQ(datesOf(stored->adjustments.sorted("date", false)), descending);
    // objects<T> sorts every stored object of a class by the named property.
    EXPECT_EQ(datesOf(db->objects<Adjustment>("date")), ascending);

    clearRecords();
    // An unknown property returns the list in its own order and logs one error in the default
    // category.
    EXPECT_EQ(datesOf(stored->adjustments.sorted("noSuchProperty")),
              (std::vector<qint64>{3000, 1000, 4000, 2000}));
    EXPECT_EQ(messages("", Level::Error).size(), 1);
}

// Removing an object invalidates it and drops it from its owner's list, and the remaining entries
// keep their order.
TEST_F(StoredObjectTest, DeletingARecordTakesItOutOfItsListAndClearsLinksToIt) {
    auto asset = std::make_shared<Asset>();
    for (int i = 0; i < 3; ++i) {
        auto adjustment = std::make_shared<Adjustment>();
        adjustment->asset = asset;
        asset->adjustments.append(adjustment);
    }
    ASSERT_TRUE(add(asset));
    auto middle = asset->adjustments.at(1);
    const auto kept =
        std::vector<ObjectId>{asset->adjustments.at(0)->_id(), asset->adjustments.at(2)->_id()};

    ASSERT_TRUE(db->write([&] { db->remove(middle); }));
    EXPECT_TRUE(middle->isInvalidated());
    EXPECT_EQ(asset->adjustments.size(), 2);
    EXPECT_EQ(idsOf(asset->adjustments.objects()), kept);

    // The oldest-first cut of a history: sort, delete the first.
    ASSERT_TRUE(db->write([&] { db->remove(asset->adjustments.sorted("date").front()); }));
    EXPECT_EQ(asset->adjustments.size(), 1);

    auto survivor = asset->adjustments.at(0);
    // Removing the asset does not remove its last adjustment. The adjustment survives reopening
    // with its asset link cleared.
    ASSERT_TRUE(db->write([&] { db->remove(asset); }));
    reopen();
    EXPECT_FALSE(db->object<Asset>(asset->_id()));
    auto orphan = db->object<Adjustment>(survivor->_id());
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->asset());
}

// A write that fails partway undoes every change made inside it.
TEST_F(StoredObjectTest, FailedWriteRollsBackEverythingAndUnstoresTheNewObjects) {
    auto first = std::make_shared<Asset>();
    ASSERT_TRUE(add(first));
    auto fresh = std::make_shared<Asset>();
    fresh->filename = "fresh.jpg";
    auto clash = std::make_shared<Asset>();
    // clash reuses first's id, so adding it fails inside the write.
    clash->_id = first->_id();

    QString error;
    EXPECT_FALSE(db->write(
        [&] {
            first->rating = 5;
            db->add(fresh);
            db->add(clash);
        },
        &error));
    EXPECT_FALSE(error.isEmpty());
    // After the rollback, fresh is no longer stored but keeps its in-memory values. first's rating
    // goes back to 0, and only one asset is in the database.
    EXPECT_FALSE(fresh->isStored());
    EXPECT_EQ(fresh->filename(), "fresh.jpg");
    EXPECT_FALSE(clash->isStored());
    EXPECT_EQ(first->rating(), 0);
    EXPECT_EQ(db->objects<Asset>().size(), 1u);
    // The transaction is closed after the failure, and fresh can still be stored by a later write.
    EXPECT_FALSE(db->isInWriteTransaction());
    EXPECT_TRUE(add(fresh)); // and it can be stored afterwards
}

// Changes made outside a write are refused and logged.
TEST_F(StoredObjectTest, WritesOutsideAWriteTransactionAreRefusedAndLogged) {
    auto asset = std::make_shared<Asset>();
    ASSERT_TRUE(add(asset));
    clearRecords();
    // The assignment, the append and the add are each refused, which gives the three errors
    // counted below.
    asset->rating = 3;
    EXPECT_FALSE(asset->adjustments.append(std::make_shared<Adjustment>()));
    EXPECT_FALSE(db->add(std::make_shared<Asset>()));
    EXPECT_EQ(asset->rating(), 0);
    EXPECT_EQ(asset->adjustments.size(), 0);
    EXPECT_EQ(messages("", Level::Error).size(), 3);
    EXPECT_EQ(db->objects<Asset>().size(), 1u);

    QString error;
    // A write started inside another write fails and fills in the error, and the outer write fails
    // as well.
    EXPECT_FALSE(db->write([&] { db->write([] {}, &error); }));
    EXPECT_FALSE(error.isEmpty());
}

// Mirrors a rating save: a fresh handle loads the asset by id, and its own database() runs one
// write.
TEST_F(StoredObjectTest, RatingWrittenThroughTheAssetOfAnotherHandleCommitsOnce) {
    auto asset = std::make_shared<Asset>();
    asset->rating = 2;
    ASSERT_TRUE(add(asset));
    const ObjectId id = asset->_id();
    // The fixture's handle is released before the header's change counter is read.
    db.reset();
    const quint32 counter = changeCounter();

    // What a rating save does: its own handle, the asset by id, one write.
    {
        auto handle = openDatabase();
        ASSERT_TRUE(handle);
        auto stored = handle->object<Asset>(id);
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->rating(), 2);
        auto owner = stored->database();
        ASSERT_TRUE(owner);
        QString error;
        EXPECT_TRUE(owner->write([&] { stored->rating = 4; }, &error)) << error.toStdString();
    }
    // Exactly one committed write moves the counter by one, for example from 7 to 8.
    EXPECT_EQ(changeCounter(), counter + 1);
    {
        auto handle = openDatabase();
        EXPECT_EQ(handle->object<Asset>(id)->rating(), 4);
    }
    // Opening and reading leave the counter where the write left it.
    EXPECT_EQ(changeCounter(), counter + 1); // opening and reading write nothing
}

// The asset and the adjustment refer to each other through the link and the list.
TEST_F(StoredObjectTest, StoredObjectsThatReachedEachOtherAreFreedWithTheirHandle) {
    std::weak_ptr<Database> handle = db;
    std::weak_ptr<Asset> weakAsset;
    std::weak_ptr<Adjustment> weakAdjustment;
    {
        auto asset = std::make_shared<Asset>();
        auto adjustment = std::make_shared<Adjustment>();
        adjustment->asset = asset;
        asset->adjustments.append(adjustment);
        weakAsset = asset;
        weakAdjustment = adjustment;
        ASSERT_TRUE(add(asset));
    }
    // Releasing the only strong handle frees both objects and the database. This shows the stored
    // objects do not keep each other or the handle alive.
    db.reset();
    EXPECT_TRUE(weakAsset.expired());
    EXPECT_TRUE(weakAdjustment.expired());
    EXPECT_TRUE(handle.expired());
}
