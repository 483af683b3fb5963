#include "platform/UserDefaultsFile.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace platform::defaults_file {
namespace {

const QChar byteOrderMark(0xFEFF);

// Whether a text reads back as it is written: the readers drop a leading
// byte order mark and UTF-8 cannot carry a lone surrogate.
bool faithfulText(const QString& text) {
    return !text.startsWith(byteOrderMark) && text.isValidUtf16();
}

bool isTag(const QString& key) {
    return key.startsWith(QLatin1Char('@'));
}

// A dictionary that would read as a tag is written inside {"@dict": ...}.
bool looksLikeTag(const QVariantMap& map) {
    return map.size() == 1 && isTag(map.firstKey());
}

// A double that JSON would not read back as one.
bool needsRealTag(double x) {
    return !std::isfinite(x) || x == std::trunc(x);
}

// --- Values -----------------------------------------------------------------------

// `level`: the containers around the value as JSON writes it. A value that
// is already in the store's types is given back as it is (not copied);
// `changed` tells when it is not.
std::optional<QVariant> normal(const QVariant& value, int level, QString* why, bool& changed) {
    const auto refuse = [why](const QString& reason) -> std::optional<QVariant> {
        if (why) {
            *why = reason;
        }
        return std::nullopt;
    };
    const auto tooDeep = [&](int levels) { return level + levels > maxDepth; };
    const auto nested = [] {
        return QStringLiteral("it nests deeper than %1 levels").arg(maxDepth);
    };
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
        return value;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double x = value.toDouble();
        if (needsRealTag(x) && tooDeep(1)) {
            return refuse(nested());
        }
        changed = changed || value.typeId() != QMetaType::Double;
        return QVariant(x);
    }
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        changed = true;
        return QVariant(qint64(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const qulonglong n = value.toULongLong();
        if (n > qulonglong(std::numeric_limits<qint64>::max())) {
            return refuse(QStringLiteral("the integer %1 exceeds 64 bits").arg(n));
        }
        changed = true;
        return QVariant(qint64(n));
    }
    case QMetaType::QString:
        if (!faithfulText(value.toString())) {
            return refuse(QStringLiteral("a text starts with U+FEFF or is not valid UTF-16"));
        }
        return value;
    case QMetaType::QByteArray:
        return tooDeep(1) ? refuse(nested()) : value;
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        const QString text = date.toString(Qt::ISODateWithMs);
        if (!date.isValid() || text.isEmpty() ||
            QDateTime::fromString(text, Qt::ISODateWithMs) != date) {
            return refuse(QStringLiteral("a date-time outside the years 0 to 9999"));
        }
        return tooDeep(1) ? refuse(nested()) : value;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        if (tooDeep(1)) {
            return refuse(nested());
        }
        QVariantList list = value.toList(); // copied at the first change only
        bool listChanged = value.typeId() != QMetaType::QVariantList;
        for (qsizetype i = 0; i < list.size(); ++i) {
            bool elementChanged = false;
            std::optional<QVariant> n = normal(list.at(i), level + 1, why, elementChanged);
            if (!n) {
                return std::nullopt;
            }
            if (elementChanged) {
                list[i] = std::move(*n);
                listChanged = true;
            }
        }
        changed = changed || listChanged;
        return listChanged ? QVariant(list) : value;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        const QVariantMap source = value.toMap();
        const int levels = looksLikeTag(source) ? 2 : 1;
        if (tooDeep(levels)) {
            return refuse(nested());
        }
        QVariantMap map = source; // copied at the first change only
        bool mapChanged = value.typeId() != QMetaType::QVariantMap;
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            if (!faithfulText(it.key())) {
                return refuse(QStringLiteral("a key starts with U+FEFF or is not valid UTF-16"));
            }
            bool memberChanged = false;
            std::optional<QVariant> n = normal(it.value(), level + levels, why, memberChanged);
            if (!n) {
                return std::nullopt;
            }
            if (memberChanged) {
                map.insert(it.key(), std::move(*n));
                mapChanged = true;
            }
        }
        changed = changed || mapChanged;
        return mapChanged ? QVariant(map) : value;
    }
    default:
        if (value.typeId() == qMetaTypeId<StoredValue>()) {
            return value; // read from a file as it is
        }
        return refuse(QStringLiteral("a value of type %1 cannot be stored")
                          .arg(QString::fromLatin1(value.typeName())));
    }
}

