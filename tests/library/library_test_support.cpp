/*
 * Test fixture support in two parts. RawFile opens a second SQLite connection to a database file,
 * runs statements and reads single integers, and reports any failure with ADD_FAILURE so the test
 * goes on. LibraryTest's SetUp points the library's database folder at a fresh temporary directory
 * and installs a log sink that stores each record under a mutex. TearDown puts the previous sink
 * back and clears the folder. The fixture can also read the file's raw bytes and pull the header's
 * change counter out of them.
 */
#include "library_test_support.h"

#include <QFile>

#include <sqlite3.h>

namespace library::test {

RawFile::RawFile(const QString& path) {
    // The file is opened read-write and created if it is missing. If opening fails, only a test
    // failure is recorded.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
    }
}

RawFile::~RawFile() {
    sqlite3_close_v2(db_);
}

bool RawFile::exec(const QString& sql) {
    char* message = nullptr;
    // sqlite3_exec runs every statement in the text. Its error message is allocated by SQLite, so
    // it is released with sqlite3_free.
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << sql.toStdString() << ": " << (message ? message : "");
        sqlite3_free(message);
        return false;
    }
    return true;
}

qint64 RawFile::integer(const QString& sql) {
    sqlite3_stmt* statement = nullptr;
    // -1 is what callers get back when preparing fails or the statement yields no row.
    qint64 value = -1;
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    } else {
        ADD_FAILURE() << sql.toStdString() << ": " << sqlite3_errmsg(db_);
    }
    // This is reached on both paths. sqlite3_finalize accepts a null statement, so a failed
    // prepare needs no separate branch.
    sqlite3_finalize(statement);
    return value;
}

void LibraryTest::SetUp() {
    ASSERT_TRUE(dir_.isValid());
    setDatabaseFolder(dir_.path());
    // The lambda captures this, so TearDown must put the previous sink back before the fixture
    // goes away. The lock exists because records may arrive from other threads.
    previous_ = platform::logging::setSink([this](const platform::logging::Record& record) {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    });
}

void LibraryTest::TearDown() {
    platform::logging::setSink(previous_);
    setDatabaseFolder(QString());
}

QByteArray LibraryTest::fileBytes() const {
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

quint32 LibraryTest::changeCounter() const {
    const QByteArray bytes = fileBytes();
    // The SQLite header keeps the change counter big-endian in bytes 24 to 27. A missing or
    // shorter file reads as 0.
    if (bytes.size() < 28) {
        return 0;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + 24;
    // For example, the bytes 00 00 01 02 give 258.
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

std::vector<platform::logging::Record> LibraryTest::records() {
    std::lock_guard lock(mutex_);
    // The copy is taken under the lock, so messages can walk it without holding the mutex.
    return records_;
}

QStringList LibraryTest::messages(const QString& category, platform::logging::Level level) {
    QStringList result;
    for (const auto& record : records()) {
        if (record.category == category && record.level == level) {
            result << record.message;
        }
    }
    return result;
}

void LibraryTest::clearRecords() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

} // namespace library::test
