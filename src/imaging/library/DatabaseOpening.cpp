// Opening the library database: its folder, the checks that refuse a file
// without changing it, the compaction rule, the migration logger and the
// schema.
#include "imaging/library/DatabaseImpl.h"
#include "imaging/library/StoredObjects.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

#include <mutex>

namespace library {
namespace {

using sql::quoted;

// Marks a SQLite file as a library database (PRAGMA application_id).
constexpr qint64 libraryApplicationId = 0x4B564C42; // "KVLB"

// How long an open or a write waits for another process holding the file.
constexpr int busyTimeoutMs = 2000;

struct FolderOverride {
    std::mutex mutex;
    QString folder;
};

FolderOverride& folderOverride() {
    static FolderOverride* state = new FolderOverride;
    return *state;
}

// What the file's header and catalog say.
struct FileState {
    qint64 applicationId = 0;
    qint64 userVersion = 0;
    qint64 pageCount = 0;
    qint64 freePages = 0;
    qint64 pageSize = 0;
    QHash<QString, QSet<QString>> tables; // table -> columns
    QSet<QString> indexes;
};

bool readInteger(sql::Connection& connection, const QString& pragma, qint64* value,
                 QString* error) {
    sql::Query q(connection, QStringLiteral("PRAGMA ") + pragma);
    if (!q.next()) {
        *error = q.failed() ? q.error() : QStringLiteral("no value for %1").arg(pragma);
        return false;
    }
    *value = q.intValue(0);
    return true;
}

// Reads the header and the catalog in one read transaction. The first read
// is where SQLite finds a file that is not a database or whose first page is
// damaged, or waits for another process that holds the file.
bool readFileState(sql::Connection& connection, FileState* state, QString* error) {
    if (!connection.exec(QStringLiteral("BEGIN"), error)) {
        return false;
    }
    bool ok =
        readInteger(connection, QStringLiteral("application_id"), &state->applicationId, error) &&
        readInteger(connection, QStringLiteral("user_version"), &state->userVersion, error) &&
        readInteger(connection, QStringLiteral("page_count"), &state->pageCount, error) &&
        readInteger(connection, QStringLiteral("freelist_count"), &state->freePages, error) &&
        readInteger(connection, QStringLiteral("page_size"), &state->pageSize, error);
    if (ok) {
        sql::Query columns(connection,
                           QStringLiteral("SELECT m.name, p.name FROM sqlite_master AS m, "
                                          "pragma_table_info(m.name) AS p WHERE m.type = 'table'"));
        while (columns.next()) {
            state->tables[columns.value(0, ValueKind::String, false).toString()].insert(
                columns.value(1, ValueKind::String, false).toString());
        }
        sql::Query indexes(connection,
                           QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"));
        while (indexes.next()) {
            state->indexes.insert(indexes.value(0, ValueKind::String, false).toString());
        }
        if (columns.failed() || indexes.failed()) {
            *error = columns.failed() ? columns.error() : indexes.error();
            ok = false;
        }
    }
    connection.exec(QStringLiteral("COMMIT"), nullptr);
    return ok;
}

QString columnDefinition(const PropertyInfo& p) {
    QString type;
    switch (p.kind) {
    case ValueKind::ObjectId:
        return QStringLiteral("BLOB PRIMARY KEY NOT NULL");
    case ValueKind::Bool:
    case ValueKind::Int:
        type = QStringLiteral("INTEGER");
        break;
    case ValueKind::Double:
        type = QStringLiteral("REAL");
        break;
    case ValueKind::String:
        return p.optional ? QStringLiteral("TEXT") : QStringLiteral("TEXT NOT NULL DEFAULT ''");
    case ValueKind::Date:
        type = QStringLiteral("INTEGER");
        break;
    case ValueKind::Link:
    case ValueKind::List:
    case ValueKind::LinkingObjects:
        return QStringLiteral("BLOB");
    }
    return p.optional ? type : type + QStringLiteral(" NOT NULL DEFAULT 0");
}

bool isColumn(const PropertyInfo& p) {
    return detail::isScalar(p.kind) || p.kind == ValueKind::Link;
}

const QStringList listColumns{QStringLiteral("owner"), QStringLiteral("position"),
                              QStringLiteral("target")};

// The statements that bring the file's catalog to the schema: missing tables,
// columns and indexes are added; nothing is dropped. False (with the reason)
// when a table lacks what cannot be added.
bool schemaChanges(const FileState& file, QStringList* statements, QString* error) {
    const auto addIndex = [&](const QString& name, const QString& table, const QString& column) {
        if (!file.indexes.contains(name)) {
            *statements << QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                               .arg(quoted(name), quoted(table), quoted(column));
        }
    };
    for (const ObjectSchema* schema : storedClasses()) {
        const auto existing = file.tables.constFind(schema->className);
        QStringList definitions;
        for (const PropertyInfo& p : schema->properties) {
            if (!isColumn(p)) {
                continue;
            }
            const QString column = quoted(p.name) + QLatin1Char(' ') + columnDefinition(p);
            if (existing == file.tables.constEnd()) {
                definitions << column;
            } else if (!existing->contains(p.name)) {
                if (p.kind == ValueKind::ObjectId) {
                    *error = QStringLiteral("table %1 has no primary key %2")
                                 .arg(schema->className, p.name);
                    return false;
                }
                *statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                                   .arg(quoted(schema->className), column);
            }
        }
        if (existing == file.tables.constEnd()) {
            *statements << QStringLiteral("CREATE TABLE %1 (%2)")
                               .arg(quoted(schema->className),
                                    definitions.join(QStringLiteral(", ")));
        }
        for (const PropertyInfo& p : schema->properties) {
            if (p.kind == ValueKind::Link) {
                addIndex(schema->className + QLatin1Char('_') + p.name + QStringLiteral("_link"),
                         schema->className, p.name);
            }
            if (p.kind != ValueKind::List) {
                continue;
            }
            const QString table = schema->className + QLatin1Char('_') + p.name;
            const auto list = file.tables.constFind(table);
            if (list == file.tables.constEnd()) {
                *statements << QStringLiteral("CREATE TABLE %1 (\"owner\" BLOB NOT NULL, "
                                              "\"position\" INTEGER NOT NULL, \"target\" BLOB NOT "
                                              "NULL, PRIMARY KEY (\"owner\", \"position\")) "
                                              "WITHOUT ROWID")
                                   .arg(quoted(table));
            } else {
                for (const QString& column : listColumns) {
                    if (!list->contains(column)) {
                        *error = QStringLiteral("table %1 has no column %2").arg(table, column);
                        return false;
                    }
                }
            }
            addIndex(table + QStringLiteral("_target"), table, QStringLiteral("target"));
        }
    }
    return true;
}

// Runs the schema statements and sets the header in one write transaction;
// on failure nothing of it stays.
bool applySchema(sql::Connection& connection, const QStringList& statements, bool isNew,
                 QString* error) {
    if (!connection.exec(QStringLiteral("BEGIN IMMEDIATE"), error)) {
        return false;
    }
    QStringList all = statements;
    if (isNew) {
        all << QStringLiteral("PRAGMA application_id = %1").arg(libraryApplicationId);
    }
    all << QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion);
    for (const QString& statement : all) {
        if (!connection.exec(statement, error)) {
            connection.exec(QStringLiteral("ROLLBACK"), nullptr);
            return false;
        }
    }
    if (!connection.exec(QStringLiteral("COMMIT"), error)) {
        connection.exec(QStringLiteral("ROLLBACK"), nullptr);
        return false;
    }
    return true;
}

// Opens the file at `path` as the library database. A file that is refused
// is not written to.
bool openFile(sql::Connection& connection, const QString& path, QString* error) {
    if (!connection.open(path, busyTimeoutMs, error)) {
        return false;
    }
    FileState file;
    if (!readFileState(connection, &file, error)) {
        return false;
    }
    // A new file and one of schema version 0 both read version 0; a new one
    // has no tables yet.
    const bool isNew = file.tables.isEmpty() && file.userVersion == 0 &&
                       (file.applicationId == 0 || file.applicationId == libraryApplicationId);
    if (!isNew && file.applicationId != libraryApplicationId) {
        *error = QStringLiteral("the file is not an asset library database");
        return false;
    }
    if (file.userVersion < 0 || quint64(file.userVersion) > schemaVersion) {
        *error = QStringLiteral("the file's schema version %1 is newer than this program's %2")
                     .arg(file.userVersion)
                     .arg(schemaVersion);
        return false;
    }
    QStringList statements;
    if (!schemaChanges(file, &statements, error)) {
        return false;
    }
    if (!isNew) {
        // Live bytes from the page counts: the same cost at any size.
        const qint64 totalBytes = QFileInfo(path).size();
        if (shouldCompactOnLaunch(totalBytes, (file.pageCount - file.freePages) * file.pageSize)) {
            QString failure;
            if (!connection.exec(QStringLiteral("VACUUM"), &failure)) {
                realmLog().error(QStringLiteral("Compaction failed: %1").arg(failure));
            }
        }
    }
    const bool migrates = !isNew && quint64(file.userVersion) < schemaVersion;
    if (migrates) {
        logMigration(quint64(file.userVersion));
    }
    if (isNew || migrates || !statements.isEmpty()) {
        return applySchema(connection, statements, isNew, error);
    }
    return true;
}

} // namespace

std::shared_ptr<Database> openDatabase() {
    auto impl = std::make_unique<Database::Impl>();
    const QString folder = databaseFolder();
    QString error = QStringLiteral("there is no per-user application-data folder");
    if (!folder.isEmpty()) {
        impl->path = QDir(folder).filePath(databaseFileName);
        if (openFile(impl->connection, impl->path, &error)) {
            return std::shared_ptr<Database>(new Database(std::move(impl)));
        }
    }
    platform::logging::defaultLog().error(QStringLiteral("Error opening realm: %1").arg(error));
    return nullptr;
}

QString databaseFolder() {
    QString folder;
    {
        FolderOverride& state = folderOverride();
        std::lock_guard lock(state.mutex);
        folder = state.folder;
    }
    if (folder.isEmpty()) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (base.isEmpty()) {
            return QString();
        }
        folder = base + QLatin1Char('/') + QStringLiteral(KV_APP_ID);
    }
    QDir().mkpath(folder);
    return folder;
}