// --- Text files -------------------------------------------------------------------

std::optional<QVariant> fromJson(const QJsonValue& json, int level);

QJsonObject tagged(const char* tag, const QJsonValue& member) {
    return QJsonObject{{QLatin1String(tag), member}};
}

std::optional<QVariant> fromTag(const QString& tag, const QJsonValue& member, int level) {
    if (level + 1 > maxDepth) {
        return std::nullopt;
    }
    if (tag == QLatin1String("@int")) {
        const QVariant n = member.toVariant();
        if (n.typeId() == QMetaType::LongLong) {
            return n;
        }
        bool ok = false;
        const qint64 parsed = member.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(parsed)) : std::nullopt;
    }
    if (tag == QLatin1String("@real")) {
        if (member.isDouble()) {
            return QVariant(member.toDouble());
        }
        bool ok = false;
        const double x = member.toString().toLatin1().toDouble(&ok);
        return ok && member.isString() ? std::optional<QVariant>(QVariant(x)) : std::nullopt;
    }
    if (tag == QLatin1String("@data") && member.isString()) {
        auto decoded = QByteArray::fromBase64Encoding(member.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<QVariant>(QVariant(*decoded)) : std::nullopt;
    }
    if (tag == QLatin1String("@date") && member.isString()) {
        const QDateTime date = QDateTime::fromString(member.toString(), Qt::ISODateWithMs);
        return date.isValid() ? std::optional<QVariant>(QVariant(date)) : std::nullopt;
    }
    if (tag == QLatin1String("@dict") && member.isObject() && level + 2 <= maxDepth) {
        QVariantMap map;
        const QJsonObject object = member.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            std::optional<QVariant> value = fromJson(it.value(), level + 2);
            if (!value) {
                return std::nullopt;
            }
            map.insert(it.key(), std::move(*value));
        }
        return QVariant(map);
    }
    return std::nullopt;
}

std::optional<QVariant> fromJson(const QJsonValue& json, int level) {
    switch (json.type()) {
    case QJsonValue::Bool:
    case QJsonValue::Double:
    case QJsonValue::String:
        return json.toVariant(); // a number without a fraction is an integer
    case QJsonValue::Array: {
        if (level + 1 > maxDepth) {
            return std::nullopt;
        }
        QVariantList list;
        const QJsonArray array = json.toArray();
        list.reserve(array.size());
        for (const QJsonValue& element : array) {
            std::optional<QVariant> value = fromJson(element, level + 1);
            if (!value) {
                return std::nullopt;
            }
            list.append(std::move(*value));
        }
        return QVariant(list);
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        if (object.size() == 1 && isTag(object.begin().key())) {
            return fromTag(object.begin().key(), object.begin().value(), level);
        }
        if (level + 1 > maxDepth) {
            return std::nullopt;
        }
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it) {
            std::optional<QVariant> value = fromJson(it.value(), level + 1);
            if (!value) {
                return std::nullopt;
            }
            map.insert(it.key(), std::move(*value));
        }
        return QVariant(map);
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

QJsonValue toJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double x = value.toDouble();
        if (!needsRealTag(x)) {
            return x;
        }
        if (std::isnan(x) || std::isinf(x)) {
            return tagged("@real", std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf");
        }
        char text[32];
        const std::to_chars_result end = std::to_chars(std::begin(text), std::end(text), x);
        return tagged("@real", QString::fromLatin1(text, end.ptr - text));
    }
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return tagged("@data", QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime:
        return tagged("@date", value.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList()) {
            array.append(toJson(element));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QJsonObject object;
        for (auto it = map.begin(); it != map.end(); ++it) {
            object.insert(it.key(), toJson(it.value()));
        }
        return looksLikeTag(map) ? QJsonValue(tagged("@dict", object)) : QJsonValue(object);
    }
    default:
        if (value.typeId() == qMetaTypeId<StoredValue>()) {
            const StoredValue stored = value.value<StoredValue>();
            return toJson(stored.isEncoded() ? stored.decoded() : stored.held());
        }
        return QJsonValue(); // not reached: the store keeps only the types above
    }
}

Document readText(const QByteArray& bytes) {
    Document document;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) {
        return document;
    }
    document.parsed = true;
    const QJsonObject root = json.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        std::optional<QVariant> value = fromJson(it.value(), 0);
        if (it.key().isEmpty() || !value) {
            ++document.damagedEntries;
            continue;
        }
        document.entries.insert(it.key(), StoredValue(std::move(*value)));
    }
    return document;
}

