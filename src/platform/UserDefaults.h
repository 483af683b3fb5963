// The program's per-user settings store: typed values under text keys, in a
// JSON file at the standard per-user location ($XDG_CONFIG_HOME/<organisation>/
// <application>.json, from the application identifier; see UserDefaultsFile.h).
//
// Values keep their types: Booleans, 64-bit integers, doubles, texts,
// dictionaries (QVariantMap) and arrays (QVariantList) of these, byte arrays,
// date-times. Typed reads give the default when the key is absent or its
// value cannot be read as the type, and convert as user defaults do:
// - boolForKey: a number is true when not zero; a text "YES"/"true" (any
//   case) is true, "NO"/"false" false, an integer text true when not zero;
// - integerForKey: a double truncated towards zero (when it fits), a Boolean
//   0 or 1, a whole-integer text its value;
// - doubleForKey: integers and Booleans convert, a number text its value;
// - stringForKey: numbers their decimal text, a Boolean "1" or "0";
// - dictionaryForKey and arrayForKey take only their own type.
//
// Values live in memory: a change costs the changing thread no file work.
// The store's own thread writes the changes a short moment after the first
// (later ones do not put it off); so do synchronize, the destruction and,
// for the standard stores, the process's normal end. A value equal to the
// one held is no change. A value that cannot be stored as it is, or would
// take the file past its limit (8 MiB for settings, 256 MiB for programs),
// is refused and logged (defaults_file::entryOf).
//
// A write takes the lock "<file>.lock" (QLockFile), reads the file again,
// puts the store's changes over it (what other processes stored under other
// keys stays, and is taken in) and replaces it whole (QSaveFile), flushing
// its folder. A file that is a link stays one: its target is written, and
// the lock and temporary files are beside the target. A failed write is
// logged with its reason; the store tries again after 1 s, then after twice
// the pause before (at most a minute), however many changes come meanwhile.
// When a store opens, the temporary files of writers killed in a write are
// removed ("<file>.XXXXXX": six letters or digits, not all small letters).
//
// Only a regular file within the limit is read, and nothing is written over
// one that was not (each case is logged): a file that cannot be read (no
// permission) stays, and writes wait until it can be read; one with entries
// that cannot be read is copied once to "<file>.damaged" (numbered when that
// exists) and its readable entries are used; one that is not a JSON object
// (CBOR map), too large or not a regular file is moved there, and the next
// write stores every value held.
//
// The standard stores: the settings, and the stored programs beside them
// (standardPrograms, "<settings name>.programs.cbor"). When they open, the
// programs an earlier version kept under "Programs" in the settings file
// (or beside the programs under "Programs.moved", "Programs.moved-1", ...)
// join the programs file's "Programs", each under its name or, when that
// holds other steps, "<name> (2)", ...; each such dictionary once
// ("Programs.added" keeps their digests). "Programs" leaves the settings
// file once the programs file is on the disk. While the settings file holds
// them it has the programs file's limit (an earlier version set it none).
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
    // A store kept in the given file (created on the first write; the path
    // is not empty).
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
    // in the dictionary's order, each value as it is held. False, calling
    // nothing, when the key holds no dictionary.
    bool visitDictionary(
        const QString& key,
        const std::function<void(const QString& entryKey, const defaults_file::StoredValue& value)>&
            visit) const;
    bool holdsDictionary(const QString& key) const;
    // The stored value; an invalid QVariant when the key is absent.
    QVariant objectForKey(const QString& key) const;
    // The stored value as it is held; setValue stores it again as it is.
    defaults_file::StoredValue storedValue(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    // Stores the value; the file follows shortly (see above). An invalid
    // QVariant removes the key. Returns false (with a logged error) for an
    // empty key or a value that is refused, which are not stored.
    bool setValue(const QString& key, const QVariant& value);
    void removeObject(const QString& key);
    // Writes pending changes now, on the calling thread, and takes in what
    // other processes stored. Returns false when the changes could not be
    // written (they stay pending, and are tried again in the background).
    bool synchronize();

private:
    friend struct StandardStores;

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
