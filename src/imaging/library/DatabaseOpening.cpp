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

// The tables and indexes the schema asks for, in the order they are made.
struct TableSpec {
    QString name;
    QStringList columns;
    QStringList definitions; // a class's table: one per column
    QString primaryKey;      // a class's table: the column that cannot be added later
    bool isList = false;     // a list's table: (owner, position, target)
};
struct IndexSpec {
    QString name;
    QString table;
    QString column;
};
struct CatalogSpec {
    std::vector<TableSpec> tables;
    std::vector<IndexSpec> indexes;
};

const CatalogSpec& catalogSpec() {
    static const CatalogSpec spec = [] {
        CatalogSpec s;
        for (const ObjectSchema* schema : storedClasses()) {
            TableSpec table{schema->className, {}, {}, {}, false};
            for (const PropertyInfo& p : schema->properties) {
                if (!isColumn(p)) {
                    continue;
                }
                table.columns << p.name;
                table.definitions << quoted(p.name) + QLatin1Char(' ') + columnDefinition(p);
                if (p.kind == ValueKind::ObjectId) {
                    table.primaryKey = p.name;
                }
            }
            s.tables.push_back(table);
            for (const PropertyInfo& p : schema->properties) {
                if (p.kind == ValueKind::Link) {
                    s.indexes.push_back(
                        {schema->className + QLatin1Char('_') + p.name + QStringLiteral("_link"),
                         schema->className, p.name});
                } else if (p.kind == ValueKind::List) {
                    const QString list = schema->className + QLatin1Char('_') + p.name;
                    s.tables.push_back({list,
                                        {QStringLiteral("owner"), QStringLiteral("position"),
                                         QStringLiteral("target")},
                                        {},
                                        {},
                                        true});
                    s.indexes.push_back(
                        {list + QStringLiteral("_target"), list, QStringLiteral("target")});
                }
            }
        }
        return s;
    }();
    return spec;
}

// What in the file's catalog differs from the schema: missing tables,
// columns and indexes, and columns the schema does not know in its tables.
QStringList catalogDifferences(const FileState& file) {
    QStringList differences;
    for (const TableSpec& table : catalogSpec().tables) {
        const auto found = file.tables.constFind(table.name);
        if (found == file.tables.constEnd()) {
            differences << QStringLiteral("there is no table %1").arg(table.name);
            continue;
        }
        for (const QString& column : table.columns) {
            if (!found->contains(column)) {
                differences << QStringLiteral("table %1 has no column %2").arg(table.name, column);
            }
        }
        QStringList unknown;
        for (const QString& column : *found) {
            if (!table.columns.contains(column)) {
                unknown << column;
            }
        }
        unknown.sort();
        for (const QString& column : std::as_const(unknown)) {
            differences
                << QStringLiteral("table %1 has an unknown column %2").arg(table.name, column);
        }
    }
    for (const IndexSpec& index : catalogSpec().indexes) {
        if (!file.indexes.contains(index.name)) {
            differences << QStringLiteral("there is no index %1").arg(index.name);
        }
    }
    return differences;
}

// The statements that bring the catalog of a new file or of an older
// schema version to the schema: missing tables, columns and indexes are
// added; nothing is dropped. False (with the reason) when a table lacks what
// cannot be added.
bool schemaChanges(const FileState& file, QStringList* statements, QString* error) {
    for (const TableSpec& table : catalogSpec().tables) {
        const auto existing = file.tables.constFind(table.name);
        if (existing == file.tables.constEnd()) {
            if (table.isList) {
                *statements << QStringLiteral("CREATE TABLE %1 (\"owner\" BLOB NOT NULL, "
                                              "\"position\" INTEGER NOT NULL, \"target\" BLOB NOT "
                                              "NULL, PRIMARY KEY (\"owner\", \"position\")) "
                                              "WITHOUT ROWID")
                                   .arg(quoted(table.name));
            } else {
                *statements << QStringLiteral("CREATE TABLE %1 (%2)")
                                   .arg(quoted(table.name),
                                        table.definitions.join(QStringLiteral(", ")));
            }
            continue;
        }
        for (qsizetype i = 0; i < table.columns.size(); ++i) {
            const QString& column = table.columns[i];
            if (existing->contains(column)) {
                continue;
            }
            if (table.isList || column == table.primaryKey) {
                *error = QStringLiteral("table %1 has no column %2").arg(table.name, column);
                return false;
            }
            *statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                               .arg(quoted(table.name), table.definitions[i]);
        }
    }
    for (const IndexSpec& index : catalogSpec().indexes) {
        if (!file.indexes.contains(index.name)) {
            *statements << QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                               .arg(quoted(index.name), quoted(index.table), quoted(index.column));
        }
    }
    return true;
}

