// A thin layer over SQLite's C interface for the library database: one
// connection with a cache of prepared statements, and queries whose
// parameters are always bound, never spliced into the text.
#pragma once

#include "imaging/library/BaseObject.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace library::sql {

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens (creating when missing) the file; waits up to `busyTimeoutMs` for
    // another process that holds it.
    bool open(const QString& path, int busyTimeoutMs, QString* error);
    bool isOpen() const { return db_ != nullptr; }
    // True when SQLite could open the file for reading only (it falls back
    // to that when the file may not be written).
    bool isReadOnly() const;
    sqlite3* handle() const { return db_; }

    // Runs statements without parameters (transaction control, schema).
    bool exec(const QString& sql, QString* error);
    // The connection's description of its last failure.
    QString lastError() const;
    qint64 changes() const;

private:
    friend class Query;
    struct Cached {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };

    sqlite3* db_ = nullptr;
    QHash<QString, Cached> cache_;
};

// One run of a statement. Prepared statements are taken from the
// connection's cache (or prepared afresh when the cached one is in use) and
// given back reset when the query ends.
class Query {
public:
    Query(Connection& connection, const QString& sql);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool isValid() const { return statement_ != nullptr; }

    // Parameters are numbered from 1.
    void bind(int index, const QVariant& value, ValueKind kind, bool optional);
    void bindId(int index, const ObjectId& id);
    void bindInt(int index, qint64 value);
    void bindNull(int index);

    // Steps to the next row: true on a row, false at the end or on failure.
    bool next();
    // Steps to the end: true when the statement completed.
    bool run();
    bool failed() const { return failed_; }
    QString error() const { return error_; }

    // Columns are numbered from 0.
    QVariant value(int column, ValueKind kind, bool optional) const;
    qint64 intValue(int column) const;
    std::optional<ObjectId> idValue(int column) const;

private:
    void fail();

    Connection& connection_;
    QString sql_;
    sqlite3_stmt* statement_ = nullptr;
    bool cached_ = false;
    bool failed_ = false;
    QString error_;
};

// The value a property of this kind has when nothing is stored.
QVariant defaultValue(ValueKind kind, bool optional);

// A name as an SQL identifier. Only names from the schema are quoted here.
QString quoted(const QString& name);

} // namespace library::sql
