// The user-defaults store's files and the forms in which it keeps values.
//
// Two file formats, both read and written by Qt's own classes:
//
// - Text (the settings file): one JSON object, stored key -> value, indented.
//   Booleans, integers, texts, arrays and objects are plain JSON. Where JSON
//   would lose a type, the value is tagged as an object with one member whose
//   name starts with '@':
//     {"@real": "5"}         a double that JSON would read as an integer (a
//                            whole number, -0) or cannot write ("nan",
//                            "inf", "-inf")
//     {"@data": "base64"}    byte array
//     {"@date": "ISO 8601"}  date-time
//     {"@dict": {...}}       a dictionary that would look like a tag itself
//   Files of the earlier form read the same: there a plain number is a double
//   and an integer is tagged as {"@int": 5} (a text beyond 2^53); a plain
//   number without a fraction reads as an integer now, which the store's
//   typed reads read alike. JSON null and tags that cannot be read make the
//   entry that holds them unreadable.
//
// - Binary (the stored programs, a file of many megabytes): one CBOR map,
//   stored key -> value, with CBOR's own types, so no tags. A value is held
//   as its encoded bytes and decoded when it is read; a dictionary's members
//   can be visited one at a time, each still encoded. Inside a value, items
//   the store has no type for (null, undefined, unknown tags) read as an
//   invalid QVariant.
//
// Values nest at most maxDepth levels (counted as JSON writes them, tags
// included), on writing as on reading.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace platform::defaults_file {

enum class Format { text, binary };

inline constexpr int maxDepth = 512;

// A stored value: decoded, or a binary file's encoded item, decoded when it is
// read (sharing the file's bytes, not copying them).
class StoredValue {
public:
    StoredValue() = default;
    explicit StoredValue(QVariant value) : value_(std::move(value)) {}
    StoredValue(const QByteArray& whole, qsizetype from, qsizetype size)
        : whole_(whole), from_(from), size_(size) {}

    bool isEncoded() const { return !whole_.isNull(); }
    // A decoded value as it is held: values inside it read from a file are
    // StoredValues still.
    const QVariant& held() const { return value_; }
    QByteArrayView encoded() const { return QByteArrayView(whole_).sliced(from_, size_); }
    // The value; an invalid QVariant when its bytes cannot be read.
    QVariant decoded() const;
    // A dictionary whose members can all be read (the members of an
    // encoded one are walked, not decoded).
    bool isDictionary() const;
    // An array whose elements are all dictionaries (an empty one is),
    // without decoding the dictionaries.
    bool isArrayOfDictionaries() const;
    // Calls `visit` with each member of a dictionary, in order, undecoded.
    // False, calling nothing, when the value is not a dictionary (see
    // isDictionary).
    bool
    visitDictionary(const std::function<void(const QString&, const StoredValue&)>& visit) const;

    // Held alike: the same bytes, or decoded values stored alike.
    friend bool operator==(const StoredValue& a, const StoredValue& b);

private:
    QVariant value_;
    QByteArray whole_;
    qsizetype from_ = 0;
    qsizetype size_ = 0;
    std::optional<bool> arrayOfDictionaries_; // when known from a walk
};

using Entries = QMap<QString, StoredValue>;

struct Document {
    bool parsed = false; // the bytes are one JSON object or one CBOR map
    Entries entries;     // the entries that can be read
    int damagedEntries = 0;
};

// Reads a file's bytes. Entries with an empty key or a value that cannot be
// read are left out and counted.
Document read(Format format, const QByteArray& bytes);
// The file's bytes of the entries. Binary entries record where each value
// lies in the bytes (as read would give it).
QByteArray write(Format format, Entries& entries);

// A value brought to the types the store keeps: Booleans, 64-bit integers,
// doubles, texts, byte arrays, date-times, lists and string-keyed maps of
// these (and StoredValues); none, with the reason, for a value that could not
// be read back as it is (another type, an integer beyond 64 bits, a text or
// key that is not valid UTF-16 or starts with U+FEFF, a date-time outside the
// years 0 to 9999, deeper nesting than maxDepth).
std::optional<QVariant> normalise(const QVariant& value, QString* why);

// Whether two normalised values would be stored alike.
bool sameValue(const QVariant& a, const QVariant& b);

} // namespace platform::defaults_file

Q_DECLARE_METATYPE(platform::defaults_file::StoredValue)
