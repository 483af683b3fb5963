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
// writing thread no file work. Changes are written to the file by the store's
// own thread a short moment after the first of them (the changes made in
// that moment go in one write; later changes do not put it off), by
// synchronize, when a store is destroyed and, for the standard stores, when
// the process exits normally. Storing a value equal to the one held is no
// change and writes nothing. A value that could not be read back as it is
// stored is refused (see defaults_file::normalise).
//
// Other processes may change the file: before each write the store looks at
// it again when it changed since the store last read or wrote it, takes in
// the values other processes stored under keys this store has not changed
// since, and writes its own changes over them, so neither side loses a key.
// Writers hold a lock on "<file>.lock" while they work, and the file is
// replaced whole (written beside it, flushed to the disk, renamed over it,
// and the folder flushed), so a reader never sees half a file.
//
// Only a regular file of at most a bound size is read (a few MiB for a text
// file, a few hundred for a binary one), and no larger one is written (the
// write fails and is logged). A damaged file never stops the program and is
// never written over, whether it was damaged when the store opened it or
// became so later; each case is logged as an error:
// - a file with entries that cannot be read is copied beside it
//   ("<file>.damaged", numbered when that exists; not again when a copy of
//   the same bytes is already there); its readable entries are used;
// - a file that cannot be read, is not a JSON object (a CBOR map), is too
//   large or is not a regular file (a folder, a FIFO, a device, a link to
//   one) is moved there unread, and the next write stores every value the
//   store holds.
// A write that fails is logged with the file and the reason (the system's
// error text); the values stay in the store and the store tries again in
// the background, at growing intervals, until a write succeeds.
//
// The standard stores: the settings, and beside them the stored programs
// (standardPrograms, a binary file "<settings name>.programs.cbor"). A
// settings file of an earlier version holds the programs under "Programs":
// when the standard stores open, that value moves to the programs file, and
// is removed from the settings file only once the programs file is on the
// disk (so an interrupted move is made again at the next start).
//
// All members are thread-safe.
#pragma once

#include "platform/UserDefaultsFile.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class UserDefaults {
public:
    // A store kept in the given file (created on the first write).
    explicit UserDefaults(const QString& filePath,
                          defaults_file::Format format = defaults_file::Format::text);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // From the first change not yet written to the write that takes it and
    // every change made meanwhile.
    static constexpr std::chrono::milliseconds writeDelay{100};

    // The process-wide standard stores: the settings and the stored
    // programs. They live until the process ends.
    static UserDefaults& standard();
    static UserDefaults& standardPrograms();
    // Points the standard stores at another settings file and the programs
    // file beside it (tests use a temporary one); an empty path restores the
    // standard location.
    static void setStandardPath(const QString& filePath);
    // The settings file of the standard location.
    static QString standardLocation();
    // The programs file beside a settings file.
    static QString programsPath(const QString& settingsPath);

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
    // in the dictionary's order, each value as it is held (a large stored
    // dictionary is never decoded whole). False, calling nothing, when the
    // key holds no dictionary.
    bool visitDictionary(
        const QString& key,
        const std::function<void(const QString& entryKey, const defaults_file::StoredValue& value)>&
            visit) const;
    // Whether the key holds a dictionary (a large one is not decoded for this).
    bool holdsDictionary(const QString& key) const;
    // The stored value as it is; an invalid QVariant when the key is absent.
    QVariant objectForKey(const QString& key) const;
    // The stored value as it is held (undecoded, even when it cannot be
    // decoded); setValue stores it again as it is.
    defaults_file::StoredValue storedValue(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    // Stores the value; the file follows shortly (see above). An invalid
    // QVariant removes the key. Returns false (with a logged error) for an
    // empty key or a value that cannot be stored as it is, which are not
    // stored, and for a store without a file.
    bool setValue(const QString& key, const QVariant& value);
    void removeObject(const QString& key);
    // Writes pending changes now, on the calling thread, and reads changes
    // other processes made. Returns false when the changes could not be
    // written (they stay pending, and are tried again in the background).
    bool synchronize();

private:
    friend struct StandardStores;
    UserDefaults(const QString& filePath, defaults_file::Format format, qint64 sizeBound);

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
