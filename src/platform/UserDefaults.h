// The program's per-user settings store: typed values under text keys,
// kept in a JSON file at the standard per-user location (on Linux
// $XDG_CONFIG_HOME/<organisation>/<application>.json, both taken from the
// application identifier; the file's format is in UserDefaultsFile.h).
//
// Values keep their types across a restart: Booleans, 64-bit integers,
// doubles, texts, dictionaries (QVariantMap) and arrays (QVariantList) of
// these, byte arrays and date-times. Other value types are refused.
//
// Typed reads give the default when the key is absent or its value cannot be
// read as the type asked for, and convert where the usual user-defaults
// conventions do:
// - boolForKey: a number is true when not zero; a text "YES"/"true" (any case)
//   is true, "NO"/"false" false, an integer text true when not zero.
// - integerForKey: a double is truncated towards zero (when it fits); a
//   Boolean gives 0 or 1; a text that is a whole integer gives its value.
// - doubleForKey: integers and Booleans convert; a text that is a whole number
//   gives its value.
// - stringForKey: numbers give their decimal text; a Boolean "1" or "0".
// - dictionaryForKey and arrayForKey take only their own type.
//
// Values live in memory: a write changes the store at once and costs the
// writing thread no file work. Changes are written to the file off the
// writing thread, a short moment after the first of them (several changes
// in that moment go in one write), by synchronize, when a store is destroyed
// and, for the standard store, when the process exits normally. Storing a
// value equal to the one held is no change and writes nothing. A large value (such as the stored
// programs) is held in its compact text and decoded when it is read.
//
// Other processes may change the file: before each write the store looks at
// it again when it changed since the store last read or wrote it, takes in
// the values other processes stored under keys this store has not changed
// since, and writes its own changes over them, so neither side loses a key.
// Writers take the file's lock file ("<file>.lock") while they work, and
// the file is replaced whole (written beside and renamed over it), so a
// reader never sees half a file.
//
// A damaged file never stops the program and is never written over, whether
// it was damaged when the store opened it or became so later; each case is
// logged as an error:
// - a file with entries that cannot be read is copied beside it
//   ("<file>.damaged", numbered when that exists); its readable entries are
//   used;
// - a file that cannot be read or is not a JSON object is moved there, and
//   the next write stores every value the store holds.
// A write that fails (the file or its folder cannot be made, the disk is
// full, a damaged file cannot be kept aside) is logged with the file and the
// reason; the values stay in the store and go to the file with the next
// write that succeeds.
//
// All members are thread-safe.
#pragma once

#include "platform/UserDefaultsFile.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace platform {

class UserDefaults {
public:
    // A store kept in the given file (created on the first write).
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide standard store. It lives until the process ends.
    static UserDefaults& standard();
    // Points the standard store at another file (tests use a temporary
    // one); an empty path restores the standard location.
    static void setStandardPath(const QString& filePath);
    // The file of the standard location.
    static QString standardLocation();

    QString filePath() const;

    bool boolForKey(const QString& key, bool defaultValue = false) const;
    qint64 integerForKey(const QString& key, qint64 defaultValue = 0) const;
    double doubleForKey(const QString& key, double defaultValue = 0) const;
    QString stringForKey(const QString& key, const QString& defaultValue = QString()) const;
    QVariantMap dictionaryForKey(const QString& key,
                                 const QVariantMap& defaultValue = QVariantMap()) const;
    QVariantList arrayForKey(const QString& key,
                             const QVariantList& defaultValue = QVariantList()) const;
    // Calls `visit` with each entry of the dictionary stored under the key,
    // in the dictionary's order, decoding one entry at a time (a large
    // stored dictionary is never decoded whole). False, calling nothing,
    // when the key holds no dictionary.
    bool visitDictionary(
        const QString& key,
        const std::function<void(const QString& entryKey, const QVariant& value)>& visit) const;
    // As visitDictionary, each entry's value given undecoded, as its compact
    // text (defaults_file::unpack decodes it) in a part that a reader can
    // keep without copying it, so that it decodes only what it needs when it
    // needs it.
    bool visitDictionaryTexts(
        const QString& key,
        const std::function<void(const QString& entryKey, const defaults_file::PackedPart& text)>&
            visit) const;
    // Whether the key holds a dictionary (a large one is not decoded for this).
    bool holdsDictionary(const QString& key) const;
    // The stored value as it is; an invalid QVariant when the key is absent.
    QVariant objectForKey(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    // Stores the value; the file follows shortly (see above). An invalid
    // QVariant removes the key. Returns false (with a logged error) for an
    // empty key or a value of an unsupported type, which are not stored, and
    // for a store without a file.
    bool setValue(const QString& key, const QVariant& value);
    void removeObject(const QString& key);
    // Writes pending changes now, on the calling thread, and reads changes
    // other processes made. Returns false when the changes could not be
    // written (they stay pending).
    bool synchronize();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
