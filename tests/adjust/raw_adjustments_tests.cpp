// RAW adjustments: the change rule, the JSON record (member order, round
// trip, values that cannot be encoded, records that cannot be read) and the
// history of at most 100 records in a real library file.
#include "adjust/adjust_test_support.h"
#include "imaging/ImageProvider.h"
#include "imaging/RAWAdjustmentsController.h"
#include "imaging/library/StoredObjects.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace imaging;
using adjust::test::AdjustTest;
using Level = platform::logging::Level;

namespace {

// A numeric adjustment with range -1 to 1, default 0, original value 0.25, the given set value,
// and its switch off.
std::shared_ptr<RAWAdjustmentObj> numberAdjustment(const QString& id, double setValue,
                                                   const QString& type = "CIAttributeTypeScalar") {
    return std::make_shared<RAWAdjustmentObj>(id, "inputKey" + id, "Name " + id, type, -1.0, 1.0,
                                              0.0, 0.25, setValue, false);
}

// A switch adjustment whose numbers are all 0; only its on or off state varies.
std::shared_ptr<RAWAdjustmentObj> switchAdjustment(const QString& id, bool on) {
    return std::make_shared<RAWAdjustmentObj>(id, "inputKey" + id, "Name " + id,
                                              "CIAttributeTypeBool", 0.0, 1.0, 0.0, 0.0, 0.0, on);
}

class RawAdjustmentsTest : public AdjustTest {
protected:
    std::unique_ptr<ImageProvider> modelShowing(std::optional<library::ObjectId> asset) {
        auto model = std::make_unique<ImageProvider>();
        model->imageObj = std::make_shared<ImageObj>(QStringLiteral("IMG_0001.ARW"), QUrl(), asset);
        return model;
    }
    // A change that starts and then ends; the save happens on the move from true to false.
    static void change(RAWAdjustmentsController& controller) {
        controller.isChanging = true;
        controller.isChanging = false;
    }
    // The texts of the asset's RAW records, in list order.
    QStringList recordTexts(const library::ObjectId& id) {
        // Each call opens the library again, so the texts come from the file, not from memory.
        auto db = library::openDatabase();
        QStringList texts;
        for (const auto& record : db->object<library::Asset>(id)->rawAdjustments.objects()) {
            texts << record->adjustments();
        }
        return texts;
    }
};

} // namespace

TEST(RawRecordTest, TwoAdjustmentsAreWrittenInOrderWithTheirTenMembersInTheirOrder) {
    RAWAdjustmentsController controller;
    controller.adjustments = {numberAdjustment("a", 0.5), switchAdjustment("b", true)};
    const QString text = encodeAdjustments(controller.structAdjustments());

    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    ASSERT_TRUE(document.isArray()) << text.toStdString();
    const QJsonArray array = document.array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].toObject().value("setValue").toDouble(), 0.5);
    EXPECT_EQ(array[0].toObject().value("id").toString(), "a");
    EXPECT_EQ(array[1].toObject().value("boolValue").toBool(), true);
    EXPECT_EQ(array[1].toObject().value("id").toString(), "b");

    // Member names in the record's order, as written (not sorted by name).
    QStringList names;
    // Only a quoted word followed by the pretty-printer's key separator " : " matches, so member
    // names are collected and string values are not.
    const QRegularExpression member(QStringLiteral("\"(\\w+)\" : "));
    for (auto it = member.globalMatch(text); it.hasNext();) {
        names << it.next().captured(1);
    }
    const QStringList one = {"id",       "key",          "name",          "type",     "minValue",
                             "maxValue", "defaultValue", "originalValue", "setValue", "boolValue"};
    // Two records, each listing the same ten members in the same fixed order.
    EXPECT_EQ(names, one + one);
    EXPECT_TRUE(text.contains('\n')); // pretty-printed
}

TEST(RawRecordTest, RecordsReadBackAsTheSameAdjustments) {
    // The strings contain quotes, a backslash, non-ASCII letters, a tab and a newline, and the
    // numbers run from -1e300 down to the smallest subnormal, 5e-324, and 0.30000000000000004; all
    // of them must read back exactly.
    const QList<StructAdjustment> adjustments = {
        {"id \"1\"", "inputEV", "Exposure\\EV", "CIAttributeTypeScalar", -2.5, 2.5, 0, 0.1,
         0.30000000000000004, false},
        {"ü/ß\t", "inputBoost", "Boost\n", "CIAttributeTypeInteger", -1e300, 5e-324, -0.0, 1e21,
         123456789.125, true},
        {"", "", "", "CIAttributeTypeBool", 0, 1, 0, 0, 0, true},
    };
    const QString text = encodeAdjustments(adjustments);
    const auto decoded = decodeAdjustments(text);
    ASSERT_TRUE(decoded) << text.toStdString();
    EXPECT_EQ(*decoded, adjustments);

    // An empty list reads back as an empty list.
    EXPECT_EQ(decodeAdjustments(encodeAdjustments({})), QList<StructAdjustment>());
}

