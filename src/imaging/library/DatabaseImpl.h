// The inside of a database handle, shared by the object access and the
// opening routine.
#pragma once

#include "imaging/library/Database.h"
#include "imaging/library/Sqlite.h"

#include <memory>
#include <vector>

namespace library {

struct Database::Impl {
    sql::Connection connection;
    QString path;

    bool inWrite = false;
    QString writeError; // the first failure of the current write transaction
    bool inRead = false;
    QString readError; // the first failure of the current read transaction
    std::vector<std::weak_ptr<BaseObject>> added;
    std::vector<std::weak_ptr<BaseObject>> removed;

    // Before a write: true when it may go ahead. Outside a write transaction
    // the write is refused and logged; after a failure in the transaction
    // the remaining writes are skipped.
    bool mayWrite(const QString& what);
    // Records a failed write (logged when outside a write transaction).
    void fail(const QString& what, const QString& error);
    // Records a failed read as the failure of the current read or write
    // transaction; outside one it is logged.
    void readFailed(const QString& what, const QString& error);

    bool rowExists(const ObjectSchema& schema, const ObjectId& id, QString* error);
    // The id to store in a link or list for `target`: stores an unstored
    // target; refuses one of another database file.
    std::optional<ObjectId> targetId(Database& database, const std::shared_ptr<BaseObject>& target,
                                     const QString& what);
};

} // namespace library
