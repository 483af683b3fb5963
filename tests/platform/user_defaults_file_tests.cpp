// The store's files: read and written by Qt's own classes so that what is
// stored reads back the same, and the earlier tagged form still reads.
#include "platform/UserDefaultsFile.h"
#include "user_defaults_fuzz.h"

#include <QCborStreamWriter>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace file = platform::defaults_file;
using file::Format;

namespace {

// The entry the store would make of a value.
std::optional<file::Entry> entryFor(Format format, const QString& key, const QVariant& value,
                                    QString* why) {
    // The value is first brought to a StoredValue, and then that is made into an entry for the
    // format. If either step gives nothing, the result is nullopt. `why` is handed to both steps
    // so that a caller can print the reason.
    const std::optional<file::StoredValue> stored = file::storedValueOf(value, why);
    return stored ? file::entryOf(format, key, *stored, why) : std::nullopt;
}

// The entries the store would make of the values.
file::Entries entriesOf(Format format, const QVariantMap& values) {
    // A value that cannot become an entry fails the running test and prints its key and reason. It
    // is then left out instead of stopping, so the values after it are still checked and written.
    file::Entries entries;
    for (auto it = values.begin(); it != values.end(); ++it) {
        QString why;
        const std::optional<file::Entry> entry = entryFor(format, it.key(), it.value(), &why);
        EXPECT_TRUE(entry) << it.key().toStdString() << ": " << why.toStdString();
        if (entry) {
            entries.insert(it.key(), *entry);
        }
    }
    return entries;
}

// Each entry's stored value is decoded back to a QVariant under the same key. This gives a map
// that can be compared with the one the entries were made from.
QVariantMap valuesOf(const file::Entries& entries) {
    QVariantMap values;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        values.insert(it.key(), it->value.decoded());
    }
    return values;
}

// The bytes come from the whole path a caller takes (conversion, entry, then write). Tests that
// compare bytes therefore see exactly what the store would put in a file.
QByteArray bytesOf(Format format, const QVariantMap& values) {
    return file::write(format, entriesOf(format, values));
}

// Exact comparison: types too, doubles by bits (NaN equals NaN).
::testing::AssertionResult same(const QVariant& a, const QVariant& b) {
    // Type ids are compared first, so an integer and a double of the same number stay apart. The
    // tests that check integers against reals depend on this.
    if (a.typeId() != b.typeId()) {
        return ::testing::AssertionFailure()
               << a.typeName() << " is not " << b.typeName() << " (" << a.toString().toStdString()
               << ", " << b.toString().toStdString() << ")";
    }
    switch (a.typeId()) {
    // Plain == would fail NaN against NaN and pass 0.0 against -0.0. So NaNs match any NaN, and
    // equal numbers must also share their sign bit. For example, 0.0 against -0.0 is equal under
    // == but fails here.
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        if ((std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y))) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << x << " is not " << y;
    }
    // Lists are compared element by element with the same rules. On a mismatch the failure message
    // gains the index, so a nested failure reads outward, such as "... at [2] at b".
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size()) {
            return ::testing::AssertionFailure() << "list sizes " << x.size() << ", " << y.size();
        }
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (auto r = same(x[i], y[i]); !r) {
                return r << " at [" << i << "]";
            }
        }
        return ::testing::AssertionSuccess();
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        // QVariantMap keys come out sorted, so equal key lists mean the same set of names. The
        // values are then compared under each name.
        if (x.keys() != y.keys()) {
            return ::testing::AssertionFailure() << "keys differ";
        }
        for (auto it = x.begin(); it != x.end(); ++it) {
            if (auto r = same(it.value(), y.value(it.key())); !r) {
                return r << " at " << it.key().toStdString();
            }
        }
        return ::testing::AssertionSuccess();
    }
    // Every other type (bool, qint64, QString, QByteArray, QDateTime) goes through QVariant's own
    // equality.
    default:
        if (a == b) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << a.toString().toStdString() << " is not " << b.toString().toStdString();
    }
}

