// Opening the library database against real files in a temporary folder:
// creation, reopening, migration, refusal, damaged files, compaction, another
// program holding the file.
#include "imaging/library/Database.h"
#include "imaging/library/StoredObjects.h"
#include "library_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/fsuid.h>
#include <unistd.h>

using namespace library;
using library::test::DefaultLocale;
using library::test::LibraryTest;
using library::test::RawFile;
using Level = platform::logging::Level;

namespace {

// These locales are used with DefaultLocale to check how the compaction message groups digits: a
// comma for US English and a dot for German.
const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);

// Stores `count` assets, each with a comment of `commentBytes` bytes.
std::vector<ObjectId> storeAssets(Database& db, int count, int commentBytes = 0) {
    std::vector<ObjectId> ids;
    // All assets are added in one write transaction. A failed write is only an EXPECT failure, so
    // the ids gathered so far are still returned.
    EXPECT_TRUE(db.write([&] {
        for (int i = 0; i < count; ++i) {
            auto asset = std::make_shared<Asset>();
            asset->filename = QStringLiteral("IMG_%1.JPG").arg(i);
            asset->comments = QString(commentBytes, QLatin1Char('c'));
            db.add(asset);
            ids.push_back(asset->_id());
        }
    }));
    return ids;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    // Truncate makes a shorter damaged copy replace the whole file. The result is true only when
    // the file opens and every byte is written.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

// LibraryTest supplies the temporary library path and folder, openDatabase, and the recorded log
// messages that each test filters by category and level.
class DatabaseOpenTest : public LibraryTest {};

// Opens a database that must fail; gives the one error logged.
#define EXPECT_OPENING_FAILS(error)                                                                \
    do {                                                                                           \
        EXPECT_FALSE(openDatabase());                                                              \
        const QStringList errors = messages("", Level::Error);                                     \
        ASSERT_EQ(errors.size(), 1);                                                               \
        error = errors[0];                                                                         \
        EXPECT_TRUE(error.startsWith("Error opening realm: ")) << error.toStdString();             \
        EXPECT_GT(error.size(), QString("Error opening realm: ").size());                          \
    } while (false)

// A missing file and a zero-length file must both give a library at user_version 2 with one table
// for each stored class. Neither may log a migration message or an error.
TEST_F(DatabaseOpenTest, AMissingOrEmptyFileBecomesALibraryAtVersionTwoWithNoMigrationMessage) {
    for (const bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "empty file" : "no file");
        // Removing the file first keeps the previous pass's library from being reopened.
        QFile::remove(path());
        if (emptyFile) {
            ASSERT_TRUE(writeFile(path(), QByteArray()));
        }
        // Records are cleared before each open, so the checks below see only the messages of this
        // open.
        clearRecords();
        auto db = openDatabase();
        ASSERT_TRUE(db);
        EXPECT_EQ(db->filePath(), path());
        // The database is closed before RawFile reads the same file directly.
        db.reset();

        RawFile raw(path());
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
        for (const ObjectSchema* schema : storedClasses()) {
            EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                                 "'table' AND name = '%1'")
                                      .arg(schema->className)),
                      1)
                << schema->className.toStdString();
        }
        EXPECT_TRUE(messages("", Level::Default).isEmpty());
        EXPECT_TRUE(messages("", Level::Error).isEmpty());
    }
}

// A second open of a current file migrates nothing. It logs only the compaction decision, which is
// NO for three small assets, and the file's bytes stay identical.
TEST_F(DatabaseOpenTest, ReopeningAVersionTwoFileMigratesNothingAndWritesNothing) {
    {
        auto db = openDatabase();
        ASSERT_TRUE(db);
        storeAssets(*db, 3);
    }
    clearRecords();
    const QByteArray before = fileBytes();

    auto db = openDatabase();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->objects<Asset>().size(), 3u);
    EXPECT_TRUE(messages("", Level::Default).isEmpty());
    const QStringList realm = messages("Realm", Level::Info);
    ASSERT_EQ(realm.size(), 1);
    EXPECT_TRUE(realm[0].endsWith("compacting: NO")) << realm[0].toStdString();
    EXPECT_EQ(fileBytes(), before);
}

