#include "platform/UserDefaultsFile.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform::defaults_file {
namespace {

// --- Values -----------------------------------------------------------------------

// Whether a text reads back as it is written: the readers drop a leading
// byte order mark, and UTF-8 cannot carry a lone surrogate.
bool faithful(const QString& text) {
    return text.isValidUtf16() && !text.startsWith(QChar(0xFEFF));
}

std::optional<QCborValue> toCbor(const QVariant& value, QString* why, int level = 0) {
    static const QList<int> scalars = {
        QMetaType::Bool,     QMetaType::Int,    QMetaType::Long,       QMetaType::LongLong,
        QMetaType::Short,    QMetaType::SChar,  QMetaType::Char,       QMetaType::UInt,
        QMetaType::ULong,    QMetaType::UShort, QMetaType::UChar,      QMetaType::ULongLong,
        QMetaType::Float,    QMetaType::Double, QMetaType::QByteArray, QMetaType::QString,
        QMetaType::QDateTime};
    const auto refuse = [why](const QString& reason) -> std::optional<QCborValue> {
        *why = reason;
        return std::nullopt;
    };
    const int type = value.typeId();
    const bool list = type == QMetaType::QVariantList || type == QMetaType::QStringList;
    const bool map = type == QMetaType::QVariantMap || type == QMetaType::QVariantHash;
    if ((list || map) && level >= maxDepth) {
        return refuse(QStringLiteral("it nests deeper than %1 levels").arg(maxDepth));
    }
    if (list) {
        QCborArray array;
        for (const QVariant& element : value.toList()) {
            std::optional<QCborValue> item = toCbor(element, why, level + 1);
            if (!item) {
                return std::nullopt;
            }
            array.append(std::move(*item));
        }
        return QCborValue(array);
    }
    if (map) {
        QCborMap members;
        const QVariantMap values = value.toMap(); // a hash in the order of its keys
        for (auto it = values.begin(); it != values.end(); ++it) {
            std::optional<QCborValue> member = toCbor(it.value(), why, level + 1);
            if (!member || !faithful(it.key())) {
                return member ? refuse(QStringLiteral(
                                    "a key is not valid UTF-16 or starts with U+FEFF"))
                              : std::nullopt;
            }
            members.insert(it.key(), std::move(*member));
        }
        return QCborValue(members);
    }
    if (type == qMetaTypeId<StoredValue>()) {
        return value.value<StoredValue>().cbor();
    }
    // Qt would make texts of these integers.
    const bool isUnsigned = type == QMetaType::ULong || type == QMetaType::UChar;
    const bool isSigned =
        type == QMetaType::Long || type == QMetaType::SChar || type == QMetaType::Char;
    const QCborValue scalar = QCborValue::fromVariant(isUnsigned ? QVariant(value.toULongLong())
                                                      : isSigned ? QVariant(value.toLongLong())
                                                                 : value);
    // An unsigned integer beyond 2^63 comes as a double, a date-time outside
    // the years 0 to 9999 as none.
    if (!scalars.contains(type) ||
        scalar.isDouble() != (type == QMetaType::Double || type == QMetaType::Float) ||
        (scalar.isDateTime() && scalar.toDateTime() != value.toDateTime()) ||
        (scalar.isString() && !faithful(scalar.toString()))) {
        return refuse(QStringLiteral("a value of type %1 cannot be stored as it is (%2)")
                          .arg(QString::fromLatin1(value.typeName()), value.toString().left(40)));
    }
    return scalar;
}

// --- Text files -------------------------------------------------------------------

QJsonValue tagged(const char* tag, const QJsonValue& member) {
    return QJsonObject{{QLatin1String(tag), member}};
}

bool isTag(const QJsonObject& object) {
    return object.size() == 1 && object.begin().key().startsWith(QLatin1Char('@'));
}

QJsonValue toJson(const QCborValue& value) {
    switch (value.type()) {
    case QCborValue::Double: {
        const double x = value.toDouble();
        if (std::isfinite(x) && x != std::trunc(x)) {
            return x;
        }
        char text[32] = "nan";
        const char* end = std::isnan(x) ? text + 3 : std::to_chars(text, text + 32, x).ptr;
        return tagged("@real", QString::fromLatin1(text, end - text));
    }
    case QCborValue::ByteArray:
        return tagged("@data", QString::fromLatin1(value.toByteArray().toBase64()));
    case QCborValue::DateTime:
        return tagged("@date", value.toDateTime().toString(Qt::ISODateWithMs));
    case QCborValue::Array: {
        QJsonArray array;
        for (const QCborValue& element : value.toArray()) {
            array.append(toJson(element));
        }
        return array;
    }
    case QCborValue::Map: {
        QJsonObject object;
        const QCborMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            object.insert(it.key().toString(), toJson(it.value()));
        }
        return isTag(object) ? tagged("@dict", object) : QJsonValue(object);
    }
    default:
        return value.toJsonValue(); // Booleans, integers, texts
    }
}