// A random value of the store's types, `depth` levels of containers deep.
QVariant randomValue(QRandomGenerator& random, int depth) {
    // Texts are built from a fixed set of pieces, and about one character in thirteen is outside
    // the BMP, which is two UTF-16 units. A quarter of the texts start from a null QString, so
    // with n of zero a null string is itself tried.
    const auto text = [&random] {
        static const char16_t pieces[] = {u'a', u'"', u'\\',  u'\n',  u'\t', 0x01,
                                          0x7f, 0xe9, 0x20ac, 0xfeff, u'@',  u'/'};
        QString s = random.bounded(4) == 0 ? QString() : QStringLiteral("x");
        const int n = random.bounded(8);
        for (int i = 0; i < n; ++i) {
            s += random.bounded(13) == 0 ? QStringLiteral("\U0001F600")
                                         : QString(QChar(pieces[random.bounded(12)]));
        }
        while (s.startsWith(QChar(0xfeff))) {
            s.remove(0, 1); // refused at the start (see the store's tests)
        }
        return s;
    };
    // With depth above zero, cases 8 and 9 (list and dictionary) can be drawn; at zero, bounded(8)
    // gives only plain values. Recursion therefore ends, and randomValue(random, 4) nests at most
    // four containers.
    switch (random.bounded(depth > 0 ? 10 : 8)) {
    case 0:
        return random.bounded(2) == 1;
    case 1:
        // The signed right shift by 0 to 63 bits keeps the sign and spreads magnitudes from the
        // full 64-bit range down to 0 or -1.
        return QVariant(qint64(random.generate64()) >> random.bounded(64));
    case 2: {
        // These doubles are the edge cases: both zeros, a subnormal, both infinities, NaN, the
        // largest value and the smallest denormal.
        const double special[] = {0.0,
                                  -0.0,
                                  0.1,
                                  1e300,
                                  -2.5e-310,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min()};
        // Half of the doubles come from the table above. The other half are uniform in -5e5 to 5e5
        // and are almost always fractional.
        return random.bounded(2) == 0 ? QVariant(special[random.bounded(int(std::size(special)))])
                                      : QVariant(random.generateDouble() * 1e6 - 5e5);
    }
    case 3:
    case 4:
        return text();
    case 5: {
        QByteArray bytes;
        // From zero to five random bytes are made, so empty byte arrays are tried too.
        for (int i = random.bounded(6); i > 0; --i) {
            bytes += char(random.bounded(256));
        }
        return bytes;
    }
    case 6:
        // The date is whole seconds up to 2e9 since the epoch plus 250 ms, in UTC, so a
        // millisecond part must survive. For example, a draw of 1 gives 1250 ms.
        return QDateTime::fromMSecsSinceEpoch(qint64(random.bounded(2000000000)) * 1000 + 250,
                                              Qt::UTC);
    case 7:
        // Shifting the unsigned 64-bit value right by 12 leaves at most 52 bits, so the double is
        // whole and exact. Whole doubles are the ones the text form has to tag to keep them real.
        return QVariant(double(qint64(random.generate64() >> 12))); // a whole double
    case 8: {
        QVariantList list;
        for (int i = random.bounded(5); i > 0; --i) {
            list.append(randomValue(random, depth - 1));
        }
        return list;
    }
    default: {
        // One key in three is "@int", so dictionaries whose names look like tags must be written
        // so they are not read back as tagged values.
        QVariantMap map;
        for (int i = random.bounded(5); i > 0; --i) {
            // Names that look like tags too.
            map.insert(random.bounded(3) == 0 ? QStringLiteral("@int") : text(),
                       randomValue(random, depth - 1));
        }
        return map;
    }
    }
}

} // namespace