// Both opens are checked, so every Realm record carries the application identifier, not only the
// first one logged.
TEST_F(DatabaseOpenTest, RealmLogObjectHasTheApplicationIdentifierAndItsCategory) {
    EXPECT_EQ(realmLog().subsystem(), QStringLiteral(KV_APP_ID));
    EXPECT_EQ(realmLog().category(), "Realm");
    ASSERT_TRUE(openDatabase());
    ASSERT_TRUE(openDatabase());
    for (const auto& record : records()) {
        if (record.category == "Realm") {
            EXPECT_EQ(record.subsystem, QStringLiteral(KV_APP_ID));
        }
    }
}

// Runs once for each older schema version given at instantiation, here 0 and 1.
class MigrationTest : public LibraryTest, public ::testing::WithParamInterface<int> {};

TEST_P(MigrationTest, OlderFileIsUpgradedKeepingItsObjectsWithOneMessage) {
    const int version = GetParam();
    ObjectId id;
    {
        auto db = openDatabase();
        ASSERT_TRUE(db);
        auto asset = std::make_shared<Asset>();
        asset->filename = "old.jpg";
        asset->rating = 4;
        id = asset->_id();
        ASSERT_TRUE(db->write([&] { db->add(asset); }));
    }
    {
        // What an older program left: a class and a property missing.
        RawFile raw(path());
        // This drops a column, a class table and its list table, then sets user_version to the
        // older number. The result matches a file left by a program whose schema lacked them.
        raw.exec(QStringLiteral("ALTER TABLE Asset DROP COLUMN lensModel; DROP TABLE CategoryNode; "
                                "DROP TABLE CategoryNode_children; PRAGMA user_version = %1")
                     .arg(version));
    }
    clearRecords();

    auto db = openDatabase();
    ASSERT_TRUE(db);
    // Exactly one default-level message names the old version and the target version 2.
    EXPECT_EQ(messages("", Level::Default),
              QStringList{QStringLiteral("Realm migration from version %1 to 2").arg(version)});
    auto asset = db->object<Asset>(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->filename(), "old.jpg");
    EXPECT_EQ(asset->rating(), 4);
    // The dropped column comes back, and the existing asset reads it as an empty string. Its other
    // fields keep their values.
    EXPECT_EQ(asset->lensModel(), "");
    // Writing a node that has a child shows that migration recreated both the CategoryNode table
    // and its children list table.
    auto node = std::make_shared<CategoryNode>();
    auto child = std::make_shared<CategoryNode>();
    node->children.append(child);
    ASSERT_TRUE(db->write([&] { db->add(node); }));
    EXPECT_EQ(node->children.size(), 1);
    db.reset();

    // The new version is stored in the file, so the next open logs no migration message.
    EXPECT_EQ(RawFile(path()).integer("PRAGMA user_version"), 2);
    clearRecords();
    ASSERT_TRUE(openDatabase());
    EXPECT_TRUE(messages("", Level::Default).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(FromVersion, MigrationTest, ::testing::Values(0, 1));

// Only 0 and 1 produce a message; 2 and 7 log nothing at the default level.
TEST_F(DatabaseOpenTest, MigrationLoggerNamesOnlyVersionsZeroAndOne) {
    logMigration(0);
    logMigration(1);
    logMigration(2);
    logMigration(7);
    EXPECT_EQ(messages("", Level::Default), (QStringList{"Realm migration from version 0 to 2",
                                                         "Realm migration from version 1 to 2"}));
}

// A file whose user_version is above 2 is refused. The error names the version, no migration
// message is logged, and the file's bytes are unchanged.
TEST_F(DatabaseOpenTest, NewerSchemaVersionIsRefusedAndTheFileLeftAsItWas) {
    {
        auto db = openDatabase();
        ASSERT_TRUE(db);
        storeAssets(*db, 2);
    }
    RawFile(path()).exec("PRAGMA user_version = 3");
    const QByteArray before = fileBytes();
    clearRecords();

    QString error;
    EXPECT_OPENING_FAILS(error);
    EXPECT_TRUE(error.contains('3')) << error.toStdString();
    EXPECT_TRUE(messages("", Level::Default).isEmpty());
    EXPECT_EQ(fileBytes(), before);
}

namespace {

// The name labels each instance of the parameterized test and its printout. An empty reason
// matches any error, because every string contains "", so then only the common prefix is checked.
struct Damage {
    const char* name;
    // Gives the damaged file's bytes, or a null array when it changed the
    // valid file at `path` itself.
    std::function<QByteArray(const QByteArray& valid, const QString& path)> make;
    const char* reason = ""; // a part of the error, when it is ours
    bool mostlyFree = false; // a valid file that the compaction rule picks
};

// Lets gtest print a Damage parameter as its name instead of raw bytes.
void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

// Stores 400 assets of 2000 bytes each and deletes all but the first 40, so
// that most of the file's pages are free; gives the ids.
std::vector<ObjectId> storeMostlyDeletedAssets(Database& db) {
    // 400 assets of 2000 bytes are stored, then all from index 40 up are removed in one write.
    // That keeps ids[0] to ids[39] and frees the pages of the other 360.
    std::vector<ObjectId> ids = storeAssets(db, 400, 2000);
    EXPECT_TRUE(db.write([&] {
        for (std::size_t i = 40; i < ids.size(); ++i) {
            db.remove(db.object<Asset>(ids[i]));
        }
    }));
    return ids;
}

// The valid bytes with one text in them replaced by another of its length.
QByteArray replaced(const QByteArray& valid, const QByteArray& from, const QByteArray& to) {
    // The two texts have the same size, so the file's length and every later offset stay as they
    // were.
    EXPECT_EQ(from.size(), to.size());
    const qsizetype at = valid.indexOf(from);
    EXPECT_GE(at, 0) << from.constData();
    QByteArray damaged = valid;
    damaged.replace(at, to.size(), to);
    return damaged;
}

// Runs statements on the file as another program would, on the library or,
// with `fresh`, on a new file in its place.
std::function<QByteArray(const QByteArray&, const QString&)> changedBy(const char* sql,
                                                                       bool fresh = false) {
    // Returning a null array tells the caller the file was changed where it lies and must not be
    // overwritten with the valid bytes.
    return [sql, fresh](const QByteArray&, const QString& path) {
        if (fresh) {
            // With fresh, the library is deleted first, so RawFile makes a new database of another
            // program's own in its place.
            QFile::remove(path);
        }
        RawFile(path).exec(QString::fromUtf8(sql));
        return QByteArray();
    };
}
std::function<QByteArray(const QByteArray&, const QString&)> madeByAnotherProgram(const char* sql) {
    return changedBy(sql, true);
}

// The number at byte `offset` of the file's header (four bytes, big-endian).
QByteArray withHeaderNumber(const QByteArray& valid, int offset, quint32 value) {
    QByteArray damaged = valid;
    for (int i = 0; i < 4; ++i) {
        damaged[offset + i] = char(value >> (24 - 8 * i));
    }
    return damaged;
}

} // namespace

class DamagedFileTest : public LibraryTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFileTest, IsRefusedWithItsReasonAndLeftByteForByte) {
    {
        auto db = openDatabase();
        ASSERT_TRUE(db);
        // mostlyFree cases need a file that the compaction rule picks. The others use 300 assets
        // of 200 bytes, which fill the file too well for compaction.
        if (GetParam().mostlyFree) {
            storeMostlyDeletedAssets(*db);
        } else {
            storeAssets(*db, 300, 200);
        }
    }
    const QByteArray valid = fileBytes();
    // More than eight 4096-byte pages, so the page offsets that some damages use lie inside the
    // file.
    ASSERT_GT(valid.size(), 8 * 4096);
    const QByteArray damaged = GetParam().make(valid, path());
    // A null array means make already changed the file in place.
    if (!damaged.isNull()) {
        ASSERT_TRUE(writeFile(path(), damaged));
    }
    const QByteArray before = fileBytes();
    ASSERT_FALSE(before.isEmpty());
    // Each damage must really change the file; otherwise the test would open a valid library.
    ASSERT_NE(before, valid);
    // A SHA-256 of the damaged bytes, compared after the refused open to show that opening wrote
    // nothing.
    const QByteArray checksum = QCryptographicHash::hash(before, QCryptographicHash::Sha256);
    clearRecords();

    QString error;
    EXPECT_OPENING_FAILS(error);
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().reason))) << error.toStdString();
    EXPECT_EQ(QCryptographicHash::hash(fileBytes(), QCryptographicHash::Sha256), checksum);
    // No rollback journal may be left beside the file.
    EXPECT_FALSE(QFile::exists(path() + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Library, DamagedFileTest,
    ::testing::Values(
        Damage{"NotADatabase",
               [](const QByteArray&, const QString&) {
                   // A text file, repeated 400 times so that it is longer than one page.
                   return QByteArray("These are notes, not a library.\n").repeated(400);
               }},
        Damage{"OneByte", [](const QByteArray&, const QString&) { return QByteArray("x"); },
               "not an asset library"},
        Damage{"HeaderOverwritten",
               [](const QByteArray& valid, const QString&) {
                   // Overwrites the first 16 bytes, where an SQLite file keeps its identifying
                   // header string.
                   return QByteArray(16, '\x5a') + valid.mid(16);
               }},
        Damage{"SchemaPageOverwritten",
               [](const QByteArray& valid, const QString&) {
                   // Keeps the 100-byte file header and overwrites the rest of page 1, where the
                   // schema table starts.
                   return valid.left(100) + QByteArray(4096 - 100, '\xa5') + valid.mid(4096);
               }},
        Damage{"Truncated", [](const QByteArray& valid,
                               const QString&) { return valid.left(valid.size() / 2); }},
        Damage{"ForeignDatabase",
               madeByAnotherProgram("CREATE TABLE notes (text); INSERT INTO notes VALUES ('hi')"),
               "not an asset library"},
        Damage{"EmptyDatabaseOfAnotherProgram",
               madeByAnotherProgram("CREATE TABLE notes (text); DROP TABLE notes"),
               "not an asset library"},
        // The catalog of a file at schema version 2 differs from the schema.
        Damage{"ColumnNameWithOneWrongByte",
               [](const QByteArray& valid, const QString&) {
                   // A single byte of the quoted column name changes inside the schema text, so
                   // the stored catalog no longer matches the schema.
                   return replaced(valid, "\"lensModel\"", "\"lensModek\"");
               },
               "table Asset has no column lensModel; table Asset has an unknown column lensModek"},
        Damage{"ListTableNameWithOneWrongByte",
               [](const QByteArray& valid, const QString&) {
                   return replaced(valid, "\"Taxonomy_assets\"", "\"Taxonomy_assetz\"");
               }},
        Damage{"TableDropped", changedBy("DROP TABLE Taxonomy_assets"),
               "there is no table Taxonomy_assets"},
        Damage{"ColumnAdded", changedBy("ALTER TABLE Adjustment ADD COLUMN note TEXT"),
               "table Adjustment has an unknown column note"},
        Damage{"IndexDropped", changedBy("DROP INDEX Asset_adjustments_target"),
               "there is no index Asset_adjustments_target"},
        // The header's free-list count says most of the file is free, so the
        // compaction rule picks it; the count is more than the file has.
        Damage{"FreeListCountLargerThanTheFile",
               [](const QByteArray& valid, const QString&) {
                   return withHeaderNumber(valid, 36, 0x00ffffff);
               },
               "header does not agree with its size"},
        // A file the rule picks, one page longer than its header says: the
        // counts the rule was given do not describe the file.
        Damage{
            "FileLongerThanItsHeaderSays",
            [](const QByteArray& valid, const QString&) { return valid + QByteArray(4096, '\0'); },
            "header does not agree with its size", true},
        // A file the rule picks rightly, with a page of live data damaged.
        Damage{"DamagedPageInAFileToCompact",
               [](const QByteArray& valid, const QString& path) {
                   // make runs before the damage is written, so this reads the Asset table's root
                   // page number from the still-valid file. Pages are numbered from 1, which gives
                   // the byte offset (root - 1) * 4096.
                   const qint64 root =
                       RawFile(path).integer("SELECT rootpage FROM sqlite_master WHERE name = "
                                             "'Asset'");
                   QByteArray damaged = valid;
                   // Overwrites 64 bytes that start 8 bytes into the Asset root page. The reason
                   // is left empty, so only the common error prefix is checked.
                   damaged.replace((root - 1) * 4096 + 8, 64, QByteArray(64, '\xa5'));
                   return damaged;
               },
               "", true}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// One byte at a time changed in a small library, at every offset of the
// header, at the page headers and across the pages: each open either gives a
// database or refuses the file with its reason, and leaves the file exactly
// as it was (the file is too full for compaction, and no damage turns it
// into an older schema version).
TEST_F(DatabaseOpenTest, OpeningAFileWithAnyOneByteDamagedNeverChangesIt) {
    {
        auto db = openDatabase();
        ASSERT_TRUE(db);
        // Stores 30 assets of 100 bytes and links one adjustment to the first asset in both
        // directions, so the list table and its index hold rows.
        const std::vector<ObjectId> ids = storeAssets(*db, 30, 100);
        auto asset = db->object<Asset>(ids.front());
        ASSERT_TRUE(db->write([&] {
            auto adjustment = std::make_shared<Adjustment>();
            adjustment->asset = asset;
            asset->adjustments.append(adjustment);
        }));
    }
    const QByteArray valid = fileBytes();
    constexpr qsizetype pageSize = 4096;
    // The file must be whole pages so that the page loop below stays inside it.
    ASSERT_EQ(valid.size() % pageSize, 0);
    std::vector<qsizetype> offsets;
    // Every byte of the 100-byte database header.
    for (qsizetype i = 0; i < 100; ++i) {
        offsets.push_back(i);
    }
    for (qsizetype page = 0; page < valid.size(); page += pageSize) {
        // On page 1 the b-tree page header follows the 100-byte file header. Twelve bytes cover
        // the longest b-tree page header.
        const qsizetype start = page == 0 ? 100 : page;
        for (qsizetype i = 0; i < 12; ++i) {
            offsets.push_back(start + i);
        }
    }
    for (qsizetype i = 131; i < valid.size(); i += 1009) {
        offsets.push_back(i);
    }
    // Adding 3 lands inside the quoted name in the schema text. For "\"lensModel\"", index 3 is
    // the 'n'.
    for (const char* name : {"\"lensModel\"", "\"Asset_adjustments\"", "\"tstamp\""}) {
        offsets.push_back(valid.indexOf(name) + 3);
    }

    int opened = 0;
    for (const qsizetype offset : offsets) {
        SCOPED_TRACE(offset);
        QByteArray damaged = valid;
        // XOR with 0xff flips every bit, so the damaged byte always differs from the valid one.
        damaged[offset] = char(damaged[offset] ^ 0xff);
        ASSERT_TRUE(writeFile(path(), damaged));
        clearRecords();
        if (auto db = openDatabase()) {
            ++opened;
            // Reading the assets touches their pages after a successful open. The file must still
            // be unchanged afterwards.
            db->objects<Asset>(); // a damaged page may show here; it is only read
        } else {
            const QStringList errors = messages("", Level::Error);
            ASSERT_FALSE(errors.isEmpty());
            EXPECT_TRUE(errors.front().startsWith("Error opening realm: "))
                << errors.front().toStdString();
        }
        EXPECT_TRUE(messages("", Level::Default).isEmpty()) << "no migration";
        // The file must match the damaged bytes exactly, whether it opened or was refused.
        ASSERT_EQ(fileBytes(), damaged);
        EXPECT_FALSE(QFile::exists(path() + "-journal"));
    }
    // Most single bytes are in data that opening does not read.
    EXPECT_GT(opened, int(offsets.size()) / 4);
    // Some damage must open and some must fail: more than a quarter of the offsets open, but not
    // all.
    EXPECT_LT(opened, int(offsets.size()));
}

// Access to the file for this thread as a user who may read it and may not
// write it, or may do neither. The owner of a file may write it, and so may
// a test run as root: such a test takes on another user's file-system
// rights for the while (setfsuid, which changes this thread alone).
class RestrictedAccess {
public:
    // The original permissions are saved before any change, so the destructor can put both back.
    RestrictedAccess(const QString& folder, const QString& file, bool readable)
        : folder_(folder), file_(file), folderPermissions_(QFile::permissions(folder)),
          filePermissions_(QFile::permissions(file)) {
        const QFile::Permissions read = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        // readable grants read for owner, group and others only. Otherwise no permission bits are
        // left at all.
        EXPECT_TRUE(QFile::setPermissions(file, readable ? read : QFile::Permissions()));
        if (geteuid() == 0) {
            // For root, the folder gets read and search for group and others so that the other
            // user can reach the file. The file-system uid is then switched to that user.
            EXPECT_TRUE(QFile::setPermissions(folder, folderPermissions_ | read | QFile::ExeGroup |
                                                          QFile::ExeOther));
            setfsuid(nobody);
            // setfsuid(-1) cannot succeed, and it returns the current file-system uid, which
            // confirms the switch.
            EXPECT_EQ(setfsuid(-1), int(nobody));
        }
    }
    ~RestrictedAccess() {
        if (geteuid() == 0) {
            // The file-system uid goes back to 0 before the permissions are restored. The other
            // user might not be allowed to change them.
            setfsuid(0);
        }
        QFile::setPermissions(file_, filePermissions_);
        QFile::setPermissions(folder_, folderPermissions_);
    }
    RestrictedAccess(const RestrictedAccess&) = delete;
    RestrictedAccess& operator=(const RestrictedAccess&) = delete;

private:
    static constexpr uid_t nobody = 65534;
    QString folder_;
    QString file_;
    QFile::Permissions folderPermissions_;
    QFile::Permissions filePermissions_;
};

TEST_F(DatabaseOpenTest, AFileThatCannotBeWrittenOrReadIsRefusedAtOnce) {
    {
        auto db = openDatabase();
        ASSERT_TRUE(db);
        storeAssets(*db, 3);
    }
    const QByteArray checksum = QCryptographicHash::hash(fileBytes(), QCryptographicHash::Sha256);
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "read only" : "no access");
        clearRecords();
        QString error;
        {
            RestrictedAccess access(folder(), path(), readable);
            // The open must fail inside the scope, while access is restricted; the scope's end
            // gives the rights back.
            EXPECT_OPENING_FAILS(error);
        }
        if (readable) {
            // Only the read-only case has a set ending; with no access at all, just the common
            // prefix is checked.
            EXPECT_TRUE(error.endsWith("the file can be read but not written"))
                << error.toStdString();
        }
        EXPECT_EQ(QCryptographicHash::hash(fileBytes(), QCryptographicHash::Sha256), checksum);
    }
    // With its rights back, the same file opens, so the refusal left it usable.
    EXPECT_TRUE(openDatabase()); // with its rights back
}

struct RuleCase {
    qint64 total;
    qint64 used;
    bool compacts;
    const char* usMessage;
};

// The cases show that compaction happens only when used bytes are less than half of total.
// Example: 2047 * 2 < 4096 compacts, while 2048 * 2 equals 4096 and does not. A total of 0 never
// compacts, and 12,345,678,901 needs 64-bit arithmetic. Each call logs exactly one Realm info
// message with grouped numbers.
TEST_F(DatabaseOpenTest, CompactionRuleComparesLiveBytesWithHalfTheFile) {
    const DefaultLocale locale(usEnglish);
    const RuleCase cases[] = {
        {4096, 1000, true, "totalBytes: 4,096,  usedBytes: 1,000,  compacting: YES"},
        {4096, 2048, false, "totalBytes: 4,096,  usedBytes: 2,048,  compacting: NO"},
        {4096, 2047, true, "totalBytes: 4,096,  usedBytes: 2,047,  compacting: YES"},
        {0, 0, false, "totalBytes: 0,  usedBytes: 0,  compacting: NO"},
        {0, 1000, false, "totalBytes: 0,  usedBytes: 1,000,  compacting: NO"},
        {12345678901, 100, true, "totalBytes: 12,345,678,901,  usedBytes: 100,  compacting: YES"},
    };
    for (const RuleCase& c : cases) {
        clearRecords();
        EXPECT_EQ(shouldCompactOnLaunch(c.total, c.used), c.compacts) << c.usMessage;
        EXPECT_EQ(messages("Realm", Level::Info), QStringList{c.usMessage});
    }
}

TEST_F(DatabaseOpenTest, CompactionMessageFollowsTheCurrentLocale) {
    // In German the digit groups are separated by dots, so 4096 is written as 4.096.
    const DefaultLocale locale(german);
    shouldCompactOnLaunch(4096, 1000);
    EXPECT_EQ(messages("Realm", Level::Info),
              QStringList{"totalBytes: 4.096,  usedBytes: 1.000,  compacting: YES"});
}

TEST_F(DatabaseOpenTest, FileWithMostlyFreePagesIsCompactedWhenOpened) {
    const DefaultLocale locale(usEnglish);
    std::vector<ObjectId> ids;
    {
        auto db = openDatabase();
        ASSERT_TRUE(db);
        ids = storeMostlyDeletedAssets(*db);
    }
    const qint64 before = QFileInfo(path()).size();
    {
        RawFile raw(path());
        // More than half of the file's pages are on the free list, so the rule must pick this
        // file.
        ASSERT_GT(raw.integer("PRAGMA freelist_count") * 2, raw.integer("PRAGMA page_count"));
    }
    clearRecords();

    auto db = openDatabase();
    ASSERT_TRUE(db);
    const QStringList realm = messages("Realm", Level::Info);
    ASSERT_EQ(realm.size(), 1);
    // The logged total is the file's size before compaction, grouped the way the US locale does
    // it.
    EXPECT_TRUE(realm[0].startsWith("totalBytes: " + formatGroupedInteger(before) + ",  "))
        << realm[0].toStdString();
    EXPECT_TRUE(realm[0].endsWith("compacting: YES")) << realm[0].toStdString();
    // The file shrinks below half its old size and keeps all 40 assets. The last one kept,
    // ids[39], still has its filename.
    EXPECT_LT(QFileInfo(path()).size(), before / 2);
    EXPECT_EQ(db->objects<Asset>().size(), 40u);
    ASSERT_TRUE(db->object<Asset>(ids[39]));
    EXPECT_EQ(db->object<Asset>(ids[39])->filename(), "IMG_39.JPG");
}

TEST_F(DatabaseOpenTest, FileHeldByAnotherProgramIsNotOpenedAndLeftAsItWas) {
    ASSERT_TRUE(openDatabase());
    RawFile other(path());
    // An exclusive transaction on a second connection holds the file, so the library cannot even
    // read it.
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
    const QByteArray before = fileBytes();
    clearRecords();

    QString error;
    EXPECT_OPENING_FAILS(error);
    EXPECT_TRUE(error.contains("locked")) << error.toStdString();
    // After the rollback the file is unchanged and opens normally.
    other.exec("ROLLBACK");
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(openDatabase());
}

// A read that fails (here a damaged page of a list) is logged when it is on
// its own, and is the failure of the read or write transaction it is in: a
// write whose reads failed commits nothing.
TEST_F(DatabaseOpenTest, AFailedReadIsTheFailureOfItsTransaction) {
    ObjectId id;
    {
        auto db = openDatabase();
        ASSERT_TRUE(db);
        auto asset = std::make_shared<Asset>();
        asset->adjustments.append(std::make_shared<Adjustment>());
        ASSERT_TRUE(db->write([&] { db->add(asset); }));
        id = asset->_id();
    }
    const qint64 page = RawFile(path()).integer("SELECT rootpage FROM sqlite_master WHERE name = "
                                                "'Asset_adjustments'");
    QByteArray bytes = fileBytes();
    // The whole root page of the adjustments list table is overwritten, so reading that list fails
    // while the rest of the file reads well.
    bytes.replace((page - 1) * 4096, 4096, QByteArray(4096, '\xa5'));
    ASSERT_TRUE(writeFile(path(), bytes));
    const QString malformed = QStringLiteral("database disk image is malformed");

    auto db = openDatabase();
    ASSERT_TRUE(db);
    auto asset = db->object<Asset>(id);
    ASSERT_TRUE(asset);
    clearRecords();
    // A read outside any transaction gives an empty list and logs one error that names the
    // property and SQLite's message.
    EXPECT_EQ(asset->adjustments.size(), 0);
    EXPECT_EQ(messages("", Level::Error),
              QStringList{"Error reading Asset.adjustments: " + malformed});

    clearRecords();
    QString error;
    // Inside read or write, the same failure is returned through error and is not logged. The
    // write commits nothing, so the rating stays 0.
    EXPECT_FALSE(db->read([&] { asset->adjustments.size(); }, &error));
    EXPECT_EQ(error, malformed);
    error.clear();
    EXPECT_FALSE(db->write(
        [&] {
            asset->rating = 3;
            asset->adjustments.size();
        },
        &error));
    EXPECT_EQ(error, malformed);
    EXPECT_TRUE(messages("", Level::Error).isEmpty());
    EXPECT_EQ(asset->rating(), 0);
    EXPECT_TRUE(db->read([&] { asset->rating(); }, &error)); // the rest reads well
}

TEST_F(DatabaseOpenTest, WriteWhileAnotherProgramWritesFailsWithItsReasonAndLaterSucceeds) {
    auto db = openDatabase();
    ASSERT_TRUE(db);
    const ObjectId id = storeAssets(*db, 1).front();
    auto asset = db->object<Asset>(id);
    RawFile other(path());
    // BEGIN IMMEDIATE takes the write lock on the other connection and lets readers go on.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));

    QString error;
    EXPECT_FALSE(db->write([&] { asset->rating = 5; }, &error));
    EXPECT_TRUE(error.contains("locked")) << error.toStdString();
    // The failed write leaves the object's rating as it was before.
    EXPECT_EQ(asset->rating(), 0);

    other.exec("ROLLBACK");
    EXPECT_TRUE(db->write([&] { asset->rating = 5; }, &error));
    // A fresh open reads 5, so the second write was committed to the file.
    EXPECT_EQ(openDatabase()->object<Asset>(id)->rating(), 5);
}

TEST_F(DatabaseOpenTest, OpenAndWriteWaitForAnotherProgramThatSoonLetsGo) {
    auto db = openDatabase();
    ASSERT_TRUE(db);
    const ObjectId id = storeAssets(*db, 1).front();
    auto asset = db->object<Asset>(id);
    // Each hold opens its own connection and begins the given transaction. A thread that owns a
    // copy of the shared_ptr rolls it back after 200 ms, so the connection lives until then.
    const auto holdBriefly = [this](const char* begin) {
        auto other = std::make_shared<RawFile>(path());
        EXPECT_TRUE(other->exec(begin));
        return std::thread([other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            other->exec("ROLLBACK");
        });
    };

    std::thread writer = holdBriefly("BEGIN IMMEDIATE");
    QString error;
    // The write and the open below succeed while the other connection still holds its lock, so
    // both must wait or retry for longer than the 200 ms hold.
    EXPECT_TRUE(db->write([&] { asset->rating = 2; }, &error)) << error.toStdString();
    writer.join();

    std::thread holder = holdBriefly("BEGIN EXCLUSIVE");
    EXPECT_TRUE(openDatabase());
    holder.join();
}

TEST(DatabaseFolderTest, StandardFolderIsNamedAfterTheApplicationIdentifierAndCreated) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Points the standard data location at an empty temporary folder, so the folder is created
    // there.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    // Clears any folder set before, so databaseFolder falls back to the standard one.
    setDatabaseFolder(QString());

    const QString folder = databaseFolder();
    EXPECT_EQ(folder, home.path() + "/" KV_APP_ID);
    EXPECT_TRUE(QDir(folder).exists());

    // The environment goes back to how it was, with the variable unset if it had no value before.
    if (saved.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", saved);
    }
}
