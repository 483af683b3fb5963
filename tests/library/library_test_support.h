// A library database in a temporary folder, the log records it writes, and
// direct SQLite access to the file for setting up and checking it.
#pragma once

#include "imaging/library/Database.h"
#include "platform/Log.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

struct sqlite3;

namespace library::test {

// Sets the default locale for a test and restores the previous one.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(saved_); }
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale saved_;
};

// A second connection to a file, as another program would have it.
class RawFile {
public:
    explicit RawFile(const QString& path);
    ~RawFile();
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Runs statements; false (and a test failure) when they fail.
    bool exec(const QString& sql);
    // The first column of the first row, as an integer.
    qint64 integer(const QString& sql);

private:
    sqlite3* db_ = nullptr;
};

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString folder() const { return dir_.path(); }
    QString path() const { return dir_.filePath(databaseFileName); }
    QByteArray fileBytes() const;
    // The header's change counter, which every committed write advances.
    quint32 changeCounter() const;

    std::vector<platform::logging::Record> records();
    // The messages of one log object ("" for the default one) at one level.
    QStringList messages(const QString& category, platform::logging::Level level);
    void clearRecords();

private:
    QTemporaryDir dir_;
    std::mutex mutex_;
    std::vector<platform::logging::Record> records_;
    platform::logging::Sink previous_;
};

} // namespace library::test