std::optional<QCborValue> fromJson(const QJsonValue& json);

// The members of an object, as a map in the order of its keys as QStrings,
// as a QVariantMap has them (a QJsonObject's order differs for keys beyond
// U+FFFF). None when a member cannot be read, or with `readableOnly` when
// none can.
std::optional<QCborValue> membersOf(const QJsonObject& object, bool readableOnly = false) {
    QMap<QString, QCborValue> members;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::optional<QCborValue> member = fromJson(it.value())) {
            members.insert(it.key(), std::move(*member));
        } else if (!readableOnly) {
            return std::nullopt;
        }
    }
    QCborMap map;
    for (auto it = members.begin(); it != members.end(); ++it) {
        map.insert(it.key(), it.value());
    }
    return members.isEmpty() && readableOnly ? std::nullopt : std::optional(QCborValue(map));
}

std::optional<QCborValue> fromTag(const QString& tag, const QJsonValue& member) {
    bool ok = false;
    if (tag == QLatin1String("@int")) {
        const QCborValue n = QCborValue::fromJsonValue(member);
        const qint64 parsed = member.toString().toLongLong(&ok);
        return n.isInteger() ? n : ok ? std::optional(QCborValue(parsed)) : std::nullopt;
    }
    if (tag == QLatin1String("@real")) {
        const double parsed = member.toString().toLatin1().toDouble(&ok);
        return member.isDouble() ? QCborValue(member.toDouble())
               : ok              ? std::optional(QCborValue(parsed))
                                 : std::nullopt;
    }
    if (tag == QLatin1String("@data") && member.isString()) {
        const auto data = QByteArray::fromBase64Encoding(member.toString().toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        return data ? std::optional(QCborValue(*data)) : std::nullopt;
    }
    if (tag == QLatin1String("@date") && member.isString()) {
        const QDateTime date = QDateTime::fromString(member.toString(), Qt::ISODateWithMs);
        return date.isValid() ? std::optional(QCborValue(date)) : std::nullopt;
    }
    if (tag == QLatin1String("@dict") && member.isObject()) {
        return membersOf(member.toObject());
    }
    return std::nullopt;
}

std::optional<QCborValue> fromJson(const QJsonValue& json) {
    switch (json.type()) {
    case QJsonValue::Array: {
        QCborArray array;
        for (const QJsonValue& element : json.toArray()) {
            std::optional<QCborValue> item = fromJson(element);
            if (!item) {
                return std::nullopt;
            }
            array.append(std::move(*item));
        }
        return QCborValue(array);
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        return isTag(object) ? fromTag(object.begin().key(), object.begin().value())
                             : membersOf(object);
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return std::nullopt;
    default:
        return QCborValue::fromJsonValue(json); // a number without a fraction is an integer
    }
}

Document readJson(const QByteArray& bytes) {
    Document document;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) {
        return document;
    }
    document.parsed = true;
    const QJsonObject root = json.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        std::optional<QCborValue> value = fromJson(it.value());
        if (!value || it.key().isEmpty()) {
            ++document.damagedEntries;
        }
        if (!value && it.value().isObject() && !isTag(it.value().toObject())) {
            value = membersOf(it.value().toObject(), true); // the members that can be read
        }
        if (value && !it.key().isEmpty()) {
            const qint64 size = QJsonDocument(QJsonObject{{it.key(), *it}}).toJson().size();
            document.entries.insert(it.key(), {StoredValue(std::move(*value)), size});
        }
    }
    return document;
}

