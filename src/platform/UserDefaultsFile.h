// The user-defaults store's files and the form in which it holds values.
//
// The store holds each value as a QCborValue. Two file formats, both read
// and written by Qt's own classes:
//
// - Text (the settings file): one JSON object, key -> value, indented.
//   Booleans, integers, texts, arrays and objects are plain JSON. Where JSON
//   would lose a type, the value is an object with one member whose name
//   starts with '@':
//     {"@real": "5"}         a double JSON would read as an integer (a whole
//                            number, -0) or cannot write ("nan", "inf", "-inf")
//     {"@data": "base64"}    byte array
//     {"@date": "ISO 8601"}  date-time
//     {"@dict": {...}}       a dictionary that would look like a tag itself
//   Files of an earlier form read the same: there an integer may be tagged
//   {"@int": 5} (a text beyond 2^53). JSON null and tags that cannot be read
//   make the entry that holds them unreadable; a dictionary entry keeps its
//   members that can be read.
//
// - Binary (the stored programs): one CBOR map, key -> value, in CBOR's own
//   types. Each entry, and each member of an entry that is a map, is decoded
//   on its own by QCborValue::fromCbor, so one that cannot be read costs
//   only itself (one bad program costs only that program). A key that is not
//   UTF-8 text makes its entry unreadable. The reading ends at the reader's
//   first error (an item it cannot get past, such as a text inside a value
//   that is not UTF-8): what came before it is used.
#pragma once

#include <QCborValue>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace platform::defaults_file {

enum class Format { text, binary };

// A value as the store holds it.
class StoredValue {
public:
    StoredValue() = default;
    explicit StoredValue(QCborValue value) : value_(std::move(value)) {}

    const QCborValue& cbor() const { return value_; }
    // In Qt's types (QVariantMap, QVariantList, qint64, ...); an invalid
    // QVariant for none.
    QVariant decoded() const { return value_.toVariant(); }
    // A map whose keys are all texts.
    bool isDictionary() const;
    // An array whose elements are all dictionaries (an empty one is).
    bool isArrayOfDictionaries() const;
    // Calls `visit` with each member of a dictionary, in order. False,
    // calling nothing, when the value is not a dictionary.
    bool
    visitDictionary(const std::function<void(const QString&, const StoredValue&)>& visit) const;

    friend bool operator==(const StoredValue& a, const StoredValue& b) {
        return a.value_ == b.value_;
    }

private:
    QCborValue value_;
};

struct Entry {
    StoredValue value;
    qint64 size = 0; // its bytes in the file, roughly

    friend bool operator==(const Entry& a, const Entry& b) { return a.value == b.value; }
};
using Entries = QMap<QString, Entry>;

struct Document {
    bool parsed = false; // one JSON object, or one CBOR map
    Entries entries;     // the entries that can be read
    int damagedEntries = 0;
};

Document read(Format format, const QByteArray& bytes);
QByteArray write(Format format, const Entries& entries);

// Containers nest at most this deep in a stored value.
inline constexpr int maxDepth = 512;

// The value as the store holds it: Booleans, integers of up to 64 bits,
// doubles, texts, byte arrays, date-times, lists and string-keyed maps of
// these (and StoredValues, as they are). None, with the reason, for other
// types and for a value that would not read back as it is (a text or key
// that is not valid UTF-16 or starts with U+FEFF, a date-time outside the
// years 0 to 9999, nesting deeper than maxDepth).
std::optional<StoredValue> storedValueOf(const QVariant& value, QString* why);
// The entry the value makes in a file of the format, with its size. None,
// with the reason, when it would not read back as it is (a key that is not
// valid UTF-16 or starts with U+FEFF; a text file is written and read back
// to see).
std::optional<Entry> entryOf(Format format, const QString& key, const StoredValue& value,
                             QString* why);

} // namespace platform::defaults_file

Q_DECLARE_METATYPE(platform::defaults_file::StoredValue)
