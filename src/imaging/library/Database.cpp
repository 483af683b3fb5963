// Stored objects: reads and writes of their properties, lists and linking
// objects, lookups, write transactions, adding and deleting.
#include "imaging/library/DatabaseImpl.h"
#include "imaging/library/StoredObjects.h"

#include <exception>

namespace library {
namespace {

using detail::isScalar;
using sql::quoted;

// Every failure in this file that is not recorded on a transaction ends up in the default log.
const platform::logging::Logger& log() {
    return platform::logging::defaultLog();
}

// Used both for objects marked invalidated here and for rows that turn out to be missing, such as
// a row deleted through another handle.
const QString deletedText = QStringLiteral("the object has been deleted");
const QString otherDatabaseText = QStringLiteral("the object belongs to another database");

// A linear search of the stored classes by name: the first class whose name matches, or nullptr
// when there is none.
const ObjectSchema* schemaNamed(const QString& className) {
    for (const ObjectSchema* schema : storedClasses()) {
        if (schema->className == className) {
            return schema;
        }
    }
    return nullptr;
}

// The table of one list property is named after its class and property joined by an underscore;
// class "Album" with list "photos" gives the quoted name "Album_photos".
QString listTable(const QString& className, const QString& property) {
    return quoted(className + QLatin1Char('_') + property);
}

// The ORDER BY term for a scalar property of a class, or none (logged) when
// the class has no such property.
std::optional<QString> sortTerm(const ObjectSchema& schema, const QString& property, bool ascending,
                                const QString& tableAlias) {
    // Only scalar properties can be sorted on. An unknown property, or a link or list, is logged
    // and gives no term, and the caller then keeps its unsorted order.
    const int index = schema.indexOf(property);
    if (index < 0 || !isScalar(schema.properties[size_t(index)].kind)) {
        log().error(
            QStringLiteral("Error sorting %1: no property %2").arg(schema.className, property));
        return std::nullopt;
    }
    // The alias goes in front of the quoted column. With alias "o." and ascending false, property
    // "name" gives o. plus the quoted "name" plus " DESC".
    return tableAlias + quoted(property) +
           (ascending ? QLatin1String(" ASC") : QLatin1String(" DESC"));
}

// Runs the block of a transaction; an exception from it is a failure of the
// transaction.
template <typename Fail>
void runBlock(const std::function<void()>& block, const QString& what, Fail fail) {
    // The block's exception never leaves runBlock, so the caller always reaches its commit or
    // rollback step. A std::exception passes its message on; anything else becomes, for example,
    // "the write stopped with an exception". An empty function does nothing.
    try {
        if (block) {
            block();
        }
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    } catch (...) {
        fail(QStringLiteral("the %1 stopped with an exception").arg(what));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Database::Impl

bool Database::Impl::mayWrite(const QString& what) {
    // Outside a write transaction the write is logged and refused. Inside one, a write is refused
    // silently once an earlier write has failed, so the first error is the one kept and no further
    // statements run.
    if (!inWrite) {
        log().error(QStringLiteral("Error writing %1: not inside a write transaction").arg(what));
        return false;
    }
    return writeError.isEmpty();
}

// Outside a write transaction the failure is only logged. Inside one, only the first error is
// kept, and write() rolls back whenever writeError is set.
void Database::Impl::fail(const QString& what, const QString& error) {
    if (!inWrite) {
        log().error(QStringLiteral("Error writing %1: %2").arg(what, error));
    } else if (writeError.isEmpty()) {
        writeError = error;
    }
}

void Database::Impl::readFailed(const QString& what, const QString& error) {
    // Picks where a failed read is recorded: in writeError inside a write, so the read fails the
    // whole write; in readError inside a read; otherwise in the log. In both transactions the
    // first error wins.
    QString* first = inWrite ? &writeError : inRead ? &readError : nullptr;
    if (!first) {
        log().error(QStringLiteral("Error reading %1: %2").arg(what, error));
    } else if (first->isEmpty()) {
        *first = error;
    }
}

// Gives false both for a missing row and for a failed query; callers tell the two apart by whether
// `error` was set. `error` must point to a string, because it is written without a check.
bool Database::Impl::rowExists(const ObjectSchema& schema, const ObjectId& id, QString* error) {
    sql::Query q(
        connection,
        QStringLiteral("SELECT 1 FROM %1 WHERE \"_id\" = ?1").arg(quoted(schema.className)));
    q.bindId(1, id);
    const bool found = q.next();
    if (q.failed()) {
        *error = q.error();
    }
    return found;
}

std::optional<ObjectId> Database::Impl::targetId(Database& database,
                                                 const std::shared_ptr<BaseObject>& target,
                                                 const QString& what) {
    // An unstored target is added first, which also stores the objects it links to, and its id is
    // read after the add.
    if (!target->isStored()) {
        if (!database.add(target)) {
            return std::nullopt;
        }
        return target->storedId_;
    }
    if (target->invalidated_) {
        fail(what, deletedText);
        return std::nullopt;
    }
    // Databases are compared by file path, so two handles on the same file count as the same
    // database.
    if (target->database_->d->path != path) {
        fail(what, otherDatabaseText);
        return std::nullopt;
    }
    return target->storedId_;
}

// ---------------------------------------------------------------------------
// Stored access of BaseObject

QVariant BaseObject::storedValue(int index) const {
    // Index 0 is the primary key. It is answered from storedId_ without a query, even for an
    // invalidated object.
    if (index == 0) {
        return QVariant::fromValue(storedId_);
    }
    const PropertyInfo& p = objectSchema().properties[size_t(index)];
    const QString what = className() + QLatin1Char('.') + p.name;
    // A deleted object reads as the property's default, and the failure is recorded the way
    // readFailed chooses.
    if (invalidated_) {
        database_->d->readFailed(what, deletedText);
        return sql::defaultValue(p.kind, p.optional);
    }
    sql::Query q(database_->d->connection, QStringLiteral("SELECT %1 FROM %2 WHERE \"_id\" = ?1")
                                               .arg(quoted(p.name), quoted(className())));
    q.bindId(1, storedId_);
    if (q.next()) {
        return q.value(0, p.kind, p.optional);
    }
    // No row means either that the query failed or that the row is gone; the second case is
    // reported as a deletion.
    database_->d->readFailed(what, q.failed() ? q.error() : deletedText);
    return sql::defaultValue(p.kind, p.optional);
}

void BaseObject::setStoredValue(int index, const QVariant& value) {
    Database::Impl& d = *database_->d;
    const PropertyInfo& p = objectSchema().properties[size_t(index)];
    const QString what = className() + QLatin1Char('.') + p.name;
    if (!d.mayWrite(what)) {
        return;
    }
    // This check comes after mayWrite, so it adds nothing once the transaction has already failed.
    if (index == 0) {
        d.fail(what, QStringLiteral("the primary key of a stored object cannot change"));
        return;
    }
    if (invalidated_) {
        d.fail(what, deletedText);
        return;
    }
    sql::Query q(d.connection, QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE \"_id\" = ?2")
                                   .arg(quoted(className()), quoted(p.name)));
    q.bind(1, value, p.kind, p.optional);
    q.bindId(2, storedId_);
    if (!q.run()) {
        d.fail(what, q.error());
    } else if (d.connection.changes() == 0) {
        d.fail(what, deletedText);
    }
}

std::shared_ptr<BaseObject> BaseObject::storedLink(int index, ObjectFactory factory) const {
    // The link column holds the target's id, and an invalid QVariant means there is no link.
    // objectOf then gives null when the target row no longer exists.
    const QVariant id = storedValue(index);
    if (!id.isValid()) {
        return nullptr;
    }
    const PropertyInfo& p = objectSchema().properties[size_t(index)];
    return database_->objectOf(*schemaNamed(p.objectClass), id.value<ObjectId>(), factory);
}

void BaseObject::setStoredLink(int index, const std::shared_ptr<BaseObject>& target) {
    Database::Impl& d = *database_->d;
    const QString what =
        className() + QLatin1Char('.') + objectSchema().properties[size_t(index)].name;
    if (!d.mayWrite(what)) {
        return;
    }
    // A null target leaves `value` as an empty QVariant, which is passed on to setStoredValue to
    // clear the link.
    QVariant value;
    if (target) {
        // targetId may add an unstored target, so setting a link can store a new object in the
        // same transaction.
        const auto id = d.targetId(*database_, target, what);
        if (!id) {
            return;
        }
        value = QVariant::fromValue(*id);
    }
    setStoredValue(index, value);
}

// Counts this owner's rows in the list table. If the count fails, the list reads as size 0 after
// the failure is recorded.
qint64 BaseObject::storedListSize(int index) const {
    const PropertyInfo& p = objectSchema().properties[size_t(index)];
    sql::Query q(database_->d->connection,
                 QStringLiteral("SELECT count(*) FROM %1 WHERE \"owner\" = ?1")
                     .arg(listTable(className(), p.name)));
    q.bindId(1, storedId_);
    if (q.next()) {
        return q.intValue(0);
    }
    database_->d->readFailed(className() + QLatin1Char('.') + p.name, q.error());
    return 0;
}

std::vector<std::shared_ptr<BaseObject>>
BaseObject::storedListObjects(int index, ObjectFactory factory, qint64 position,
                              const QString& sortProperty, bool ascending) const {
    const PropertyInfo& p = objectSchema().properties[size_t(index)];
    const QString table = listTable(className(), p.name);
    // Sorting joins the target class's table under the alias "o" and breaks ties by list position.
    // An unsortable property leaves `order` empty, and the list stays in position order.
    std::optional<QString> order;
    if (!sortProperty.isEmpty()) {
        order =
            sortTerm(*schemaNamed(p.objectClass), sortProperty, ascending, QStringLiteral("o."));
    }
    QString text;
    if (order) {
        text = QStringLiteral("SELECT l.\"target\" FROM %1 AS l JOIN %2 AS o ON o.\"_id\" = "
                              "l.\"target\" WHERE l.\"owner\" = ?1 ORDER BY %3, l.\"position\"")
                   .arg(table, quoted(p.objectClass), *order);
    } else {
        text =
            QStringLiteral("SELECT \"target\" FROM %1 WHERE \"owner\" = ?1 ORDER BY \"position\"")
                .arg(table);
        // `position` is an index into the ordered entries, not a stored position value. With
        // position 3 the query skips three entries and returns the fourth, so at most one object
        // comes back.
        if (position >= 0) {
            text += QStringLiteral(" LIMIT 1 OFFSET ?2");
        }
    }
    sql::Query q(database_->d->connection, text);
    q.bindId(1, storedId_);
    if (position >= 0) {
        q.bindInt(2, position);
    }
    return database_->objectsFound(q, factory, className() + QLatin1Char('.') + p.name);
}

bool BaseObject::appendToStoredList(int index, const std::shared_ptr<BaseObject>& object) {
    Database::Impl& d = *database_->d;
    const PropertyInfo& p = objectSchema().properties[size_t(index)];
    const QString what = className() + QLatin1Char('.') + p.name;
    if (!d.mayWrite(what)) {
        return false;
    }
    QString error;
    // The owner's row must still exist. A missing row is reported as a deletion, and a failed
    // check passes on the query's error.
    if (invalidated_ || !d.rowExists(objectSchema(), storedId_, &error)) {
        d.fail(what, error.isEmpty() ? deletedText : error);
        return false;
    }
    const auto target = d.targetId(*database_, object, what);
    if (!target) {
        return false;
    }
    const QString table = listTable(className(), p.name);
    // The new entry's position is one past the owner's highest position, and -1 + 1 = 0 for an
    // empty list. With positions 0, 1 and 4 the next is 5, because removals leave gaps.
    sql::Query q(d.connection,
                 QStringLiteral("INSERT INTO %1 (\"owner\", \"position\", \"target\") VALUES (?1, "
                                "(SELECT coalesce(max(\"position\"), -1) + 1 FROM %1 WHERE "
                                "\"owner\" = ?1), ?2)")
                     .arg(table));
    q.bindId(1, storedId_);
    q.bindId(2, *target);
    if (!q.run()) {
        d.fail(what, q.error());
        return false;
    }
    return true;
}

bool BaseObject::removeFromStoredList(int index, qint64 position) {
    Database::Impl& d = *database_->d;
    const PropertyInfo& p = objectSchema().properties[size_t(index)];
    const QString what = className() + QLatin1Char('.') + p.name;
    if (!d.mayWrite(what)) {
        return false;
    }
    const QString table = listTable(className(), p.name);
    qint64 stored = -1;
    // The index is turned into a stored position through OFFSET. With stored positions 0, 2 and 5,
    // index 1 finds stored position 2.
    if (position >= 0) {
        sql::Query find(d.connection, QStringLiteral("SELECT \"position\" FROM %1 WHERE \"owner\" "
                                                     "= ?1 ORDER BY \"position\" LIMIT 1 OFFSET ?2")
                                          .arg(table));
        find.bindId(1, storedId_);
        find.bindInt(2, position);
        if (find.next()) {
            stored = find.intValue(0);
        } else if (find.failed()) {
            d.fail(what, find.error());
            return false;
        }
    }
    // A negative index and an index past the end both end here, with the same error.
    if (stored < 0) {
        d.fail(what, QStringLiteral("no entry at position %1").arg(position));
        return false;
    }
    sql::Query q(
        d.connection,
        QStringLiteral("DELETE FROM %1 WHERE \"owner\" = ?1 AND \"position\" = ?2").arg(table));
    q.bindId(1, storedId_);
    q.bindInt(2, stored);
    if (!q.run()) {
        d.fail(what, q.error());
        return false;
    }
    return true;
}

std::vector<std::shared_ptr<BaseObject>>
BaseObject::storedLinkingObjects(int index, ObjectFactory factory) const {
    // Reads the list table of the origin class and property, and gives the owners of every row
    // whose target is this object. An owner that holds it twice appears twice, because there is no
    // DISTINCT.
    const PropertyInfo& p = objectSchema().properties[size_t(index)];
    sql::Query q(
        database_->d->connection,
        QStringLiteral("SELECT \"owner\" FROM %1 WHERE \"target\" = ?1 ORDER BY \"owner\", "
                       "\"position\"")
            .arg(listTable(p.objectClass, p.originProperty)));
    q.bindId(1, storedId_);
    return database_->objectsFound(q, factory, className() + QLatin1Char('.') + p.name);
}

bool BaseObject::isInvalidated() const {
    // An unstored object is never invalidated. For a stored one, a lookup that fails counts as
    // still valid: only a clean "no row" counts as invalidated.
    if (invalidated_) {
        return true;
    }
    if (!isStored()) {
        return false;
    }
    QString error;
    return !database_->d->rowExists(objectSchema(), storedId_, &error) && error.isEmpty();
}

bool BaseObject::isSameObject(const BaseObject& other) const {
    // Unstored objects are the same only at the same address. Stored ones are the same when file
    // path, class and id all match, so separate instances of one row are equal.
    if (!isStored() || !other.isStored()) {
        return this == &other;
    }
    return database_->d->path == other.database_->d->path && className() == other.className() &&
           storedId_ == other.storedId_;
}

// Unstored objects use their address. Stored ones put the class's index in the top 8 bits and the
// rowid in the low 56: class index 2 with rowid 7 gives (2 << 56) | 7. A failed or empty lookup
// uses rowid 0.
quint64 BaseObject::identity() const {
    if (!isStored()) {
        return quint64(reinterpret_cast<quintptr>(this));
    }
    const auto& classes = storedClasses();
    quint64 classIndex = 0;
    while (classIndex < classes.size() && classes[classIndex]->className != className()) {
        ++classIndex;
    }
    sql::Query q(
        database_->d->connection,
        QStringLiteral("SELECT rowid FROM %1 WHERE \"_id\" = ?1").arg(quoted(className())));
    q.bindId(1, storedId_);
    const quint64 row = q.next() ? quint64(q.intValue(0)) : 0;
    return (classIndex << 56) | (row & ((quint64(1) << 56) - 1));
}

// ---------------------------------------------------------------------------
// Database

Database::Database(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

// A handle destroyed while inWrite is still set rolls back, so the connection is not left inside
// an open transaction.
Database::~Database() {
    if (d->inWrite) {
        d->connection.exec(QStringLiteral("ROLLBACK"), nullptr);
    }
}

QString Database::filePath() const {
    return d->path;
}

bool Database::isInWriteTransaction() const {
    return d->inWrite;
}

// Does not check that the row exists. objectOf checks first, and objectsFound takes its ids from
// query rows.
std::shared_ptr<BaseObject> Database::storedObject(ObjectFactory factory, const ObjectId& id) {
    std::shared_ptr<BaseObject> object = factory();
    // Each object holds the handle through a shared pointer, which keeps the database open while
    // stored objects live.
    object->database_ = shared_from_this();
    object->storedId_ = id;
    return object;
}

std::shared_ptr<BaseObject> Database::objectOf(const ObjectSchema& schema, const ObjectId& id,
                                               ObjectFactory factory) {
    QString error;
    // A missing row gives null without any record. Only a failed lookup is recorded as a failed
    // read.
    if (!d->rowExists(schema, id, &error)) {
        if (!error.isEmpty()) {
            d->readFailed(schema.className, error);
        }
        return nullptr;
    }
    return storedObject(factory, id);
}

std::vector<std::shared_ptr<BaseObject>> Database::objectsOf(const ObjectSchema& schema,
                                                             ObjectFactory factory,
                                                             const QString& sortProperty,
                                                             bool ascending) {
    QString text = QStringLiteral("SELECT \"_id\" FROM %1").arg(quoted(schema.className));
    if (!sortProperty.isEmpty()) {
        // Without a usable sort term there is no ORDER BY at all. With one, rowid breaks ties, so
        // equal values keep their storage order.
        if (const auto order = sortTerm(schema, sortProperty, ascending, QString())) {
            text += QStringLiteral(" ORDER BY %1, rowid").arg(*order);
        }
    }
    sql::Query q(d->connection, text);
    return objectsFound(q, factory, schema.className);
}

std::vector<std::shared_ptr<BaseObject>>
Database::objectsFound(sql::Query& query, ObjectFactory factory, const QString& what) {
    std::vector<std::shared_ptr<BaseObject>> objects;
    while (query.next()) {
        // Rows whose first column gives no id are skipped.
        if (const auto id = query.idValue(0)) {
            objects.push_back(storedObject(factory, *id));
        }
    }
    if (query.failed()) {
        d->readFailed(what, query.error());
    }
    return objects;
}

bool Database::write(const std::function<void()>& block, QString* error) {
    // Fills `error` when one is given and always gives false, for the early exits and for the
    // final failure.
    const auto report = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    // The failure is recorded on the outer transaction through fail(), with an empty `what`, and
    // is also reported to this caller.
    if (d->inWrite) {
        // A write inside a write: the outer one fails too.
        const QString text = QStringLiteral("a write transaction is already in progress");
        d->fail(QString(), text);
        return report(text);
    }
    // Rolling back unstores the objects added in the transaction, which may
    // drop the last other reference to this handle.
    const std::shared_ptr<Database> self = shared_from_this();
    QString failure;
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so a file held by another writer fails
    // here rather than partway through the block.
    if (!d->connection.exec(QStringLiteral("BEGIN IMMEDIATE"), &failure)) {
        return report(failure);
    }
    // Per-transaction state is reset: the first error and the objects added and removed, which the
    // rollback step needs.
    d->inWrite = true;
    d->writeError.clear();
    d->added.clear();
    d->removed.clear();
    runBlock(block, QStringLiteral("write"),
             [this](const QString& text) { d->fail(QString(), text); });
    // COMMIT runs only when no write failed. A COMMIT that fails sets `failure` and falls through
    // to the rollback below.
    failure = d->writeError;
    if (failure.isEmpty()) {
        d->connection.exec(QStringLiteral("COMMIT"), &failure);
    }
    // inWrite is cleared before cleanup. The lists are moved out with exchange, so the next
    // transaction starts empty.
    d->inWrite = false;
    const auto added = std::exchange(d->added, {});
    const auto removed = std::exchange(d->removed, {});
    if (failure.isEmpty()) {
        // On success, each added object that is still alive calls releaseUnstoredObjects on every
        // property, now that its links are in the file. Objects already destroyed are skipped
        // through their weak pointers.
        for (const auto& weak : added) {
            if (const auto object = weak.lock()) {
                for (detail::PropertyBase* property : object->properties_) {
                    property->releaseUnstoredObjects();
                }
            }
        }
        return true;
    }
    // Rollback undoes the in-memory marks: added objects lose their database and id and become
    // unstored again, and removed ones are no longer invalidated.
    d->connection.exec(QStringLiteral("ROLLBACK"), nullptr);
    for (const auto& weak : added) {
        if (const auto object = weak.lock()) {
            object->database_.reset();
            object->storedId_ = ObjectId();
        }
    }
    for (const auto& weak : removed) {
        if (const auto object = weak.lock()) {
            object->invalidated_ = false;
        }
    }
    return report(failure);
}

bool Database::read(const std::function<void()>& block, QString* error) {
    // Fills `error` only when there is a failure; the result is true exactly when the failure text
    // is empty.
    const auto result = [error](const QString& failure) {
        if (error && !failure.isEmpty()) {
            *error = failure;
        }
        return failure.isEmpty();
    };
    // A nested read reports the outer transaction's error so far, so an earlier failure in the
    // outer write also makes this read give false.
    if (d->inWrite || d->inRead) {
        // Inside a transaction the reads are part of it.
        runBlock(block, QStringLiteral("read"),
                 [this](const QString& text) { d->readFailed(QString(), text); });
        return result(d->inWrite ? d->writeError : d->readError);
    }
    QString failure;
    // A plain BEGIN takes no lock until the first read, so the block's reads still see one state
    // of the file until COMMIT.
    if (!d->connection.exec(QStringLiteral("BEGIN"), &failure)) {
        return result(failure);
    }
    d->inRead = true;
    d->readError.clear();
    runBlock(block, QStringLiteral("read"),
             [this](const QString& text) { d->readFailed(QString(), text); });
    d->inRead = false;
    // The read error is taken and cleared, so the next read transaction starts clean.
    failure = std::exchange(d->readError, QString());
    QString ending;
    // A failed COMMIT is followed by a ROLLBACK. An error from the block takes precedence over the
    // COMMIT's error.
    if (!d->connection.exec(QStringLiteral("COMMIT"), &ending)) {
        d->connection.exec(QStringLiteral("ROLLBACK"), nullptr);
        if (failure.isEmpty()) {
            failure = ending;
        }
    }
    return result(failure);
}

bool Database::add(const std::shared_ptr<BaseObject>& object) {
    // A null object is refused without recording a failure on the transaction.
    if (!object) {
        return false;
    }
    const ObjectSchema& schema = object->objectSchema();
    const QString& what = schema.className;
    if (!d->mayWrite(what)) {
        return false;
    }
    // An object already stored in this file succeeds without writing anything. This is what ends
    // the recursion when linked objects lead back to each other.
    if (object->isStored()) {
        if (object->invalidated_ || object->database_->d->path != d->path) {
            d->fail(what, object->invalidated_ ? deletedText : otherDatabaseText);
            return false;
        }
        return true;
    }
    // The row of its scalar values first; links and lists follow once the
    // object is stored, so objects that reach each other are stored once.
    const auto& properties = object->properties();
    QStringList columns;
    QStringList parameters;
    // Parameters are numbered in the order of the scalar properties. Properties scalar, link,
    // scalar, list give two columns, bound to ?1 and ?2.
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (isScalar(properties[i]->kind())) {
            columns << quoted(QString::fromLatin1(properties[i]->name()));
            parameters << QStringLiteral("?%1").arg(parameters.size() + 1);
        }
    }
    {
        sql::Query q(d->connection,
                     QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(quoted(schema.className), columns.join(u','), parameters.join(u',')));
        int parameter = 0;
        // This loop must walk the properties in the same order and with the same isScalar test as
        // the column loop, so that each ?n meets its column.
        for (const detail::PropertyBase* property : properties) {
            if (isScalar(property->kind())) {
                q.bind(++parameter, property->unstoredValue(), property->kind(),
                       property->isOptional());
            }
        }
        if (!q.run()) {
            d->fail(what, q.error());
            return false;
        }
    }
    // The object is marked stored before its links are written, so a cycle that reaches it again
    // finds it stored. It is also recorded in `added` for a possible rollback.
    object->database_ = shared_from_this();
    // The id comes from the first property, the primary key at index 0.
    object->storedId_ = properties.front()->unstoredValue().value<ObjectId>();
    d->added.push_back(object);
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const ValueKind kind = properties[i]->kind();
        if (kind != ValueKind::Link && kind != ValueKind::List) {
            continue;
        }
        // Each unstored object of a link or list property is written now; for a link, each target
        // is set in turn.
        for (const auto& target : properties[i]->unstoredObjects()) {
            if (kind == ValueKind::Link) {
                object->setStoredLink(int(i), target);
            } else {
                object->appendToStoredList(int(i), target);
            }
        }
    }
    // Failures of the link and list writes are recorded only in writeError, so the result reflects
    // them, along with any earlier failure in the transaction.
    return d->writeError.isEmpty();
}

bool Database::remove(const std::shared_ptr<BaseObject>& object) {
    if (!object) {
        return false;
    }
    const QString className = object->className();
    if (!d->mayWrite(className)) {
        return false;
    }
    // There are three refusals, checked in this order: unstored, already deleted, and stored in
    // another file.
    if (!object->isStored() || object->invalidated_ || object->database_->d->path != d->path) {
        d->fail(className, !object->isStored()
                               ? QStringLiteral("only stored objects can be deleted")
                           : object->invalidated_ ? deletedText
                                                  : otherDatabaseText);
        return false;
    }
    const ObjectId id = object->storedId_;
    // Runs a statement with the id bound to ?1, and records the error and gives false when it
    // fails.
    const auto run = [&](const QString& text) {
        sql::Query q(d->connection, text);
        q.bindId(1, id);
        if (!q.run()) {
            d->fail(className, q.error());
            return false;
        }
        return true;
    };
    if (!run(QStringLiteral("DELETE FROM %1 WHERE \"_id\" = ?1").arg(quoted(className)))) {
        return false;
    }
    // Zero deleted rows means the row was already gone.
    if (d->connection.changes() == 0) {
        d->fail(className, deletedText);
        return false;
    }
    // Out of every list that holds it, its own lists emptied, links to it
    // cleared.
    for (const ObjectSchema* schema : storedClasses()) {
        for (const PropertyInfo& p : schema->properties) {
            bool ok = true;
            if (p.kind == ValueKind::List) {
                const QString table = listTable(schema->className, p.name);
                if (p.objectClass == className) {
                    ok = run(QStringLiteral("DELETE FROM %1 WHERE \"target\" = ?1").arg(table));
                }
                if (ok && schema->className == className) {
                    ok = run(QStringLiteral("DELETE FROM %1 WHERE \"owner\" = ?1").arg(table));
                }
            } else if (p.kind == ValueKind::Link && p.objectClass == className) {
                ok = run(QStringLiteral("UPDATE %1 SET %2 = NULL WHERE %2 = ?1")
                             .arg(quoted(schema->className), quoted(p.name)));
            }
            // The first failure stops the cleanup. The transaction is already failed, so write()
            // rolls the partial cleanup back.
            if (!ok) {
                return false;
            }
        }
    }
    // Both marks are undone by write() if the transaction rolls back.
    object->invalidated_ = true;
    d->removed.push_back(object);
    return true;
}

} // namespace library