// Each bad case must cost exactly its own entry and leave the rest of the document readable.
TEST(UserDefaultsFile, EntriesThatCannotBeReadAreLeftOutAndCounted) {
    struct Case {
        const char* text;
        QVariant value; // invalid: the entry cannot be read
    };
    // The value 9007199254740993 is 2^53 + 1, which no double holds. The cases with it pass only
    // if integers are read as integers and not through a double.
    const std::vector<Case> cases = {
        // The earlier form: integers tagged, plain numbers doubles.
        {R"({"@int": 5})", QVariant(qint64(5))},
        {R"({"@int": "-9223372036854775808"})", QVariant(std::numeric_limits<qint64>::min())},
        {R"({"@int": "9007199254740993"})", QVariant(qint64(9007199254740993))},
        {R"({"@int": 5.5})", QVariant()},
        {R"({"@int": 1e300})", QVariant()},
        {R"({"@int": "x"})", QVariant()},
        {R"({"@int": true})", QVariant()},
        {R"({"@int": {"@int": 5}})", QVariant()},
        {R"(2.5)", QVariant(2.5)},
        {R"(1e300)", QVariant(1e300)},
        {R"({"@real": 2.5})", QVariant(2.5)},
        {R"({"@real": "-inf"})", QVariant(-std::numeric_limits<double>::infinity())},
        {R"({"@real": "5"})", QVariant(5.0)},
        {R"({"@real": "-0"})", QVariant(-0.0)},
        {R"({"@real": "five"})", QVariant()},
        {R"({"@data": "AAH/"})", QVariant(QByteArray("\0\x01\xff", 3))},
        {R"({"@data": "**"})", QVariant()},
        {R"({"@data": 1})", QVariant()},
        {R"({"@date": "2024-05-17T13:45:12.250Z"})",
         QVariant(QDateTime(QDate(2024, 5, 17), QTime(13, 45, 12, 250), Qt::UTC))},
        {R"({"@date": "yesterday"})", QVariant()},
        {R"({"@dict": {"@int": 5}})", QVariant(QVariantMap{{"@int", qint64(5)}})},
        {R"({"@dict": {"@dict": {"@dict": {}}}})", QVariant(QVariantMap{{"@dict", QVariantMap{}}})},
        {R"({"@dict": [1]})", QVariant()},
        {R"({"@other": 1})", QVariant()},
        {R"({"@int": 5, "b": 1})", QVariant(QVariantMap{{"@int", qint64(5)}, {"b", qint64(1)}})},
        {R"({"b": {"@int": 5}})", QVariant(QVariantMap{{"b", qint64(5)}})},
        // Plain JSON: a number without a fraction is an integer.
        {R"([1, {"@int": 2}, "3", 9007199254740993])",
         QVariant(QVariantList{qint64(1), qint64(2), "3", qint64(9007199254740993)})},
        {R"(null)", QVariant()},
        {R"([1, null])", QVariant()},
        {R"({"a": {"b": null}})", QVariant()},
    };
    // Each case is the value of "k", followed by an "ok" entry, so a damaged "k" is seen not to
    // take the next entry with it.
    for (const Case& c : cases) {
        const QByteArray text = QByteArray("{\"k\": ") + c.text + ", \"ok\": true}";
        const file::Document document = file::read(Format::text, text);
        ASSERT_TRUE(document.parsed) << c.text;
        // An invalid expected value means the case must count exactly one damaged entry; a valid
        // one means none.
        EXPECT_EQ(document.damagedEntries, c.value.isValid() ? 0 : 1) << c.text;
        // The "ok" entry must decode to true in every case, whether or not "k" could be read.
        EXPECT_TRUE(same(document.entries.value("ok").value.decoded(), QVariant(true)));
        if (c.value.isValid()) {
            ASSERT_TRUE(document.entries.contains("k")) << c.text;
            EXPECT_TRUE(same(document.entries["k"].value.decoded(), c.value)) << c.text;
        } else {
            EXPECT_FALSE(document.entries.contains("k")) << c.text;
        }
    }
    // An empty key cannot be stored.
    EXPECT_EQ(file::read(Format::text, R"({"": 1})").damagedEntries, 1);
    // A top-level array is not a document, so nothing is parsed, unlike a bad entry, which is only
    // counted.
    EXPECT_FALSE(file::read(Format::text, "[1]").parsed);
    // The text "{}" does not parse as a binary file.
    EXPECT_FALSE(file::read(Format::binary, "{}").parsed);
}