// Whether a file the compaction rule picked may be rewritten: its header's
// page counts agree with its size and SQLite's quick check finds nothing
// wrong. Otherwise the counts the rule was given cannot be trusted, and
// rewriting a damaged file could lose what is left of it.
bool mayCompact(sql::Connection& connection, const FileState& file, qint64 totalBytes,
                QString* error) {
    if (file.pageSize <= 0 || file.pageCount <= 0 || file.freePages < 0 ||
        file.freePages >= file.pageCount || file.pageCount * file.pageSize != totalBytes) {
        *error = QStringLiteral("the file's header does not agree with its size (%1 pages of %2 "
                                "bytes, %3 of them free, in a file of %4 bytes)")
                     .arg(file.pageCount)
                     .arg(file.pageSize)
                     .arg(file.freePages)
                     .arg(totalBytes);
        return false;
    }
    sql::Query check(connection, QStringLiteral("PRAGMA quick_check"));
    QStringList findings;
    while (check.next()) {
        findings << check.value(0, ValueKind::String, false).toString();
    }
    if (check.failed()) {
        *error = check.error();
        return false;
    }
    if (findings != QStringList{QStringLiteral("ok")}) {
        *error = QStringLiteral("the file is damaged: %1")
                     .arg(findings.isEmpty() ? QStringLiteral("no answer from its check")
                                             : findings.first());
        return false;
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
    // Only a missing or empty file becomes a new library. SQLite itself
    // takes any file shorter than its header for an empty database.
    const QFileInfo info(path);
    const bool wasEmpty = !info.exists() || info.size() == 0;
    if (!connection.open(path, busyTimeoutMs, error)) {
        return false;
    }
    if (connection.isReadOnly()) {
        *error = QStringLiteral("the file can be read but not written");
        return false;
    }
    FileState file;
    if (!readFileState(connection, &file, error)) {
        return false;
    }
    // Another program may have made the file since it was looked at.
    const bool isNew =
        wasEmpty && file.tables.isEmpty() && file.userVersion == 0 && file.applicationId == 0;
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
    const bool migrates = !isNew && quint64(file.userVersion) < schemaVersion;
    if (!isNew && !migrates) {
        // A file of this schema version is used as it is: one whose catalog
        // differs is damaged, and adding what it lacks would hide that.
        const QStringList differences = catalogDifferences(file);
        if (!differences.isEmpty()) {
            *error = QStringLiteral("the file's tables differ from schema version %1: %2")
                         .arg(schemaVersion)
                         .arg(differences.join(QStringLiteral("; ")));
            return false;
        }
    }
    QStringList statements;
    if ((isNew || migrates) && !schemaChanges(file, &statements, error)) {
        return false;
    }
    if (!isNew) {
        // Live bytes from the page counts: the same cost at any size.
        const qint64 totalBytes = QFileInfo(path).size();
        if (shouldCompactOnLaunch(totalBytes, (file.pageCount - file.freePages) * file.pageSize)) {
            if (!mayCompact(connection, file, totalBytes, error)) {
                return false;
            }
            QString failure;
            if (!connection.exec(QStringLiteral("VACUUM"), &failure)) {
                realmLog().error(QStringLiteral("Compaction failed: %1").arg(failure));
            }
        }
    }
    if (migrates) {
        logMigration(quint64(file.userVersion));
    }
    if (isNew || migrates) {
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