// --- Binary files -----------------------------------------------------------------

std::optional<QString> readText(QCborStreamReader& reader) {
    QString text;
    auto chunk = reader.readString();
    while (chunk.status == QCborStreamReader::Ok) {
        text += chunk.data;
        chunk = reader.readString();
    }
    return chunk.status == QCborStreamReader::EndOfString ? std::optional<QString>(text)
                                                          : std::nullopt;
}

// Past one whole item (a tag is an item of its own before the one it
// tags), as QCborStreamReader::next() goes, but checking each text where it
// lies instead of making a QString of it: a stored value is walked whole
// before it is used, and this is most of the time of a start with many
// programs. False, with the reader's error or not, for an item that cannot
// be read or nests far deeper than the store writes (which would only
// exhaust the stack).
bool skipItem(QCborStreamReader& reader, int depth = 0) {
    while (reader.isTag()) {
        if (!reader.next()) {
            return false;
        }
    }
    if (reader.isContainer()) {
        if (depth >= 2 * maxDepth || !reader.enterContainer()) {
            return false;
        }
        while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
            if (!skipItem(reader, depth + 1)) {
                return false;
            }
        }
        return reader.lastError() == QCborError::NoError && reader.leaveContainer();
    }
    if (!reader.isString()) {
        return reader.next();
    }
    for (;;) {
        char text[64];
        const qsizetype size = reader.currentStringChunkSize();
        QCborStreamReader::StringResultCode status;
        if (size >= 0 && size <= qsizetype(sizeof text)) {
            const auto chunk = reader.readStringChunk(text, sizeof text);
            if (chunk.status == QCborStreamReader::Ok &&
                !QByteArrayView(text, chunk.data).isValidUtf8()) {
                return false;
            }
            status = chunk.status;
        } else {
            status = reader.readString().status; // a long text: made and checked by Qt
        }
        if (status != QCborStreamReader::Ok) {
            return status == QCborStreamReader::EndOfString;
        }
    }
}

// Past a dictionary's member; whether it is an array of maps goes to
// `arrayOfMaps` (told on the way, so that a dictionary of such arrays is
// walked once).
bool skipMember(QCborStreamReader& reader, bool& arrayOfMaps) {
    arrayOfMaps = reader.isArray();
    if (!arrayOfMaps) {
        return skipItem(reader);
    }
    if (!reader.enterContainer()) {
        return false;
    }
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        arrayOfMaps = arrayOfMaps && reader.isMap();
        if (!skipItem(reader, 1)) {
            return false;
        }
    }
    return reader.lastError() == QCborError::NoError && reader.leaveContainer();
}

// Items the store has no type for read as an invalid QVariant.
QVariant fromCbor(const QCborValue& cbor, int level) {
    switch (cbor.type()) {
    case QCborValue::Integer:
        return cbor.toInteger();
    case QCborValue::Double:
        return cbor.toDouble();
    case QCborValue::False:
    case QCborValue::True:
        return cbor.isTrue();
    case QCborValue::String:
        return cbor.toString();
    case QCborValue::ByteArray:
        return cbor.toByteArray();
    case QCborValue::DateTime:
        return cbor.toDateTime();
    case QCborValue::Array: {
        if (level + 1 > maxDepth) {
            return QVariant();
        }
        QVariantList list;
        const QCborArray array = cbor.toArray();
        list.reserve(array.size());
        for (const QCborValue& element : array) {
            list.append(fromCbor(element, level + 1));
        }
        return list;
    }
    case QCborValue::Map: {
        if (level + 1 > maxDepth) {
            return QVariant();
        }
        QVariantMap map;
        const QCborMap members = cbor.toMap();
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (it.key().isString()) {
                map.insert(it.key().toString(), fromCbor(it.value(), level + 1));
            }
        }
        return map;
    }
    default:
        return QVariant();
    }
}