// The fixed seed makes each run draw the same 300 documents, so a failure can be repeated.
TEST(UserDefaultsFile, WhatIsWrittenReadsBackTheSame) {
    QRandomGenerator random(17);
    for (int round = 0; round < 300; ++round) {
        QVariantMap values;
        // Since i runs from the drawn bound down to zero, each document has one to six keys. The
        // keys hold a non-ASCII letter and a quote so that key escaping is tried too.
        for (int i = random.bounded(6); i >= 0; --i) {
            values.insert(QStringLiteral("key %1 \u00e9\"").arg(i), randomValue(random, 4));
        }
        for (const Format format : {Format::text, Format::binary}) {
            // Both formats are checked on the same values, each from its own freshly written
            // bytes.
            const QByteArray bytes = bytesOf(format, values);
            if (format == Format::text) {
                // Valid JSON for any reader.
                QJsonParseError error{};
                // The parse result is thrown away; only the error code matters, to show that the
                // text form is JSON any reader accepts.
                QJsonDocument::fromJson(bytes, &error);
                ASSERT_EQ(error.error, QJsonParseError::NoError) << bytes.toStdString();
            }
            file::Document document = file::read(format, bytes);
            ASSERT_TRUE(document.parsed) << bytes.toStdString();
            // On failure the message shows the written bytes next to the values as Qt's JSON, so
            // the lost entry can be found.
            ASSERT_EQ(document.damagedEntries, 0)
                << bytes.toStdString()
                << QJsonDocument(QJsonObject::fromVariantMap(values)).toJson().toStdString();
            // The values are compared as one map, so names, types, NaNs and zero signs must all
            // come back as they went in.
            EXPECT_TRUE(same(QVariant(valuesOf(document.entries)), QVariant(values)))
                << bytes.toStdString();
            // Written again from what was read: the same bytes.
            EXPECT_EQ(file::write(format, document.entries), bytes);
        }
    }
}

// Only values that plain JSON would change are tagged. Whole doubles, -0 and NaN get "@real" with
// a text, and a dictionary with a tag-like name is wrapped in "@dict". Integers, fractions, texts,
// booleans, lists and ordinary dictionaries stay plain.
TEST(UserDefaultsFile, TheTextIsPlainJsonWithTagsOnlyWhereATypeWouldBeLost) {
    const QVariantMap values{
        {"int", qint64(10)},
        {"big", qint64(9007199254740993)},
        {"fraction", 0.5},
        {"whole", 1.0},
        {"negativeZero", -0.0},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"text", "16 : 9"},
        {"flag", true},
        {"list", QVariantList{qint64(1), 2.5}},
        {"ratio", QVariantMap{{"height", 9.5}}},
        {"lookalike", QVariantMap{{"@int", qint64(1)}}},
    };
    // Comparing QJsonObjects ignores key order and whitespace, so only the structure and the
    // values are pinned down.
    const QJsonObject root = QJsonDocument::fromJson(bytesOf(Format::text, values)).object();
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "int": 10, "big": 9007199254740993, "fraction": 0.5,
        "whole": {"@real": "1"}, "negativeZero": {"@real": "-0"}, "nan": {"@real": "nan"},
        "text": "16 : 9", "flag": true, "list": [1, 2.5], "ratio": {"height": 9.5},
        "lookalike": {"@dict": {"@int": 1}}})")
                                     .object();
    // The compact JSON of what was written is printed on a mismatch.
    EXPECT_EQ(root, expected) << QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