// --- Binary files -----------------------------------------------------------------

// The bytes of the text or byte string at the reader's place, read in
// chunks: readString() and next() stop the reader at a text that is not
// UTF-8, readStringChunk() does not. None at the reader's first error.
std::optional<QByteArray> readStringBytes(QCborStreamReader& reader, qsizetype fileSize) {
    QByteArray bytes;
    for (;;) {
        const qsizetype size = reader.currentStringChunkSize();
        if (size < 0 || size > fileSize) {
            reader.next(); // stops at the bytes that are not there
            return std::nullopt;
        }
        const qsizetype at = bytes.size();
        bytes.resize(at + size);
        const auto chunk = reader.readStringChunk(bytes.data() + at, size);
        if (chunk.status != QCborStreamReader::Ok) {
            bytes.truncate(at);
            return chunk.status == QCborStreamReader::EndOfString ? std::optional(bytes)
                                                                  : std::nullopt;
        }
    }
}

// A text read in chunks, where only the entry that holds a text that is not
// UTF-8 is lost. None for such a text.
std::optional<QCborValue> readChunkedText(QCborStreamReader& reader, qsizetype fileSize) {
    const std::optional<QByteArray> utf8 = readStringBytes(reader, fileSize);
    return utf8 && QByteArrayView(*utf8).isValidUtf8()
               ? std::optional(QCborValue(QString::fromUtf8(*utf8)))
               : std::nullopt;
}

// Moves the reader past the item at its place (its tags, and all it holds
// however deep), with the texts read as bytes: whether the item can be used
// is for QCborValue::fromCbor to say after. False at the reader's first
// error, after which nothing can be read.
bool passItem(QCborStreamReader& reader, qsizetype fileSize) {
    int depth = 0;
    while (reader.lastError() == QCborError::NoError) {
        if (depth > 0 && !reader.hasNext()) {
            reader.leaveContainer();
            --depth;
        } else if (reader.isTag()) {
            reader.next(); // to the item it tags
            continue;
        } else if (reader.isArray() || reader.isMap()) {
            reader.enterContainer();
            ++depth;
            continue;
        } else if (reader.isString() || reader.isByteArray()) {
            readStringBytes(reader, fileSize);
        } else {
            reader.next();
        }
        if (depth == 0) {
            break;
        }
    }
    return reader.lastError() == QCborError::NoError;
}

// Takes a member read; false when it is not taken (it counts as damaged).
using AddMember = std::function<bool(const QCborValue& key, QCborValue value, qint64 size)>;

void readMap(QCborStreamReader& reader, QByteArrayView bytes, int mapLevels, int& damaged,
             const AddMember& add);

// The item at the reader's place, decoded on its own by QCborValue; none
// when it cannot be read. A map within `mapLevels` is read member by member
// (so one bad program costs only that program). After the reader's first
// error nothing is read.
std::optional<QCborValue> readItem(QCborStreamReader& reader, QByteArrayView bytes, int mapLevels,
                                   int& damaged) {
    const qint64 from = reader.currentOffset();
    bool tagged = false; // the tags are read with the item they tag
    while (reader.isTag() && reader.next()) {
        tagged = true;
    }
    if (!tagged && reader.isString()) {
        return readChunkedText(reader, bytes.size());
    }
    if (!tagged && reader.isMap() && mapLevels > 0) {
        QCborMap map;
        readMap(reader, bytes, mapLevels - 1, damaged,
                [&map](const QCborValue& key, QCborValue value, qint64) {
                    // A key that is not a text as it is written: keys equal
                    // only once written (NaNs of other bits) are one here too.
                    map.insert(key.isString() ? key : QCborValue::fromCbor(key.toCbor()),
                               std::move(value));
                    return true;
                });
        return QCborValue(map);
    }
    if (reader.lastError() != QCborError::NoError || !passItem(reader, bytes.size())) {
        return std::nullopt;
    }
    QCborParserError error{};
    QCborValue value =
        QCborValue::fromCbor(bytes.data() + from, reader.currentOffset() - from, &error);
    return error.error == QCborError::NoError ? std::optional(std::move(value)) : std::nullopt;
}

