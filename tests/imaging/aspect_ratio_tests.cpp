/*
 * Tests AspectRatio and how ImageProvider keeps its crop aspect ratio in the user defaults under
 * one key. The ratio helper builds stored dictionaries in which an invalid argument means that key
 * is missing. The restore cases seed the store, construct a provider, and check both the restored
 * ratio and the normalised map written back. Further tests check that observers run before the
 * store is written, that clearing the ratio removes the key, and the static dictionary readers on
 * their own.
 */
#include "imaging/AspectRatio.h"
#include "imaging/ImageProvider.h"
#include "imaging/PrivateDefaults.h"

#include <optional>
#include <vector>

using imaging::AspectRatio;
using imaging::ImageProvider;
using imaging::standardAspectRatios;

namespace {

const QString key = QStringLiteral("customAspectRatio");

// An invalid argument leaves its key out: ratio("custom", "5 : 4", 4.0, QVariant()) gives a map
// with no "width".
QVariantMap ratio(QVariant type, QVariant label, QVariant height, QVariant width) {
    QVariantMap map;
    const std::pair<const char*, QVariant> entries[] = {
        {"type", type}, {"label", label}, {"height", height}, {"width", width}};
    for (const auto& [name, value] : entries) {
        if (value.isValid()) {
            map.insert(QString::fromLatin1(name), value);
        }
    }
    return map;
}

struct RestoreCase {
    const char* name;
    QVariant stored; // invalid: nothing stored
    AspectRatio expected;
};

// Each test gets its own private defaults file; within the restore loop, cases share one store and
// each overwrites the key.
class AspectRatioRestore : public PrivateDefaultsTest {};

} // namespace

TEST(AspectRatio, TheSixBuiltInRatios) {
    const QList<AspectRatio>& ratios = standardAspectRatios();
    // Arguments run type, label, height, width, so 16 : 9 has height 9 and width 16.
    const QList<AspectRatio> expected{{"standard", "16 : 9", 9, 16}, {"standard", "4 : 3", 3, 4},
                                      {"standard", "1 : 1", 1, 1},   {"standard", "9 : 16", 16, 9},
                                      {"standard", "3 : 4", 4, 3},   {"custom", "Custom", 1, 1}};
    EXPECT_EQ(ratios, expected);
    // Every call returns the same list object.
    EXPECT_EQ(&ratios, &standardAspectRatios());
    EXPECT_EQ(
        ratios[3].asDictionary(),
        (QVariantMap{{"type", "standard"}, {"label", "9 : 16"}, {"height", 16.0}, {"width", 9.0}}));
}

TEST_F(AspectRatioRestore, TheStoredRatioIsReadAndWrittenBackNormalised) {
    const AspectRatio sixteenByNine = standardAspectRatios()[0];
    // A custom ratio survives only when both sides are numbers; a standard one ignores the stored
    // sides and looks its label up among the built-ins; any other type also goes by label, with a
    // case-sensitive type check; every other shape falls back to 16 : 9.
    const std::vector<RestoreCase> cases{
        {"nothing stored", QVariant(), sixteenByNine},
        {"custom survives", ratio("custom", "5 : 4", 4.0, 5.0), {"custom", "5 : 4", 4, 5}},
        {"custom with integer sides",
         ratio("custom", "7 : 2", qint64(2), qint64(7)),
         {"custom", "7 : 2", 2, 7}},
        {"custom without width", ratio("custom", "5 : 4", 4.0, QVariant()), sixteenByNine},
        {"custom with a text width", ratio("custom", "5 : 4", 4.0, "5"), sixteenByNine},
        {"custom with a Boolean height", ratio("custom", "5 : 4", true, 5.0), sixteenByNine},
        {"standard takes the built-in's sides", ratio("standard", "3 : 4", 100.0, 7.0),
         standardAspectRatios()[4]},
        {"standard labelled Custom", ratio("standard", "Custom", 3.0, 2.0),
         standardAspectRatios()[5]},
        {"any other type looks the label up", ratio("square", "1 : 1", QVariant(), QVariant()),
         standardAspectRatios()[2]},
        {"capital Custom is not custom", ratio("Custom", "4 : 3", 9.0, 9.0),
         standardAspectRatios()[1]},
        {"unknown label", ratio("standard", "2 : 1", 1.0, 2.0), sixteenByNine},
        {"missing label", ratio("custom", QVariant(), 4.0, 5.0), sixteenByNine},
        {"type is a number", ratio(qint64(1), "4 : 3", 3.0, 4.0), sixteenByNine},
        {"not a dictionary", QVariant(QStringLiteral("4 : 3")), sixteenByNine},
        {"an array", QVariantList{"custom", "5 : 4", 4.0, 5.0}, sixteenByNine},
    };
    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setValue(key, c.stored);
        // A new provider per case, because the stored key is read when the provider is
        // constructed.
        ImageProvider provider;
        ASSERT_TRUE(provider.cropAspectRatio().has_value());
        EXPECT_EQ(*provider.cropAspectRatio(), c.expected);
        // Written straight back, in its normalised form, with double sides.
        const QVariant written = defaults().objectForKey(key);
        EXPECT_EQ(written.typeId(), QMetaType::QVariantMap);
        EXPECT_EQ(written.toMap(), c.expected.asDictionary());
        // Integer sides such as 2 and 7 are written back as 2.0 and 7.0.
        EXPECT_EQ(written.toMap().value("height").typeId(), QMetaType::Double);
    }
}

TEST_F(AspectRatioRestore, EveryAssignmentIsStoredAndNoneRemovesTheKey) {
    ImageProvider provider;
    int heard = 0;
    provider.cropAspectRatio.observe(&provider, [&] {
        ++heard;
        // Observers hear the change before the store is written.
        EXPECT_NE(defaults().objectForKey(key).toMap(), provider.cropAspectRatio()->asDictionary());
    });
    provider.cropAspectRatio = AspectRatio("custom", "5 : 4", 4, 5);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(
        defaults().objectForKey(key).toMap(),
        (QVariantMap{{"type", "custom"}, {"label", "5 : 4"}, {"height", 4.0}, {"width", 5.0}}));
    // Clearing the ratio removes the key instead of storing an empty value.
    provider.cropAspectRatio = std::nullopt;
    EXPECT_FALSE(defaults().contains(key));
}

TEST(AspectRatio, DictionaryReadersOnTheirOwn) {
    // An empty map, or a custom map without a label, yields no ratio at all.
    EXPECT_FALSE(ImageProvider::aspectRatioFromDictionary({}).has_value());
    EXPECT_FALSE(ImageProvider::aspectRatioFromDictionary(ratio("custom", QVariant(), 1.0, 1.0)));
    // The custom reader ignores the type and always builds a custom ratio; a text side makes it
    // return 16 : 9 instead of nothing.
    EXPECT_EQ(ImageProvider::customAspectRatioFromDictionary(ratio("any", "2 : 3", 3.0, 2.0)),
              AspectRatio("custom", "2 : 3", 3, 2));
    EXPECT_EQ(ImageProvider::customAspectRatioFromDictionary(ratio("any", "2 : 3", "3", 2.0)),
              standardAspectRatios()[0]);
}