// A binary file's dictionary is visited member by member, and members put
// into another value are written as they were read.
TEST(UserDefaultsFile, BinaryDictionariesAreVisitedAndWrittenBackAsRead) {
    // Program Pn gets n % 4 step dictionaries, so P0, P4 and the others like them hold empty
    // lists.
    QVariantMap programs;
    for (int p = 0; p < 50; ++p) {
        QVariantList steps;
        for (int s = 0; s < p % 4; ++s) {
            steps.append(QVariantMap{{"id", qint64(s + 1)}, {"delay", 1.0}});
        }
        programs.insert(QStringLiteral("P%1").arg(p), steps);
    }
    // "Broken" mixes an integer with a dictionary in one list, and "Number" is no list at all.
    // Neither should count as an array of dictionaries.
    programs.insert("Broken", QVariantList{qint64(1), QVariantMap{}});
    programs.insert("Number", qint64(42));
    const QByteArray whole = bytesOf(Format::binary, {{"Programs", programs}});
    file::Document document = file::read(Format::binary, whole);
    ASSERT_TRUE(document.parsed);
    EXPECT_EQ(document.damagedEntries, 0);
    const file::StoredValue stored = document.entries.value("Programs").value;
    // The programs value itself is a dictionary, not a list, so only the first of these two checks
    // holds.
    EXPECT_TRUE(stored.isDictionary());
    EXPECT_FALSE(stored.isArrayOfDictionaries());

    QVariantMap again;
    QStringList visited;
    // Every member is passed with its name, and the visited names are later checked against the
    // sorted key list.
    EXPECT_TRUE(stored.visitDictionary([&](const QString& name, const file::StoredValue& value) {
        visited.append(name);
        // Only the P programs are expected to be arrays of dictionaries, and that includes those
        // whose lists are empty.
        EXPECT_EQ(value.isArrayOfDictionaries(), name.startsWith('P')) << name.toStdString();
        EXPECT_TRUE(same(value.decoded(), programs.value(name))) << name.toStdString();
        // Each member is put back as the StoredValue it was read as, not as its decoded form.
        // Writing these must give the very same bytes as the first write.
        again.insert(name, QVariant::fromValue(value));
    }));
    EXPECT_EQ(visited, programs.keys());
    EXPECT_EQ(bytesOf(Format::binary, {{"Programs", again}}), whole);
    // A value that is not a dictionary makes visitDictionary return false, here with an empty
    // callback.
    EXPECT_FALSE(file::StoredValue(QCborValue(1)).visitDictionary({}));
    // A file cut short is read up to where it ends.
    document = file::read(Format::binary, whole.left(whole.size() - 1));
    EXPECT_TRUE(document.parsed);
    EXPECT_GE(document.damagedEntries, 1);
    // With the first byte dropped, the reader no longer finds a document, so nothing is parsed.
    EXPECT_FALSE(file::read(Format::binary, whole.mid(1)).parsed);
}

// Values of other integer and real types, text lists and hashes are brought
// to the store's own types, inside lists and dictionaries too, and read back
// so from both files; values in the store's types are kept as they are.
TEST(UserDefaultsFile, OtherTypesAreStoredInTheStoresOwnTypesAtAnyDepth) {
    // `given` is what a caller stores, and `stored` is the value in the store's types that must
    // come out.
    struct Case {
        const char* name;
        QVariant given;
        QVariant stored;
    };
    const QVariantMap inner{{"a", qint64(1)}};
    // Hashes come out as maps, so their keys end up sorted. The floats used are 0.5 and 0.25,
    // which a float holds exactly, so the bitwise double comparison can pass.
    const std::vector<Case> cases = {
        {"int", 7, qint64(7)},
        {"unsigned", 7u, qint64(7)},
        {"float", 0.5f, 0.5},
        {"text list", QStringList{"a", "b"}, QVariantList{"a", "b"}},
        {"hash", QVariantHash{{"b", 2}, {"a", 1}}, QVariantMap{{"a", qint64(1)}, {"b", qint64(2)}}},
        {"int in a list", QVariantList{true, 7}, QVariantList{true, qint64(7)}},
        {"int in a dictionary", QVariantMap{{"a", 1}, {"z", "t"}},
         QVariantMap{{"a", qint64(1)}, {"z", "t"}}},
        {"float deep inside", QVariantMap{{"l", QVariantList{inner, QVariantMap{{"f", 0.25f}}}}},
         QVariantMap{{"l", QVariantList{inner, QVariantMap{{"f", 0.25}}}}}},
        {"text list inside", QVariantList{QStringList{"x"}}, QVariantList{QVariantList{"x"}}},
        {"the store's types", QVariantMap{{"l", QVariantList{inner, 2.5, "t"}}},
         QVariantMap{{"l", QVariantList{inner, 2.5, "t"}}}},
    };
    // Each case is checked twice per format: once straight from its entry, and once after the
    // whole write and read.
    for (const Case& c : cases) {
        for (const Format format : {Format::text, Format::binary}) {
            QString why;
            const std::optional<file::Entry> entry = entryFor(format, "k", c.given, &why);
            ASSERT_TRUE(entry) << c.name << ": " << why.toStdString();
            EXPECT_TRUE(same(entry->value.decoded(), c.stored)) << c.name;
            const file::Document document = file::read(format, bytesOf(format, {{"k", c.given}}));
            EXPECT_TRUE(same(document.entries.value("k").value.decoded(), c.stored)) << c.name;
        }
    }
}