// The members of the map at the reader's place, each read on its own (the
// members before the reader's first error when there is one).
void readMap(QCborStreamReader& reader, QByteArrayView bytes, int mapLevels, int& damaged,
             const AddMember& add) {
    reader.enterContainer();
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const qint64 start = reader.currentOffset();
        const int before = damaged;
        const std::optional<QCborValue> key = readItem(reader, bytes, 0, damaged);
        std::optional<QCborValue> value = reader.lastError() == QCborError::NoError
                                              ? readItem(reader, bytes, mapLevels, damaged)
                                              : std::nullopt;
        if (!(key && value && add(*key, std::move(*value), reader.currentOffset() - start)) &&
            damaged == before) {
            ++damaged;
        }
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) {
        ++damaged;
    }
}

Document readBinary(const QByteArray& bytes) {
    Document document;
    QCborStreamReader reader(bytes);
    if (!reader.isMap()) {
        return document;
    }
    document.parsed = true;
    readMap(reader, bytes, 1, document.damagedEntries,
            [&document](const QCborValue& key, QCborValue value, qint64 size) {
                const QString name = key.toString();
                if (!key.isString() || name.isEmpty()) {
                    return false;
                }
                document.entries.insert(name, {StoredValue(std::move(value)), size});
                return true;
            });
    if (reader.lastError() == QCborError::NoError && reader.currentOffset() != bytes.size()) {
        ++document.damagedEntries; // bytes after the map
    }
    return document;
}

QByteArray writeBinary(const Entries& entries) {
    QCborMap map;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        map.insert(it.key(), it->value.cbor());
    }
    return QCborValue(map).toCbor();
}

} // namespace

// --- StoredValue ------------------------------------------------------------------

bool StoredValue::isDictionary() const {
    const QList<QCborValue> keys = value_.toMap().keys();
    return value_.isMap() && std::all_of(keys.begin(), keys.end(),
                                         [](const QCborValue& key) { return key.isString(); });
}

bool StoredValue::isArrayOfDictionaries() const {
    const QCborArray array = value_.toArray();
    return value_.isArray() &&
           std::all_of(array.begin(), array.end(), [](const QCborValue& element) {
               return StoredValue(element).isDictionary();
           });
}

bool StoredValue::visitDictionary(
    const std::function<void(const QString&, const StoredValue&)>& visit) const {
    if (!isDictionary()) {
        return false;
    }
    const QCborMap map = value_.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        visit(it.key().toString(), StoredValue(it.value()));
    }
    return true;
}

// --- Files and entries ------------------------------------------------------------

Document read(Format format, const QByteArray& bytes) {
    return format == Format::text ? readJson(bytes) : readBinary(bytes);
}

QByteArray write(Format format, const Entries& entries) {
    if (format == Format::binary) {
        return writeBinary(entries);
    }
    QJsonObject root;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        root.insert(it.key(), toJson(it->value.cbor()));
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<StoredValue> storedValueOf(const QVariant& value, QString* why) {
    std::optional<QCborValue> cbor = toCbor(value, why);
    return cbor ? std::optional(StoredValue(std::move(*cbor))) : std::nullopt;
}

std::optional<Entry> entryOf(Format format, const QString& key, const StoredValue& value,
                             QString* why) {
    const Entries one{{key, {value, 0}}};
    if (!faithful(key)) {
        *why = QStringLiteral("the key is not valid UTF-16 or starts with U+FEFF");
        return std::nullopt;
    }
    if (format == Format::binary) {
        return Entry{value, QCborValue(key).toCbor().size() + value.cbor().toCbor().size()};
    }
    // JSON: written and read back as the file will be.
    const QByteArray bytes = write(format, one);
    const Document back = read(format, bytes);
    if (back.damagedEntries != 0 || back.entries.keys() != one.keys() ||
        !(back.entries.first() == one.first())) {
        *why = QStringLiteral("it would not read back as it is from a JSON file");
        return std::nullopt;
    }
    return Entry{value, bytes.size()};
}

} // namespace platform::defaults_file