void writeCbor(QCborStreamWriter& writer, QIODevice& device, const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        writer.append(value.toBool());
        return;
    case QMetaType::LongLong:
        writer.append(qint64(value.toLongLong()));
        return;
    case QMetaType::Double:
        writer.append(value.toDouble());
        return;
    case QMetaType::QString:
        writer.append(value.toString());
        return;
    case QMetaType::QByteArray:
        writer.append(value.toByteArray());
        return;
    case QMetaType::QDateTime:
        writer.append(QCborKnownTags::DateTimeString);
        writer.append(value.toDateTime().toString(Qt::ISODateWithMs));
        return;
    case QMetaType::QVariantList: {
        // Of no stated length: the writer does not count the items put in
        // as they were read (below).
        const QVariantList list = value.toList();
        writer.startArray();
        for (const QVariant& element : list) {
            writeCbor(writer, device, element);
        }
        writer.endArray();
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        writer.startMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            writer.append(it.key());
            writeCbor(writer, device, it.value());
        }
        writer.endMap();
        return;
    }
    default:
        if (value.typeId() == qMetaTypeId<StoredValue>()) {
            const StoredValue stored = value.value<StoredValue>();
            if (stored.isEncoded()) {
                // Whole items, so the writer (which keeps nothing back) can
                // go on after them.
                device.write(stored.encoded().data(), stored.encoded().size());
            } else {
                writeCbor(writer, device, stored.held());
            }
            return;
        }
        writer.appendUndefined(); // not reached: the store keeps only the types above
    }
}

Document readBinary(const QByteArray& bytes) {
    Document document;
    QCborStreamReader reader(bytes);
    if (!reader.isMap() || !reader.enterContainer()) {
        return document;
    }
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        std::optional<QString> key;
        if (reader.isString()) {
            key = readText(reader);
        } else {
            skipItem(reader);
        }
        const qint64 from = reader.currentOffset();
        if (!skipItem(reader)) {
            break;
        }
        if (!key || key->isEmpty()) {
            ++document.damagedEntries;
            continue;
        }
        document.entries.insert(*key, StoredValue(bytes, from, reader.currentOffset() - from));
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer() ||
        reader.currentOffset() != bytes.size()) {
        return Document();
    }
    document.parsed = true;
    return document;
}

QByteArray writeBinary(Entries& entries) {
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    QCborStreamWriter writer(&device);
    writer.startMap();
    QList<std::pair<qint64, qint64>> places;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        writer.append(it.key());
        const qint64 from = device.pos();
        writeCbor(writer, device, QVariant::fromValue(it.value()));
        places.append({from, device.pos() - from});
    }
    writer.endMap();
    device.close();
    qsizetype i = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it, ++i) {
        *it = StoredValue(bytes, places[i].first, places[i].second);
    }
    return bytes;
}

// A decoded value with the StoredValues inside it decoded too.
QVariant resolved(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant& element : list) {
            element = resolved(element);
        }
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (QVariant& member : map) {
            member = resolved(member);
        }
        return map;
    }
    default:
        return value.typeId() == qMetaTypeId<StoredValue>() ? value.value<StoredValue>().decoded()
                                                            : value;
    }
}

} // namespace

// --- StoredValue ------------------------------------------------------------------

QVariant StoredValue::decoded() const {
    if (!isEncoded()) {
        return resolved(value_);
    }
    QCborParserError error{};
    const QCborValue cbor =
        QCborValue::fromCbor(QByteArray::fromRawData(whole_.constData() + from_, size_), &error);
    return error.error == QCborError::NoError ? fromCbor(cbor, 0) : QVariant();
}

bool StoredValue::isDictionary() const {
    if (!isEncoded()) {
        return value_.typeId() == QMetaType::QVariantMap;
    }
    return visitDictionary([](const QString&, const StoredValue&) {});
}