// Integers of C's other types are stored as integers (Qt's own conversion
// would make texts of them), in both files; one beyond 2^63 is refused.
TEST(UserDefaultsFile, IntegersOfEveryTypeAreStoredAsIntegers) {
    // The char 'a' is expected as 97, its ASCII code, so chars are stored as numbers, not texts.
    const std::vector<std::pair<QVariant, qint64>> cases = {
        {QVariant::fromValue<long>(-7), -7},        {QVariant::fromValue<unsigned long>(7), 7},
        {QVariant::fromValue<signed char>(-5), -5}, {QVariant::fromValue<unsigned char>(200), 200},
        {QVariant::fromValue<char>('a'), 97},
    };
    for (const Format format : {Format::text, Format::binary}) {
        for (const auto& [given, stored] : cases) {
            QString why;
            const std::optional<file::Entry> entry = entryFor(format, "k", given, &why);
            ASSERT_TRUE(entry) << given.typeName() << ": " << why.toStdString();
            EXPECT_TRUE(same(entry->value.decoded(), QVariant(stored))) << given.typeName();
            const file::Document document = file::read(format, bytesOf(format, {{"k", given}}));
            EXPECT_TRUE(same(document.entries.value("k").value.decoded(), QVariant(stored)))
                << given.typeName();
        }
        // Storing the largest unsigned long is expected to give no entry.
        QString why;
        EXPECT_FALSE(entryFor(
            format, "k", QVariant::fromValue(std::numeric_limits<unsigned long>::max()), &why));
    }
}

