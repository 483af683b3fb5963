// The asset library's database: a SQLite file "default.realm" in the per-user
// application-data folder named after the application identifier, holding the
// stored classes of StoredObjects.h at schema version 2 (PRAGMA user_version).
//
// openDatabase gives one handle for one save: the caller fetches objects,
// changes them inside Database::write and drops the handle (stored objects
// keep it open while they live). A handle belongs to the thread that opened
// it.
//
// Layout of the file: one table per class, named after the class, with one
// column per scalar or link property (links hold the target's 12-byte id);
// one table "<class>_<list>" per list (owner, position, target); linking
// objects are computed from the list tables. The file carries the library's
// application id in its header, so a foreign SQLite file is refused.
#pragma once

#include "imaging/library/BaseObject.h"
#include "platform/Log.h"

#include <QLocale>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace library {

namespace sql {
class Query;
}

// The file name and schema version of the library database.
inline const QString databaseFileName = QStringLiteral("default.realm");
inline constexpr quint64 schemaVersion = 2;

class Database : public std::enable_shared_from_this<Database> {
public:
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    QString filePath() const;

    // The stored object of class T with this primary key, or none.
    template <typename T> std::shared_ptr<T> object(const ObjectId& primaryKey) {
        return std::static_pointer_cast<T>(objectOf(schemaOf<T>(), primaryKey, &makeObject<T>));
    }
    // Every stored object of class T, in storage order or ordered by one of
    // its scalar properties.
    template <typename T>
    std::vector<std::shared_ptr<T>> objects(const QString& sortProperty = QString(),
                                            bool ascending = true) {
        return castAll<T>(objectsOf(schemaOf<T>(), &makeObject<T>, sortProperty, ascending));
    }

    // Runs `block` in a write transaction: commits when every write in it
    // succeeded, otherwise rolls everything back (objects added in it are
    // unstored again) and gives false with the failure's description in
    // `error`. Another process holding the file is waited for a short time.
    bool write(const std::function<void()>& block, QString* error = nullptr);
    bool isInWriteTransaction() const;
    // Runs `block` in a read transaction, so its reads see one state of the
    // file: false with the first failed read's description in `error` when
    // a read in it failed (the file locked past the busy time-out, a damaged
    // page). Outside a transaction a failed read is only logged and reads as
    // the property's default; inside a write transaction it fails the write
    // as well. No writes inside; inside a write transaction the block simply
    // runs in it.
    bool read(const std::function<void()>& block, QString* error = nullptr);

    // Inside a write transaction: stores an unstored object together with the
    // unstored objects it links to; deletes a stored object, taking it out of
    // every list and clearing every link to it.
    bool add(const std::shared_ptr<BaseObject>& object);
    bool remove(const std::shared_ptr<BaseObject>& object);

private:
    friend class BaseObject;
    friend std::shared_ptr<Database> openDatabase();
    struct Impl;

    explicit Database(std::unique_ptr<Impl> impl);

    std::shared_ptr<BaseObject> objectOf(const ObjectSchema& schema, const ObjectId& id,
                                         ObjectFactory factory);
    std::vector<std::shared_ptr<BaseObject>> objectsOf(const ObjectSchema& schema,
                                                       ObjectFactory factory,
                                                       const QString& sortProperty, bool ascending);
    // A new object of the factory's class that stands for the stored one.
    std::shared_ptr<BaseObject> storedObject(ObjectFactory factory, const ObjectId& id);
    // The objects whose ids a query gives in its first column (a failure is
    // logged as a failed read of `what`).
    std::vector<std::shared_ptr<BaseObject>> objectsFound(sql::Query& query, ObjectFactory factory,
                                                          const QString& what);

    std::unique_ptr<Impl> d;
};

// Opens the library database (creating it with the schema when there is no
// file yet or an empty one, upgrading a file of schema version 0 or 1,
// compacting it when less than half of it is live). Gives none when it cannot
// be opened, after logging "Error opening realm: %s", and leaves such a file
// as it was: one that is not a library, one of a newer schema version, one of
// version 2 whose tables, columns or indexes differ from the schema, one it
// may read but not write, and one picked for compaction whose header does not
// agree with its size or that fails SQLite's quick check.
std::shared_ptr<Database> openDatabase();

// The folder of the library database: the per-user application-data folder
// named after the application identifier, created when missing.
QString databaseFolder();
// Points the library at another folder (tests use a temporary one); an empty
// path restores the standard folder.
void setDatabaseFolder(const QString& folder);

// The compaction rule: whether a file of `totalBytes` of which `usedBytes`
// are live is compacted when opened (less than half live). Logs its finding
// on the "Realm" log object at info level.
bool shouldCompactOnLaunch(qint64 totalBytes, qint64 usedBytes);

// The migration logger, run when a file of an older schema version is
// opened.
void logMigration(quint64 oldSchemaVersion);

// An integer with grouping separators in a locale (the current one by
// default).
QString formatGroupedInteger(qint64 value, const QLocale& locale = QLocale());

// The log object for database housekeeping: the application identifier as
// subsystem, "Realm" as category.
const platform::logging::Logger& realmLog();

} // namespace library
