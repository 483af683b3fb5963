// The user-defaults store's file and the forms in which the store keeps its
// values.
//
// The file is one JSON object: stored key -> value, one member per line,
// indented by four spaces per level. Booleans, texts and arrays are plain
// JSON; a plain JSON number is a double. What JSON cannot tell apart is
// tagged as an object with one member whose name starts with '@':
//   {"@int": 5}            64-bit integer (a text when beyond 2^53)
//   {"@real": "nan"}       a double JSON cannot write ("nan", "inf", "-inf")
//   {"@data": "base64"}    byte array
//   {"@date": "ISO 8601"}  date-time
//   {"@dict": {...}}       a dictionary that would look like a tag itself
// Any other object is a dictionary. JSON null and tags that cannot be read
// make the entry that holds them unreadable.
//
// The store keeps a small value decoded and a large one packed: as its
// compact JSON text, decoded again when it is read. A packed value takes a
// fraction of the memory of its decoded form and is written back to the file
// without being encoded again.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace platform::defaults_file {

// One stored value: decoded, or packed.
struct Entry {
    QVariant value;
    QByteArray packed; // the JSON text of the value; null when decoded

    bool isPacked() const { return !packed.isNull(); }
    // The value, decoded when packed (an invalid QVariant if it cannot be).
    QVariant decoded() const;
};
using Entries = QMap<QString, Entry>;

// Values whose text in the file is at least this long are kept packed.
inline constexpr qsizetype packFromSize = 64 * 1024;

struct Document {
    bool parsed = false; // the text is one JSON object
    Entries entries;     // the entries that can be read
    int damagedEntries = 0;
};

// Removes the white space between the tokens of a JSON text given piece by
// piece, keeping one space where two tokens would otherwise join: a file is
// read in small pieces and held only in its compact form. What decode makes
// of the compact text is what it makes of the whole.
class Compactor {
public:
    void add(QByteArrayView piece);
    // The compact text so far; the compactor starts again.
    QByteArray take();

private:
    QByteArray text_;
    bool inString_ = false;
    bool escaped_ = false;
    bool spaced_ = false;
};

// Reads a file's text. Entries with an empty key or a value that cannot be
// read are left out and counted.
Document decode(QByteArray text, qsizetype packFrom = packFromSize);

// A value from its compact text; none when it cannot be read.
std::optional<QVariant> unpack(QByteArrayView packed);

// Whether a packed value is a dictionary, mostly without decoding it.
bool packedIsDictionary(QByteArrayView packed);

// A part of a packed text that holds the whole text (shared, not copied), so
// that a reader can keep it and decode it when it needs it.
class PackedPart {
public:
    PackedPart() = default;
    PackedPart(const QByteArray& whole, QByteArrayView part)
        : whole_(whole), from_(part.data() - whole.constData()), size_(part.size()) {}

    QByteArrayView view() const { return QByteArrayView(whole_).sliced(from_, size_); }

private:
    QByteArray whole_;
    qsizetype from_ = 0;
    qsizetype size_ = 0;
};

// Calls `visit` with each member of a packed dictionary and the compact text
// of its value, undecoded (unpack decodes it). False, calling nothing, when
// the packed value is not a dictionary.
bool visitPackedDictionaryTexts(QByteArrayView packed,
                                const std::function<void(const QString&, QByteArrayView)>& visit);
// As visitPackedDictionaryTexts, each member decoded one at a time.
bool visitPackedDictionary(QByteArrayView packed,
                           const std::function<void(const QString&, const QVariant&)>& visit);

// Whether a packed value is an array of dictionaries only (an empty array
// is), checked without decoding the dictionaries (whose text is taken to be
// as a packed value holds it: read whole before).
bool packedIsArrayOfDictionaries(QByteArrayView packed);

// The compact JSON text of a value of the store's types (see normalise in
// the store).
QByteArray pack(const QVariant& value);

// Writes the file's text of the entries. False when the device refuses a write.
bool write(QIODevice& device, const Entries& entries);

} // namespace platform::defaults_file