// A text that is not UTF-8 costs the entry that holds it: a value or a
// member's name that is such a text is left out; one inside a value the
// reader cannot get past ends the reading there (what came before it is
// kept). The same files with good texts read whole.
TEST(UserDefaultsFile, ATextThatIsNotUtf8CostsOnlyWhatHoldsIt) {
    using Writer = QCborStreamWriter;
    // Each case writes the value of "k" with the text handed to it, in good or bad form.
    struct Case {
        const char* name;
        std::function<void(Writer&, const QByteArray& text)> value;
        QVariant badK; // "k" as read when the text is bad; invalid: left out
        bool okKept;   // the entry after it
    };
    // The cases put the text directly in the value, after 200 other characters so its length takes
    // an extra byte in the CBOR head, as a member's name, and deep inside a list in a dictionary.
    const std::vector<Case> cases = {
        {"a text", [](Writer& w, const QByteArray& t) { w.appendTextString(t, t.size()); },
         QVariant(), true},
        {"a long text",
         [](Writer& w, const QByteArray& t) {
             const QByteArray long_ = QByteArray(200, 'a') + t;
             w.appendTextString(long_, long_.size());
         },
         QVariant(), true},
        {"a member's name",
         [](Writer& w, const QByteArray& t) {
             w.startMap(2);
             w.appendTextString(t, t.size());
             w.append(1);
             w.append(QStringLiteral("kept"));
             w.append(2);
             w.endMap();
         },
         QVariantMap{{"kept", qint64(2)}}, true},
        {"a text in a step of a program",
         [](Writer& w, const QByteArray& t) {
             w.startMap(2);
             w.append(QStringLiteral("Program 1"));
             w.startArray(1);
             w.startMap(1);
             w.append(QStringLiteral("id"));
             w.appendTextString(t, t.size());
             w.endMap();
             w.endArray();
             w.append(QStringLiteral("Program 2"));
             w.startArray(0);
             w.endArray();
             w.endMap();
         },
         QVariantMap{{"Program 2", QVariantList()}}, true},
    };
    for (const Case& c : cases) {
        // Each case is written once with a good text and once with a bad one, and `good` tells
        // them apart.
        for (const QByteArray& text : {QByteArray("\xc3\xa9"), QByteArray("\xc3\x28")}) {
            const bool good = text == "\xc3\xa9";
            QByteArray bytes;
            {
                Writer writer(&bytes);
                writer.startMap(2);
                writer.append(QStringLiteral("k"));
                c.value(writer, text);
                writer.append(QStringLiteral("ok"));
                writer.append(true);
                writer.endMap();
            }
            const file::Document document = file::read(Format::binary, bytes);
            ASSERT_TRUE(document.parsed) << c.name;
            // A damaged entry is counted exactly when the text is bad.
            EXPECT_EQ(document.damagedEntries == 0, good) << c.name;
            if (good) {
                // With a good text, the stored CBOR of "k" must equal what QCborValue itself
                // parses. The reader therefore keeps values exactly as written.
                const QCborValue whole = QCborValue::fromCbor(bytes);
                EXPECT_EQ(document.entries.value("k").value.cbor(), whole[QLatin1String("k")])
                    << c.name;
            } else {
                EXPECT_TRUE(same(document.entries.value("k").value.decoded(), c.badK)) << c.name;
            }
            // Since every case sets okKept, "ok" is expected to survive even a bad text.
            EXPECT_EQ(document.entries.contains("ok"), good || c.okKept) << c.name;
        }
    }
}

// What a file's reader cannot take back (nesting deeper than it reads) is
// refused when it is stored, in both formats; in a binary file it costs
// only its entry.
TEST(UserDefaultsFile, NestingBeyondWhatTheReaderTakesIsRefused) {
    // The lambda wraps the integer 1 in `levels` single-element lists, or in dictionaries under
    // "a".
    const auto nested = [](int levels, bool lists) {
        QVariant value = qint64(1);
        for (int i = 0; i < levels; ++i) {
            value = lists ? QVariant(QVariantList{value}) : QVariant(QVariantMap{{"a", value}});
        }
        return value;
    };
    for (const bool lists : {true, false}) {
        for (const Format format : {Format::text, Format::binary}) {
            QString why;
            // At 500 levels the value is accepted and decodes unchanged. At 1100, storing is
            // refused with a reason naming the depth.
            const QVariant deep = nested(500, lists);
            const std::optional<file::Entry> entry = entryFor(format, "k", deep, &why);
            ASSERT_TRUE(entry) << why.toStdString();
            EXPECT_TRUE(same(entry->value.decoded(), deep));
            EXPECT_FALSE(entryFor(format, "k", nested(1100, lists), &why)) << lists;
            EXPECT_TRUE(why.contains("nests deeper")) << why.toStdString();
        }
        // The deep value is written by hand, around the store's refusal, to see how the binary
        // reader handles it.
        QByteArray bytes;
        {
            QCborStreamWriter writer(&bytes);
            writer.startMap(2);
            writer.append(QStringLiteral("k"));
            for (int i = 0; i < 1100; ++i) {
                // For dictionaries, the comma operator opens a one-member map and then writes its
                // name "a" before the next level.
                lists ? writer.startArray(1)
                      : (writer.startMap(1), writer.append(QStringLiteral("a")));
            }
            writer.append(1);
            for (int i = 0; i < 1100; ++i) {
                lists ? writer.endArray() : writer.endMap();
            }
            writer.append(QStringLiteral("ok"));
            writer.append(true);
            writer.endMap();
        }
        // The over-deep "k" must cost at least one entry, while "ok" after it still reads as true.
        const file::Document document = file::read(Format::binary, bytes);
        EXPECT_GE(document.damagedEntries, 1);
        EXPECT_TRUE(same(document.entries.value("ok").value.decoded(), true));
    }
}

