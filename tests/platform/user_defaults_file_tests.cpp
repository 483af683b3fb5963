// The settings file's text: read as Qt's own JSON reader reads it, written
// so that it reads back the same.
#include "platform/UserDefaultsFile.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace file = platform::defaults_file;

namespace {

// The text without its white space, given to the compactor in pieces of a
// few bytes, as a file is read.
QByteArray compact(const QByteArray& text, int seed = 1) {
    QRandomGenerator random(quint32(seed + text.size()));
    file::Compactor compactor;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype n = std::min<qsizetype>(text.size() - at, 1 + random.bounded(7));
        compactor.add(QByteArrayView(text.constData() + at, n));
        at += n;
    }
    return compactor.take();
}

QByteArray textOf(const file::Entries& entries) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(file::write(buffer, entries));
    return buffer.data();
}

file::Entries entriesOf(const QVariantMap& values) {
    file::Entries entries;
    for (auto it = values.begin(); it != values.end(); ++it) {
        entries.insert(it.key(), file::Entry{it.value(), QByteArray()});
    }
    return entries;
}

QVariantMap valuesOf(const file::Entries& entries) {
    QVariantMap values;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        values.insert(it.key(), it->decoded());
    }
    return values;
}

// Exact comparison: types too, doubles by bits (NaN equals NaN).
::testing::AssertionResult same(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId()) {
        return ::testing::AssertionFailure()
               << a.typeName() << " is not " << b.typeName() << " (" << a.toString().toStdString()
               << ", " << b.toString().toStdString() << ")";
    }
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        if ((std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y))) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << x << " is not " << y;
    }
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
    const auto text = [&random] {
        static const char16_t pieces[] = {u'a', u'"',   u'\\',  u'\n',  u'\t', 0x01, 0x7f,
                                          0xe9, 0x20ac, 0xd83d, 0xde00, u'@',  u'/'};
        QString s;
        const int n = random.bounded(8);
        for (int i = 0; i < n; ++i) {
            s += QChar(pieces[random.bounded(int(std::size(pieces)))]);
        }
        return s;
    };
    switch (random.bounded(depth > 0 ? 10 : 8)) {
    case 0:
        return random.bounded(2) == 1;
    case 1:
        return QVariant(qint64(random.generate64()) >> random.bounded(64));
    case 2: {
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
        return random.bounded(2) == 0 ? QVariant(special[random.bounded(int(std::size(special)))])
                                      : QVariant(random.generateDouble() * 1e6 - 5e5);
    }
    case 3:
    case 4:
        return text();
    case 5: {
        QByteArray bytes;
        for (int i = random.bounded(6); i > 0; --i) {
            bytes += char(random.bounded(256));
        }
        return bytes;
    }
    case 6:
        return QDateTime::fromMSecsSinceEpoch(qint64(random.bounded(2000000000)) * 1000 + 250,
                                              Qt::UTC);
    case 7:
        return QVariant(double(qint64(random.generate64() >> 12))); // a whole double
    case 8: {
        QVariantList list;
        for (int i = random.bounded(5); i > 0; --i) {
            list.append(randomValue(random, depth - 1));
        }
        return list;
    }
    default: {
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

TEST(UserDefaultsFile, TheCompactTextIsTheSameWhateverPiecesTheFileIsReadIn) {
    // Files as the program writes them, and texts with white space, quotes,
    // escapes and raw control characters at every place of the sixteen-byte
    // pieces that a long piece is compacted in.
    QRandomGenerator random(17);
    std::vector<QByteArray> texts;
    for (int round = 0; round < 20; ++round) {
        QVariantMap values;
        for (int i = 0; i < 6; ++i) {
            values.insert(QStringLiteral("key %1").arg(i), randomValue(random, 3));
        }
        texts.push_back(textOf(entriesOf(values)));
    }
    const QByteArray parts[] = {"{",        "}",        "[",        "]",    ",",        ":",
                                "\"a\"",    "\"\\\"\"", "\"\\\\\"", "1",    "true",     "\"x\ty\"",
                                "\"x\ny\"", "\"  \"",   "-2.5",     "\x01", "\xc3\xa9", "\"{[\""};
    const QByteArray blanks[] = {"", " ", "\n", "\t\r", "                    "};
    for (int round = 0; round < 300; ++round) {
        QByteArray text;
        for (int i = random.bounded(40); i > 0; --i) {
            text += blanks[random.bounded(int(std::size(blanks)))];
            text += parts[random.bounded(int(std::size(parts)))];
        }
        texts.push_back(text);
    }
    for (const QByteArray& text : texts) {
        file::Compactor whole;
        whole.add(text);
        file::Compactor halves;
        halves.add(QByteArrayView(text).first(text.size() / 2));
        halves.add(QByteArrayView(text).sliced(text.size() / 2));
        const QByteArray expected = compact(text); // in pieces of a few bytes
        EXPECT_EQ(whole.take(), expected) << text.toPercentEncoding().toStdString();
        EXPECT_EQ(halves.take(), expected) << text.toPercentEncoding().toStdString();
    }
}

TEST(UserDefaultsFile, ReadsWhatQtsReaderReadsAndRefusesWhatItRefuses) {
    const std::vector<QByteArray> texts = {
        "{}", " {} ", "\xEF\xBB\xBF{\"a\": 1}", "{\"a\":1}\n\n", "{\"a\" : [ 1 , 2 ] }",
        "{\"a\":1,\"a\":2}", "{\"a\":\"x\ty\"}", "{\"a\":\"\x01\x7f\"}",
        "{\"a\":\"\\u00e9\\ud83d\\ude00\"}", "{\"a\":\"\\ud800\"}",
        "{\"a\":\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"}", "{\"a\":\"\\x\"}",
        "{\"a\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}", "{\"a\":-0}", "{\"a\":1.}",
        "{\"a\":.5}", "{\"a\":-.5}", "{\"a\":1.e5}", "{\"a\":1E+5}", "{\"a\":1e-310}",
        "{\"a\":4.9e-324}", "{\"a\":123456789012345678901234567890}",
        "{\"a\":1.7976931348623157e308}", "{\"a\":true,\"b\":false}", "{\"\\u0041\":1}",
        // refused
        "", "[1]", "1", "\"a\"", "{", "}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}",
        "{\"a\":1} x", "{\"a\":1}{}", "{\"a\":[1,]}", "{\"a\":01}", "{\"a\":-01}", "{\"a\":-}",
        "{\"a\":.}", "{\"a\":.e5}", "{\"a\":1e}", "{\"a\":+1}", "{\"a\":1e400}", "{\"a\":1e-400}",
        "{\"a\":2.4e-324}", "{\"a\":Infinity}", "{\"a\":NaN}", "{\"a\":0x10}", "{\"a\":tru}",
        "{\"a\":nul}", "{\"a\":\"\xff\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xc0\x80\"}",
        "{\"a\":\"\xc3\"}", "{\"a\":\"\\u12\"}", "{\"a\":\"unterminated}", "{a:1}", "{'a':1}",
        "{\"a\":1 \"b\":2}", "{\"a\":[1 2]}", "{\"a\":tr ue}", "{\"a\":- 1}", "{\"a\":1 .5}",
        "{\"a\" :\"x\" \"y\"}", " \xEF\xBB\xBF{}", "  \n\t ", QByteArray("{\"a\":1}\0", 8)};
    for (const QByteArray& text : texts) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        const bool qtReads = error.error == QJsonParseError::NoError && document.isObject();
        EXPECT_EQ(file::decode(text).parsed, qtReads) << text.toPercentEncoding().toStdString();
        EXPECT_EQ(file::decode(compact(text)).parsed, qtReads)
            << text.toPercentEncoding().toStdString() << " compact "
            << compact(text).toPercentEncoding().toStdString();
    }
    // Nesting as deep as Qt's reader takes and one level deeper.
    for (const int depth : {1023, 1024}) {
        const QByteArray text = "{\"a\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
        EXPECT_EQ(file::decode(text).parsed, !QJsonDocument::fromJson(text).isNull()) << depth;
    }
}

TEST(UserDefaultsFile, EntriesThatCannotBeReadAreLeftOutAndCounted) {
    struct Case {
        const char* text;
        QVariant value; // invalid: the entry cannot be read
    };
    const std::vector<Case> cases = {
        {R"({"@int": 5})", QVariant(qint64(5))},
        {R"({"@int": "-9223372036854775808"})", QVariant(std::numeric_limits<qint64>::min())},
        {R"({"@int": 5.5})", QVariant()},
        {R"({"@int": 1e300})", QVariant()},
        {R"({"@int": "x"})", QVariant()},
        {R"({"@int": true})", QVariant()},
        {R"({"@int": {"@int": 5}})", QVariant()},
        {R"({"@real": 2.5})", QVariant(2.5)},
        {R"({"@real": "-inf"})", QVariant(-std::numeric_limits<double>::infinity())},
        {R"({"@real": "infinity"})", QVariant()},
        {R"({"@data": "AAH/"})", QVariant(QByteArray("\0\x01\xff", 3))},
        {R"({"@data": "**"})", QVariant()},
        {R"({"@data": 1})", QVariant()},
        {R"({"@date": "2024-05-17T13:45:12.250Z"})",
         QVariant(QDateTime(QDate(2024, 5, 17), QTime(13, 45, 12, 250), Qt::UTC))},
        {R"({"@date": "yesterday"})", QVariant()},
        {R"({"@dict": {"@int": 5}})", QVariant(QVariantMap{{"@int", 5.0}})},
        {R"({"@dict": [1]})", QVariant()},
        {R"({"@other": 1})", QVariant()},
        {R"({"@int": 5, "b": 1})", QVariant(QVariantMap{{"@int", 5.0}, {"b", 1.0}})},
        {R"({"b": {"@int": 5}})", QVariant(QVariantMap{{"b", qint64(5)}})},
        {R"([1, {"@int": 2}, "3"])", QVariant(QVariantList{1.0, qint64(2), "3"})},
        {R"(null)", QVariant()},
        {R"([1, null])", QVariant()},
        {R"({"a": {"b": null}})", QVariant()},
    };
    for (const Case& c : cases) {
        for (const qsizetype packFrom : {qsizetype(1) << 30, qsizetype(1)}) {
            const QByteArray text = QByteArray("{\"k\": ") + c.text + ", \"ok\": true}";
            const file::Document document = file::decode(compact(text), packFrom);
            ASSERT_TRUE(document.parsed) << c.text;
            EXPECT_EQ(document.damagedEntries, c.value.isValid() ? 0 : 1) << c.text;
            EXPECT_TRUE(same(document.entries.value("ok").decoded(), QVariant(true)));
            if (c.value.isValid()) {
                ASSERT_TRUE(document.entries.contains("k")) << c.text;
                EXPECT_EQ(document.entries["k"].isPacked(), packFrom == 1) << c.text;
                EXPECT_TRUE(same(document.entries["k"].decoded(), c.value)) << c.text;
            } else {
                EXPECT_FALSE(document.entries.contains("k")) << c.text;
            }
        }
    }
    // An empty key cannot be stored.
    EXPECT_EQ(file::decode(R"({"": 1})").damagedEntries, 1);
}

TEST(UserDefaultsFile, WhatIsWrittenReadsBackTheSameDecodedOrPacked) {
    QRandomGenerator random(17);
    for (int round = 0; round < 300; ++round) {
        QVariantMap values;
        for (int i = random.bounded(6); i >= 0; --i) {
            values.insert(QStringLiteral("key %1 \u00e9\"").arg(i), randomValue(random, 4));
        }
        const QByteArray text = textOf(entriesOf(values));
        // Valid JSON for any reader.
        QJsonParseError error{};
        QJsonDocument::fromJson(text, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();

        for (const qsizetype packFrom : {qsizetype(1) << 30, qsizetype(1)}) {
            const file::Document document =
                file::decode(round % 2 == 0 ? text : compact(text, round), packFrom);
            ASSERT_TRUE(document.parsed) << text.toStdString();
            ASSERT_EQ(document.damagedEntries, 0) << text.toStdString();
            EXPECT_TRUE(same(QVariant(valuesOf(document.entries)), QVariant(values)))
                << text.toStdString();
            // Written again from the packed form: the same text.
            EXPECT_EQ(textOf(document.entries), text);
        }
        for (auto it = values.begin(); it != values.end(); ++it) {
            const std::optional<QVariant> unpacked = file::unpack(file::pack(it.value()));
            ASSERT_TRUE(unpacked.has_value());
            EXPECT_TRUE(same(*unpacked, it.value())) << file::pack(it.value()).toStdString();
        }
    }
}

TEST(UserDefaultsFile, APackedDictionaryIsVisitedMemberByMember) {
    // Long values whose quotes, escapes and brackets fall at every place of
    // the sixteen-byte pieces that the members are passed over in.
    QVariantList texts;
    QVariantList nested;
    for (int i = 0; i < 40; ++i) {
        const QString text = QString(i, QLatin1Char('a')) + QStringLiteral("\"]}\\") +
                             QString(i % 7, QLatin1Char('{'));
        texts.append(text);
        nested.append(QVariantMap{{text, QVariantList{qint64(i), text, QVariantMap{}}}});
    }
    const std::vector<QVariantMap> dictionaries = {
        {},
        {{"a", 1.0}, {"b", QVariantList{qint64(1)}}, {"c\"\\", QVariantMap{{"@int", "x"}}}},
        {{"@lone", qint64(3)}}, // written as {"@dict": ...}
        {{"@int", 5.0}, {"b", true}},
        // Brackets and quotes inside texts, numbers and literals beside them.
        {{"t", "x\"}]{[\\"},
         {"n", -1500.5},
         {"f", false},
         {"e", QVariantList{}},
         {"m", QVariantMap{{"[", QVariantList{"]", QVariantMap{}}}}}},
        {{"texts", texts}, {"nested", nested}, {"z", 1.0}},
    };
    for (const QVariantMap& dictionary : dictionaries) {
        QVariantMap visited;
        EXPECT_TRUE(file::visitPackedDictionary(
            file::pack(dictionary),
            [&](const QString& key, const QVariant& value) { visited.insert(key, value); }));
        EXPECT_TRUE(same(QVariant(visited), QVariant(dictionary)))
            << file::pack(dictionary).toStdString();
    }
    for (const QVariant& other : {QVariant(QVariantList{1}), QVariant(qint64(1)), QVariant("{")}) {
        EXPECT_FALSE(file::visitPackedDictionary(file::pack(other),
                                                 [](auto&&...) { ADD_FAILURE() << "visited"; }));
    }
}

TEST(UserDefaultsFile, AnArrayOfDictionariesIsToldWithoutDecodingIt) {
    const std::pair<const char*, bool> cases[] = {
        {"[]", true},
        {" [ ] ", true},
        {"[{}]", true},
        {R"([{"a":1},{"b":{"@int":2}}])", true},
        {R"([{"@dict":{"@int":3}}])", true}, // a dictionary that looks like a tag
        {R"([{"\u0061":1}])", true},         // an escaped name that is no tag
        {R"([{"\u0040x":1}])", false},       // an escaped tag that cannot be read
        {R"([{"@int":3}])", false},          // an integer
        {R"([{"a":1},2])", false},
        {R"([[{}]])", false},
        {R"({"a":[{}]})", false},
        {R"("[{}]")", false},
        {"[{}", false},
        {"[{}] x", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(file::packedIsArrayOfDictionaries(QByteArrayView(text)), expected) << text;
    }
}