void setDatabaseFolder(const QString& folder) {
    FolderOverride& state = folderOverride();
    std::lock_guard lock(state.mutex);
    state.folder = folder;
}

bool shouldCompactOnLaunch(qint64 totalBytes, qint64 usedBytes) {
    const double ratio = double(usedBytes) / double(totalBytes);
    const bool compact = ratio < 0.5; // false for a ratio that is not a number
    realmLog().info(QStringLiteral("totalBytes: %1,  usedBytes: %2,  compacting: %3")
                        .arg(formatGroupedInteger(totalBytes), formatGroupedInteger(usedBytes),
                             compact ? QStringLiteral("YES") : QStringLiteral("NO")));
    return compact;
}

void logMigration(quint64 oldSchemaVersion) {
    if (oldSchemaVersion == 0 || oldSchemaVersion == 1) {
        platform::logging::defaultLog().log(QStringLiteral("Realm migration from version %1 to %2")
                                                .arg(oldSchemaVersion)
                                                .arg(schemaVersion));
    }
}

QString formatGroupedInteger(qint64 value, const QLocale& locale) {
    QLocale grouped = locale;
    grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
    return grouped.toString(value);
}

const platform::logging::Logger& realmLog() {
    static const platform::logging::Logger* log =
        new platform::logging::Logger(QStringLiteral(KV_APP_ID), QStringLiteral("Realm"));
    return *log;
}

} // namespace library