// Files changed at random many times (bytes flipped, set, put in, taken out,
// cut off, repeated) are read within their bytes (the sanitizers watch the
// sanitized builds); what a binary file gives reads back the same once
// written (see user_defaults_fuzz.h; .ci/run also fuzzes the reader).
TEST(UserDefaultsFile, ChangedFilesAreReadWithinTheirBytes) {
    // KV_FUZZ_CORPUS is the corpus directory, and at least five files are required there.
    const QDir corpus(QStringLiteral(KV_FUZZ_CORPUS));
    const QStringList names = corpus.entryList(QDir::Files);
    ASSERT_GE(names.size(), 5);
    QRandomGenerator random(29);
    for (const QString& name : names) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        // Each file must hold up unchanged before any changes are made to it.
        ASSERT_TRUE(user_defaults_fuzz::readsAndWritesBack(original)) << name.toStdString();
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes = original;
            // One to four changes are made per round. The loop stops early once the bytes are
            // empty, since each position is drawn from their size.
            for (int change = int(random.bounded(1, 5)); change > 0 && !bytes.isEmpty(); --change) {
                const qsizetype at = random.bounded(bytes.size());
                switch (random.bounded(6)) {
                case 0:
                    // This flips a single bit at a random position.
                    bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
                    break;
                case 1:
                    bytes[at] = char(random.bounded(256));
                    break;
                case 2:
                    bytes.insert(at, char(random.bounded(256)));
                    break;
                case 3:
                    // This removes one to eight bytes; QByteArray::remove stops at the end if
                    // fewer remain.
                    bytes.remove(at, 1 + random.bounded(8));
                    break;
                case 4:
                    bytes.truncate(at);
                    break;
                default:
                    // This inserts a copy of up to 15 bytes from elsewhere in the file, fewer when
                    // the copy runs into the end.
                    bytes.insert(at, bytes.mid(random.bounded(bytes.size()), random.bounded(16)));
                }
            }
            // The changed bytes are printed in hex with the file name, so a failing input can be
            // saved and run again.
            ASSERT_TRUE(user_defaults_fuzz::readsAndWritesBack(bytes))
                << name.toStdString() << ": " << bytes.toHex().toStdString();
        }
    }
}

// Files of the earlier writer still open: a programs file written with
// containers of no stated length (user_defaults_fuzz_corpus/earlier-writer.cbor).
TEST(UserDefaultsFile, AProgramsFileOfTheEarlierWriterReads) {
    QFile file(QStringLiteral(KV_FUZZ_CORPUS "/earlier-writer.cbor"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(quint8(bytes.at(0)), 0xbf); // a map of no stated length
    // This file's containers have no stated length and must still read with no damaged entries.
    const file::Document document = file::read(Format::binary, bytes);
    ASSERT_TRUE(document.parsed);
    EXPECT_EQ(document.damagedEntries, 0);
    QVariantList steps;
    // The expected steps have ids 1 to 3. isBulb is true only for the second, and shutterSpeed
    // equals the step's index.
    for (int s = 0; s < 3; ++s) {
        steps.append(QVariantMap{{"id", qint64(s + 1)},
                                 {"isBulb", s == 1},
                                 {"shutterSpeed", qint64(s)},
                                 {"isoSensitivity", qint64(2)},
                                 {"fNumber", qint64(3)},
                                 {"delay", 1.0}});
    }
    EXPECT_TRUE(same(document.entries.value("Programs").value.decoded(),
                     QVariantMap{{"Earlier", steps}, {"Other", QVariantList{}}}));
}
