// The program's per-user settings store: typed values under text keys,
// kept in a JSON file through QSettings at the standard per-user location
// (on Linux $XDG_CONFIG_HOME/<organisation>/<application>.json, both taken
// from the application identifier).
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
// A damaged file never stops the program and is never written over, whether
// it was damaged when the store opened it or became so later (each write
// looks at the file first); each case is logged as an error:
// - a file with entries that cannot be read is copied beside it
//   ("<file>.damaged", numbered when that exists); its readable entries are
//   used;
// - a file that cannot be read or is not a JSON object is moved there, and
//   the next write stores every value the store holds.
// A write reports failure whenever the file did not reach the disk.
//
// All members are thread-safe.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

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
    // The stored value as it is; an invalid QVariant when the key is absent.
    QVariant objectForKey(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    // Stores the value and writes the file. An invalid QVariant removes the
    // key. Returns false (with a logged error) for an empty key or a value of
    // an unsupported type, which are not stored, and for a file that cannot
    // be written (or a damaged one that cannot be kept aside), in which case
    // the value stays in the store and goes to the file with the next write
    // that succeeds.
    bool setValue(const QString& key, const QVariant& value);
    void removeObject(const QString& key);
    // Writes pending changes and reads changes other processes made.
    // Returns false when the file cannot be written.
    bool synchronize();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