TEST_F(RawAdjustmentsTest, AValueThatIsNotAFiniteNumberGivesTheEmptyTextAndALogLine) {
    // NaN and both infinities have no JSON form, so encoding gives the empty text and one
    // default-level log line.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        clearRecords();
        StructAdjustment adjustment{"a", "k", "n", "CIAttributeTypeScalar", 0, 1, 0, 0, bad, false};
        EXPECT_EQ(encodeAdjustments({adjustment}), "");
        const QStringList lines = messages("", Level::Default);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("Error encoding adjustments: ")) << lines[0].toStdString();
        // The log line must not show the value as null.
        EXPECT_FALSE(lines[0].contains("null"));
    }
}

TEST_F(RawAdjustmentsTest, RecordsThatCannotBeReadAreRefusedWithALogLine) {
    const QString complete =
        encodeAdjustments({StructAdjustment{"a", "k", "n", "t", 0, 1, 0, 0, 0.5, true}});
    // Each text fails in its own way: empty, not JSON, an object instead of an array, numbers
    // instead of records, a switch value given as a number, a missing member, a null member, and a
    // text cut in half.
    const QString cases[] = {
        "",
        "not json",
        "{\"id\": \"a\"}",
        "[1, 2]",
        QString(complete).replace("\"boolValue\" : true", "\"boolValue\" : 1"),
        QString(complete).replace("\"setValue\" : 0.5,", ""),
        QString(complete).replace("\"setValue\" : 0.5", "\"setValue\" : null"),
        complete.left(complete.size() / 2),
    };
    for (const QString& text : cases) {
        clearRecords();
        EXPECT_FALSE(decodeAdjustments(text)) << text.toStdString();
        const QStringList errors = messages("", Level::Error);
        ASSERT_EQ(errors.size(), 1) << text.toStdString();
        EXPECT_TRUE(errors[0].startsWith("Error decoding adjustments: "));
    }
    // The unchanged record still decodes, so each failure above comes from its edit.
    EXPECT_TRUE(decodeAdjustments(complete));
}

TEST_F(RawAdjustmentsTest, OnlyNumberIntegerAndSwitchAdjustmentsAreEditable) {
    RAWAdjustmentsController controller;
    // Only the exact types Scalar, Integer and Bool are kept; case counts, so the lower-case type
    // is left out, and the kept ones stay in list order.
    controller.adjustments = {numberAdjustment("angle", 0.1, "CIAttributeTypeAngle"),
                              numberAdjustment("scalar", 0.2),
                              numberAdjustment("colour", 0.3, "CIAttributeTypeColor"),
                              numberAdjustment("integer", 4, "CIAttributeTypeInteger"),
                              numberAdjustment("lower", 0.5, "ciattributetypescalar"),
                              switchAdjustment("switch", true)};
    QStringList ids;
    for (const StructAdjustment& a : controller.structAdjustments()) {
        ids << a.id;
    }
    EXPECT_EQ(ids, (QStringList{"scalar", "integer", "switch"}));
    EXPECT_EQ(controller.editableAdjustments().size(), 3);
}

TEST_F(RawAdjustmentsTest, TheChangeRuleFollowsIntoTheModelFlipsValueAndSavesAtTheEnd) {
    const library::ObjectId asset = storeAsset();
    auto model = modelShowing(asset);
    RAWAdjustmentsController& controller = *model->rawAdjustmentsController;
    int adjustingWrites = 0;
    model->isAdjusting.observe(model.get(), [&] { ++adjustingWrites; });

    // Starting a change sets value to false and marks the model as raw-changing and adjusting;
    // nothing is saved yet.
    controller.isChanging = true;
    EXPECT_FALSE(controller.value());
    EXPECT_TRUE(model->isRawAdjustmentChanging);
    EXPECT_TRUE(model->isAdjusting());
    EXPECT_TRUE(recordTexts(asset).isEmpty());

    // Ending the change flips value to true, clears adjusting and saves one record.
    controller.isChanging = false;
    EXPECT_TRUE(controller.value());
    EXPECT_FALSE(model->isAdjusting());
    EXPECT_EQ(recordTexts(asset).size(), 1);

    controller.isChanging = false; // already false: flips, does not save
    EXPECT_FALSE(controller.value());
    EXPECT_EQ(recordTexts(asset).size(), 1);
    // Each of the three writes of isChanging wrote isAdjusting again, even when its value did not
    // change.
    EXPECT_EQ(adjustingWrites, 3);

    // While a standard adjustment is changing, ending a raw change leaves the model adjusting.
    model->isStdAdjustmentChanging = true;
    controller.isChanging = false;
    EXPECT_TRUE(model->isAdjusting());
}