bool StoredValue::isArrayOfDictionaries() const {
    if (!isEncoded()) {
        if (value_.typeId() != QMetaType::QVariantList) {
            return false;
        }
        for (const QVariant& element : value_.toList()) {
            const bool isMap = element.typeId() == QMetaType::QVariantMap ||
                               (element.typeId() == qMetaTypeId<StoredValue>() &&
                                element.value<StoredValue>().isDictionary());
            if (!isMap) {
                return false;
            }
        }
        return true;
    }
    if (arrayOfDictionaries_) {
        return *arrayOfDictionaries_;
    }
    QCborStreamReader reader(whole_.constData() + from_, size_);
    bool arrayOfMaps = false;
    return skipMember(reader, arrayOfMaps) && arrayOfMaps;
}

bool StoredValue::visitDictionary(
    const std::function<void(const QString&, const StoredValue&)>& visit) const {
    if (!isEncoded()) {
        if (value_.typeId() != QMetaType::QVariantMap) {
            return false;
        }
        const QVariantMap map = value_.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            visit(it.key(), it.value().typeId() == qMetaTypeId<StoredValue>()
                                ? it.value().value<StoredValue>()
                                : StoredValue(it.value()));
        }
        return true;
    }
    // Walked whole before the first visit: a map whose members cannot all be
    // read is no dictionary (a part of it would pass for the whole).
    QCborStreamReader reader(whole_.constData() + from_, size_);
    if (!reader.isMap() || !reader.enterContainer()) {
        return false;
    }
    QList<std::pair<QString, StoredValue>> members;
    while (reader.hasNext()) {
        std::optional<QString> key = reader.isString() ? readText(reader) : std::nullopt;
        const qint64 from = reader.currentOffset();
        bool arrayOfMaps = false;
        if (!key || !skipMember(reader, arrayOfMaps)) {
            return false;
        }
        StoredValue member(whole_, from_ + from, reader.currentOffset() - from);
        member.arrayOfDictionaries_ = arrayOfMaps;
        members.append({*key, std::move(member)});
    }
    if (reader.lastError() != QCborError::NoError || !reader.leaveContainer()) {
        return false;
    }
    for (const auto& [key, value] : std::as_const(members)) {
        visit(key, value);
    }
    return true;
}

bool operator==(const StoredValue& a, const StoredValue& b) {
    if (a.isEncoded() && b.isEncoded()) {
        return a.encoded() == b.encoded();
    }
    if (!a.isEncoded() && !b.isEncoded()) {
        // Members held encoded are compared as they are held, not decoded.
        return sameValue(a.value_, b.value_);
    }
    return sameValue(a.decoded(), b.decoded());
}

// --- Files and values -------------------------------------------------------------

Document read(Format format, const QByteArray& bytes) {
    return format == Format::text ? readText(bytes) : readBinary(bytes);
}

QByteArray write(Format format, Entries& entries) {
    if (format == Format::binary) {
        return writeBinary(entries);
    }
    QJsonObject root;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        root.insert(it.key(), toJson(it.value().decoded()));
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<QVariant> normalise(const QVariant& value, QString* why) {
    bool changed = false;
    return normal(value, 0, why, changed);
}

bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId()) {
        return false;
    }
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return (x == y && std::signbit(x) == std::signbit(y)) || (std::isnan(x) && std::isnan(y));
    }
    case QMetaType::QDateTime:
        return a.toDateTime().toString(Qt::ISODateWithMs) ==
               b.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.isSharedWith(y)) {
            return true;
        }
        if (x.size() != y.size()) {
            return false;
        }
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameValue(x[i], y[i])) {
                return false;
            }
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.isSharedWith(y)) {
            return true;
        }
        if (x.size() != y.size()) {
            return false;
        }
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i.key() != j.key() || !sameValue(i.value(), j.value())) {
                return false;
            }
        }
        return true;
    }
    default:
        if (a.typeId() == qMetaTypeId<StoredValue>()) {
            return a.value<StoredValue>() == b.value<StoredValue>();
        }
        return a == b;
    }
}

} // namespace platform::defaults_file
