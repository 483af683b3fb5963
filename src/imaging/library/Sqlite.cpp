/*
 * Wraps SQLite's C calls: Connection owns the handle and a cache of prepared statements keyed by
 * SQL text, and each Query borrows a cached statement (or prepares a private one when it is busy),
 * binds parameters, steps rows and converts columns by ValueKind. Binding and reading share
 * defaultValue and the "NaN" text, so a NaN bound here reads back as NaN. A Query must end before
 * its Connection, whose destructor finalizes the cached statements it hands back.
 */
#include "imaging/library/Sqlite.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <sqlite3.h>

namespace library::sql {
namespace {

// SQLite stores a NaN as NULL, so a NaN double is kept as this text.
constexpr char nanText[] = "NaN";

} // namespace

// Only cached statements are finalized here; a Query's private statement is finalized by that
// Query.
Connection::~Connection() {
    for (const Cached& cached : std::as_const(cache_)) {
        sqlite3_finalize(cached.statement);
    }
    if (db_) {
        sqlite3_close_v2(db_);
    }
}

// `error` is written without a null check on failure, so callers must pass one here, unlike
// exec().
bool Connection::open(const QString& path, int busyTimeoutMs, QString* error) {
    const QByteArray file = path.toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite may give a handle even when opening fails; its message is then used instead of the
    // bare result code's text, and the handle is closed either way.
    if (rc != SQLITE_OK) {
        *error = db_ ? lastError() : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    return true;
}

bool Connection::isReadOnly() const {
    return db_ && sqlite3_db_readonly(db_, "main") == 1;
}

bool Connection::exec(const QString& sql, QString* error) {
    const QByteArray text = sql.toUtf8();
    if (sqlite3_exec(db_, text.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (error) {
            *error = lastError();
        }
        return false;
    }
    return true;
}

QString Connection::lastError() const {
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

qint64 Connection::changes() const {
    return sqlite3_changes64(db_);
}

Query::Query(Connection& connection, const QString& sql) : connection_(connection), sql_(sql) {
    // A free cached statement is borrowed; one already in use (a nested query with the same text)
    // gets a fresh statement that this Query alone finalizes; unseen text is prepared as
    // persistent and cached, marked in use.
    auto it = connection_.cache_.find(sql);
    if (it != connection_.cache_.end() && !it->inUse) {
        statement_ = it->statement;
        it->inUse = true;
        cached_ = true;
        return;
    }
    const QByteArray text = sql.toUtf8();
    const bool keep = it == connection_.cache_.end();
    if (sqlite3_prepare_v3(connection_.db_, text.constData(), int(text.size()),
                           keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement_,
                           nullptr) != SQLITE_OK) {
        // A failed prepare leaves the Query invalid: binds are ignored, next() and run() answer
        // false, and error() holds the connection's message.
        statement_ = nullptr;
        fail();
        return;
    }
    if (keep) {
        connection_.cache_.insert(sql, Connection::Cached{statement_, true});
        cached_ = true;
    }
}

Query::~Query() {
    if (!statement_) {
        return;
    }
    if (!cached_) {
        sqlite3_finalize(statement_);
        return;
    }
    // Reset and cleared bindings let the next borrower start at the first row with no leftover
    // parameters.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    connection_.cache_[sql_].inUse = false;
}

void Query::fail() {
    // Only the first failure is recorded, so later failures cannot replace its message.
    if (!failed_) {
        failed_ = true;
        error_ = connection_.lastError();
    }
}

void Query::bind(int index, const QVariant& value, ValueKind kind, bool optional) {
    if (!statement_) {
        return;
    }
    // A missing value binds NULL when optional or a link, and the kind's default otherwise; links
    // must take NULL because defaultValue gives them no value, which would recurse here without
    // end.
    if (!value.isValid()) {
        if (optional || kind == ValueKind::Link) {
            bindNull(index);
            return;
        }
        bind(index, defaultValue(kind, false), kind, false);
        return;
    }
    switch (kind) {
    case ValueKind::ObjectId:
    case ValueKind::Link:
        bindId(index, value.value<ObjectId>());
        return;
    case ValueKind::Bool:
        bindInt(index, value.toBool() ? 1 : 0);
        return;
    case ValueKind::Int:
        bindInt(index, value.toLongLong());
        return;
    case ValueKind::Double: {
        const double x = value.toDouble();
        if (std::isnan(x)) {
            // The static text needs no copy (SQLITE_STATIC); value() turns it back into NaN.
            sqlite3_bind_text(statement_, index, nanText, -1, SQLITE_STATIC);
        } else {
            sqlite3_bind_double(statement_, index, x);
        }
        return;
    }
    case ValueKind::String: {
        // An empty text stays an empty text, not NULL (constData is never a
        // null pointer, which SQLite would take as NULL).
        const QByteArray utf8 = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since `utf8` is freed when this case ends.
        sqlite3_bind_text(statement_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return;
    }
    case ValueKind::Date: {
        const QDateTime date = value.toDateTime();
        // An invalid date binds as a missing one: NULL when optional, otherwise the default of 0
        // ms after the epoch.
        if (!date.isValid()) {
            bind(index, QVariant(), kind, optional);
            return;
        }
        // Milliseconds since the epoch, so one second past it binds as 1000.
        bindInt(index, date.toMSecsSinceEpoch());
        return;
    }
    case ValueKind::List:
    case ValueKind::LinkingObjects:
        break;
    }
    bindNull(index);
}

void Query::bindId(int index, const ObjectId& id) {
    if (statement_) {
        sqlite3_bind_blob(statement_, index, id.bytes().data(), int(ObjectId::size),
                          SQLITE_TRANSIENT);
    }
}

void Query::bindInt(int index, qint64 value) {
    if (statement_) {
        sqlite3_bind_int64(statement_, index, value);
    }
}

void Query::bindNull(int index) {
    if (statement_) {
        sqlite3_bind_null(statement_, index);
    }
}

bool Query::next() {
    if (!statement_ || failed_) {
        return false;
    }
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    // SQLITE_DONE ends the rows without error; any other code marks the query failed.
    if (rc != SQLITE_DONE) {
        fail();
    }
    return false;
}

bool Query::run() {
    // Rows are stepped and dropped, for statements whose results are not read.
    while (next()) {
    }
    return statement_ && !failed_;
}

QVariant Query::value(int column, ValueKind kind, bool optional) const {
    // The storage type is read before any value accessor, as SQLite's later conversions would make
    // it meaningless; a NULL yields the kind's default, no value when optional.
    const int type = sqlite3_column_type(statement_, column);
    if (type == SQLITE_NULL) {
        return defaultValue(kind, optional);
    }
    switch (kind) {
    case ValueKind::ObjectId:
    case ValueKind::Link: {
        const auto id = idValue(column);
        // A blob of the wrong length reads as the default, which for a link is no value.
        return id ? QVariant::fromValue(*id) : defaultValue(kind, optional);
    }
    case ValueKind::Bool:
        return QVariant(sqlite3_column_int64(statement_, column) != 0);
    case ValueKind::Int:
        return QVariant(qint64(sqlite3_column_int64(statement_, column)));
    case ValueKind::Double:
        // Only the TEXT "NaN" becomes NaN again; anything else goes through SQLite's conversion to
        // double.
        if (type == SQLITE_TEXT) {
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
            if (text && qstrcmp(text, nanText) == 0) {
                return QVariant(std::nan(""));
            }
        }
        return QVariant(sqlite3_column_double(statement_, column));
    case ValueKind::String: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        // The byte count is taken after the text so it measures the UTF-8 just produced; a null
        // text pointer still gives an empty, not null, string.
        const int size = sqlite3_column_bytes(statement_, column);
        return QVariant(text ? QString::fromUtf8(text, size) : QString(QLatin1String("")));
    }
    case ValueKind::Date:
        return QVariant(
            QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(statement_, column), Qt::UTC));
    case ValueKind::List:
    case ValueKind::LinkingObjects:
        break;
    }
    return QVariant();
}

qint64 Query::intValue(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::optional<ObjectId> Query::idValue(int column) const {
    // A zero-length blob comes back as a null pointer, so empty and mismatched blobs both give no
    // id, while a 12-byte blob always converts.
    const void* blob = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (!blob || size != int(ObjectId::size)) {
        return std::nullopt;
    }
    return ObjectId::fromBytes(QByteArray(static_cast<const char*>(blob), size));
}

QVariant defaultValue(ValueKind kind, bool optional) {
    // Optional properties default to no value; among required kinds, links, lists and linking
    // objects have none either.
    if (optional) {
        return QVariant();
    }
    switch (kind) {
    case ValueKind::ObjectId:
        return QVariant::fromValue(ObjectId());
    case ValueKind::Bool:
        return QVariant(false);
    case ValueKind::Int:
        return QVariant(qint64(0));
    case ValueKind::Double:
        return QVariant(0.0);
    case ValueKind::String:
        return QVariant(QString(QLatin1String("")));
    case ValueKind::Date:
        return QVariant(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    case ValueKind::Link:
    case ValueKind::List:
    case ValueKind::LinkingObjects:
        break;
    }
    return QVariant();
}

QString quoted(const QString& name) {
    QString text = name;
    // Embedded double quotes are doubled, so a"b becomes "a""b".
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace library::sql