TEST_F(RawAdjustmentsTest, EveryValueWriteFlipsTheDelegateEvenWhenEqual) {
    auto controller = std::make_shared<RAWAdjustmentsController>();
    auto adjustment = std::make_shared<RAWAdjustmentObj>("a", "k", "n", "CIAttributeTypeScalar", 0,
                                                         1, 0, 0, 0.5, false, controller);
    // Every write of either value flips the controller's value, even when the written value is the
    // one already there.
    adjustment->setValue = 0.5;
    EXPECT_TRUE(controller->value());
    adjustment->setValue = 0.5;
    EXPECT_FALSE(controller->value());
    adjustment->boolValue = true;
    EXPECT_TRUE(controller->value());

    // Once the controller is freed, writes still store their values and signal nothing.
    controller.reset(); // a delegate that is gone is not signalled
    adjustment->setValue = 0.7;
    EXPECT_EQ(adjustment->setValue(), 0.7);
}

TEST_F(RawAdjustmentsTest, ASaveStoresTheCurrentValuesAndMarksTheImage) {
    const library::ObjectId asset = storeAsset();
    auto model = modelShowing(asset);
    RAWAdjustmentsController& controller = *model->rawAdjustmentsController;
    // With no adjustments, the save stores an empty JSON array and marks the image as adjusted.
    change(controller); // an empty list: an empty array
    auto texts = recordTexts(asset);
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(decodeAdjustments(texts[0]), QList<StructAdjustment>());
    EXPECT_TRUE(QJsonDocument::fromJson(texts[0].toUtf8()).isArray());
    EXPECT_TRUE(model->imageObj->hasAdjustments());

    auto exposure = numberAdjustment("exposure", 0.0);
    controller.adjustments = {exposure, switchAdjustment("denoise", false)};
    exposure->setValue = 0.75;
    change(controller);
    texts = recordTexts(asset);
    ASSERT_EQ(texts.size(), 2);
    const auto stored = decodeAdjustments(texts[1]);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2);
    EXPECT_EQ((*stored)[0].setValue, 0.75);
    // The original value set at construction stays 0.25 while the set value moves to 0.75.
    EXPECT_EQ((*stored)[0].originalValue, 0.25);

    // A value that cannot be encoded is stored as an empty text; the earlier
    // records stay as they were.
    exposure->setValue = std::nan("");
    change(controller);
    const QStringList after = recordTexts(asset);
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[2], "");
    EXPECT_EQ(after.mid(0, 2), texts);
    EXPECT_EQ(messages("", Level::Default).filter("Error encoding adjustments: ").size(), 1);
}

TEST_F(RawAdjustmentsTest, HistoryIsKeptAt100AcrossReopening) {
    // One asset starts with 99 records and the other with 100.
    const library::ObjectId grows = storeAssetWithHistory(99);
    const library::ObjectId full = storeAssetWithHistory(100, true);
    auto model = modelShowing(grows);
    change(*model->rawAdjustmentsController);
    // A save under the limit just adds its record.
    EXPECT_EQ(rawAdjustmentSeconds(grows).size(), 100u);

    // Pointing the image at the other asset sends the next saves to that asset.
    model->imageObj->assetId = full;
    for (int save = 0; save < 2; ++save) {
        change(*model->rawAdjustmentsController);
    }
    const std::vector<qint64> seconds = rawAdjustmentSeconds(full);
    ASSERT_EQ(seconds.size(), 100u);
    // After two saves on the full asset, the records with seconds 0 and 1 are gone and one with
    // seconds 2 is left.
    EXPECT_EQ(std::count_if(seconds.begin(), seconds.end(), [](qint64 s) { return s < 2; }), 0);
    EXPECT_EQ(std::count(seconds.begin(), seconds.end(), 2), 1);
    // 100 records per asset and 200 in the whole file show that dropped records are deleted from
    // the file, not only removed from the list.
    EXPECT_EQ(library::openDatabase()->objects<library::RawAdjustment>().size(), 200u);
}

TEST_F(RawAdjustmentsTest, FailedSavesLogTheirFailureAndAFailedWriteBeeps) {
    // A controller with no model behind it has nowhere to save, and logs the failure.
    RAWAdjustmentsController orphan;
    change(orphan);
    EXPECT_EQ(messages("", Level::Error), QStringList{"Error saving raw adjustment"});

    const library::ObjectId asset = storeAssetWithHistory(3);
    auto model = modelShowing(asset);
    // With the write lock held elsewhere, the save logs an error and beeps once; the image stays
    // marked as adjusted and the stored history, seconds 0, 1 and 2, is unchanged.
    holdWriteLock();
    clearRecords();
    change(*model->rawAdjustmentsController);
    releaseWriteLock();
    EXPECT_EQ(messages("", Level::Error), QStringList{"Error saving raw adjustment"});
    EXPECT_EQ(beeps(), 1);
    EXPECT_TRUE(model->imageObj->hasAdjustments());
    EXPECT_EQ(rawAdjustmentSeconds(asset), (std::vector<qint64>{0, 1, 2}));
}
