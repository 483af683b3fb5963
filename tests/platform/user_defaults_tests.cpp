/*
 * Checks the key-value store on real files in a fresh temporary folder per test. Values must keep
 * their types across a reopen, and typed reads must convert. A damaged file is kept aside once as
 * ".damaged", and a failed write is held in memory and made by a later synchronize or background
 * write. Changes stored meanwhile by another store on the same file are merged in. The store is
 * also used from many threads at once, and stored programs move to a file of their own. The
 * fixture's log sink collects error messages so that tests can count them and match their wording;
 * two stores opened on one path stand for two processes, and a WritesFail object makes writes fail
 * while it lives.
 */
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/writes_fail.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::UserDefaults;
namespace logging = platform::logging;

namespace {

// Each test gets its own temporary folder, and path_ lies in a subfolder that does not exist yet,
// so the store has to create the folder itself on its first write.
class UserDefaultsTest : public ::testing::Test {
protected:
    // The sink goes in before any store is built, so that errors logged while a file is first
    // opened are counted too.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("prefs/Kelvadrome.json"));
        // The sink may be called from the test's own threads and from the store's background
        // writes, hence the lock around the list.
        previous_ = logging::setSink([this](const logging::Record& r) {
            std::lock_guard lock(mutex_);
            if (r.level == logging::Level::Error) {
                errors_.push_back(r.message);
            }
        });
    }
    // The old sink is restored because this lambda captures the fixture, which no longer exists
    // after the test.
    void TearDown() override { logging::setSink(previous_); }

    // A copy is taken under the lock, so callers can search it while other threads keep logging.
    std::vector<QString> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    void writeFile(const QByteArray& bytes) { writeFile(path_, bytes); }
    // The parent folder is made first because the fixture's path lies in a folder nobody has
    // created. The ASSERT only ends this helper, not the calling test, so callers go on with a
    // file that may be missing.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A missing file and an empty file both give an empty array, so comparisons against a kept
    // copy cannot tell the two apart.
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The store's file once it satisfies `done` (waiting at most 20 s for the
    // store's own write).
    QJsonObject waitForFile(const std::function<bool(const QJsonObject&)>& done) const {
        // The file is re-read every 5 ms until `done` accepts it. A missing or half-written file
        // parses as an empty object, which `done` sees like any other. On timeout the failure is
        // recorded and the last parse is still returned, so the caller's checks show what the file
        // held.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        QJsonObject root;
        while (std::chrono::steady_clock::now() < deadline) {
            root = QJsonDocument::fromJson(readFile(path_)).object();
            if (done(root)) {
                return root;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the file was not written: " << readFile(path_).toStdString();
        return root;
    }

    QTemporaryDir dir_;
    QString path_;

private:
    std::mutex mutex_;
    std::vector<QString> errors_;
    logging::Sink previous_;
};

// One row of the round-trip table: the key, the value set, and the type expected after a reopen.
struct Stored {
    const char* key;
    QVariant value;
    QMetaType::Type type; // the type read back
};

} // namespace

// Narrow or unsigned integers come back as 64-bit integers, a float as a double, and a string list
// as a plain list. Keys with slashes or a percent escape must stay ordinary keys.
TEST_F(UserDefaultsTest, ValueTypesSurviveAReopen) {
    const QVariantMap ratio{
        {"type", "custom"}, {"label", "5 : 4"}, {"height", 4.0}, {"width", 5.0}};
    // A user's map whose key looks like one of the file's "@" tags must come back as that plain
    // map, not be decoded as a tagged value.
    const QVariantMap lookalike{{"@int", "not a tag"}};
    const QVariantList mixed{qint64(1),     2.5, "3", true, QVariantMap{{"a", qint64(1)}},
                             QVariantList{}};
    // Milliseconds and UTC must survive the file, so an exact equality check is used below.
    const QDateTime when(QDate(2024, 5, 17), QTime(13, 45, 12, 250), Qt::UTC);
    const std::vector<Stored> table{
        {"boolTrue", true, QMetaType::Bool},
        {"boolFalse", false, QMetaType::Bool},
        {"int", 5, QMetaType::LongLong},
        {"negative", qint64(-42), QMetaType::LongLong},
        {"bigInt", qint64(1) << 62, QMetaType::LongLong},
        {"minInt", std::numeric_limits<qint64>::min(), QMetaType::LongLong},
        {"unsigned", 7u, QMetaType::LongLong},
        {"wholeDouble", 5.0, QMetaType::Double},
        {"fraction", 0.1, QMetaType::Double},
        {"float", 0.5f, QMetaType::Double},
        {"infinity", std::numeric_limits<double>::infinity(), QMetaType::Double},
        {"numericText", "5", QMetaType::QString},
        {"boolText", "true", QMetaType::QString},
        {"emptyText", "", QMetaType::QString},
        {"bytes", QByteArray("\0\x01\xff", 3), QMetaType::QByteArray},
        {"date", when, QMetaType::QDateTime},
        {"array", mixed, QMetaType::QVariantList},
        {"strings", QStringList{"a", "b"}, QMetaType::QVariantList},
        {"customAspectRatio", ratio, QMetaType::QVariantMap},
        {"lookalike", lookalike, QMetaType::QVariantMap},
        {"emptyDict", QVariantMap{}, QMetaType::QVariantMap},
        {"nested", QVariantMap{{"inner", QVariantMap{{"list", QVariantList{qint64(3), 3.0}}}}},
         QMetaType::QVariantMap},
        {"with/slash", "s", QMetaType::QString},
        {"with\\back%2Fslash", "b", QMetaType::QString},
    };
    {
        // The store is closed without synchronize. The reopened store can only see these values if
        // closing the store writes what is pending.
        UserDefaults store(path_);
        for (const Stored& s : table) {
            ASSERT_TRUE(store.setValue(s.key, s.value)) << s.key;
        }
    }
    UserDefaults reopened(path_);
    for (const Stored& s : table) {
        const QVariant v = reopened.objectForKey(s.key);
        EXPECT_EQ(v.typeId(), int(s.type)) << s.key;
        QVariant expected = s.value;
        // The expected string list is turned into a plain list, because a list is what the store
        // reads back, as the type column says.
        if (expected.typeId() == QMetaType::QStringList) {
            expected = QVariant(expected.toList());
        }
        // Integers are compared by value: 7u and 7 have other QVariant types than the 64-bit
        // integer read back, yet must be equal.
        if (s.type == QMetaType::LongLong) {
            EXPECT_EQ(v.toLongLong(), expected.toLongLong()) << s.key;
        } else if (s.type == QMetaType::Double) {
            // An exact comparison is used, so 0.1 must survive the file bit for bit, and infinity
            // compares equal to itself.
            EXPECT_EQ(v.toDouble(), expected.toDouble()) << s.key;
        } else {
            EXPECT_EQ(v, expected) << s.key;
        }
    }
    // Element types inside containers are kept too.
    const QVariantList array = reopened.arrayForKey("array");
    // The six elements of `mixed`; each keeps its own type, not only the outer list.
    ASSERT_EQ(array.size(), 6);
    EXPECT_EQ(array[0].typeId(), QMetaType::LongLong);
    EXPECT_EQ(array[1].typeId(), QMetaType::Double);
    EXPECT_EQ(array[2].typeId(), QMetaType::QString);
    EXPECT_EQ(array[3].typeId(), QMetaType::Bool);
    const QVariantList inner =
        reopened.dictionaryForKey("nested")["inner"].toMap()["list"].toList();
    ASSERT_EQ(inner.size(), 2);
    EXPECT_EQ(inner[0].typeId(), QMetaType::LongLong);
    EXPECT_EQ(inner[1].typeId(), QMetaType::Double);
    EXPECT_EQ(reopened.dictionaryForKey("customAspectRatio")["height"].typeId(), QMetaType::Double);
    // NaN cannot sit in the table because NaN never equals itself. It is stored here, written, and
    // read by a third store to check that it is still NaN.
    EXPECT_TRUE(std::isnan([&] {
        reopened.setValue("nan", std::numeric_limits<double>::quiet_NaN());
        reopened.synchronize();
        return UserDefaults(path_).doubleForKey("nan");
    }()));
    // None of the values above, infinity and NaN included, may log an error.
    EXPECT_TRUE(errors().empty());
}

// The store is closed before the file is read as plain JSON, so everyday values must appear as
// bare JSON numbers, booleans and strings without tags.
TEST_F(UserDefaultsTest, TheFileIsPlainJsonWithTagsOnlyWhereNeeded) {
    {
        UserDefaults store(path_);
        store.setValue("numberOfImages", 10);
        store.setValue("FocusBracketingDelay", 0.5);
        store.setValue("isSidebarLeft", true);
        store.setValue("label", "16 : 9");
    }
    const QJsonObject root = QJsonDocument::fromJson(readFile(path_)).object();
    // QJsonValue reports every number as a double, so isDouble() only shows that 10 is a bare
    // number; toInteger checks that it is whole.
    EXPECT_TRUE(root["numberOfImages"].isDouble());
    EXPECT_EQ(root["numberOfImages"].toInteger(), 10);
    EXPECT_EQ(root["FocusBracketingDelay"].toDouble(), 0.5);
    EXPECT_EQ(root["isSidebarLeft"].toBool(), true);
    EXPECT_EQ(root["label"].toString(), QStringLiteral("16 : 9"));
}

// Every typed read of an absent key gives its default: the built-in one, or the one passed in.
TEST_F(UserDefaultsTest, AbsentKeysGiveTheDefaults) {
    UserDefaults store(path_);
    EXPECT_FALSE(store.contains("missing"));
    EXPECT_FALSE(store.objectForKey("missing").isValid());
    EXPECT_FALSE(store.boolForKey("missing"));
    EXPECT_TRUE(store.boolForKey("missing", true));
    EXPECT_EQ(store.integerForKey("missing"), 0);
    EXPECT_EQ(store.integerForKey("missing", 10), 10);
    EXPECT_EQ(store.doubleForKey("missing"), 0.0);
    EXPECT_EQ(store.doubleForKey("missing", 0.5), 0.5);
    EXPECT_TRUE(store.stringForKey("missing").isNull());
    EXPECT_EQ(store.stringForKey("missing", "x"), QStringLiteral("x"));
    EXPECT_TRUE(store.dictionaryForKey("missing").isEmpty());
    EXPECT_TRUE(store.arrayForKey("missing").isEmpty());
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_FALSE(QFile::exists(path_)); // reading creates nothing
}

// Values of every kind, each read through all four typed reads.
TEST_F(UserDefaultsTest, TypedReadsConvertLikeUserDefaults) {
    UserDefaults store(path_);
    store.setValue("int7", 7);
    store.setValue("int0", 0);
    store.setValue("double", -2.75);
    store.setValue("huge", 1e300);
    store.setValue("yes", true);
    store.setValue("textInt", " 12 ");
    store.setValue("textReal", "2.5");
    store.setValue("textYes", "YES");
    store.setValue("textFalse", "false");
    store.setValue("textWord", "abc");
    store.setValue("dict", QVariantMap{{"a", 1}});
    store.setValue("list", QVariantList{1});

    // One row per stored key: what the bool, integer, double and text reads give with the defaults
    // noted below.
    struct Case {
        const char* key;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        QString asString;
    };
    // Defaults used below: bool true, integer -1, double -1.5, text "d".
    const std::vector<Case> cases{
        {"int7", true, 7, 7.0, "7"},
        {"int0", false, 0, 0.0, "0"},
        {"double", true, -2, -2.75, "-2.75"},
        {"huge", true, -1, 1e300, "1e+300"},
        {"yes", true, 1, 1.0, "1"},
        {"textInt", true, 12, 12.0, " 12 "},
        {"textReal", true, -1, 2.5, "2.5"},
        {"textYes", true, -1, -1.5, "YES"},
        {"textFalse", false, -1, -1.5, "false"},
        {"textWord", true, -1, -1.5, "abc"},
        {"dict", true, -1, -1.5, "d"},
        {"list", true, -1, -1.5, "d"},
    };
    // Worked rows: -2.75 reads as integer -2 (cut toward zero). 1e300 is beyond a 64-bit integer,
    // so the integer read gives the default -1. " 12 " with spaces reads as 12. "2.5" is no
    // integer, so the default -1, but it is the double 2.5. "YES" is a Boolean text but no number.
    // Maps and lists give every default, text included.
    for (const Case& c : cases) {
        EXPECT_EQ(store.boolForKey(c.key, true), c.asBool) << c.key;
        EXPECT_EQ(store.integerForKey(c.key, -1), c.asInteger) << c.key;
        EXPECT_EQ(store.doubleForKey(c.key, -1.5), c.asDouble) << c.key;
        EXPECT_EQ(store.stringForKey(c.key, "d"), c.asString) << c.key;
    }
    EXPECT_FALSE(store.boolForKey("textWord")); // not a Boolean text: the default
    // Dictionary and array reads do not convert between each other, and a text read as a
    // dictionary gives the map default passed in.
    EXPECT_TRUE(store.dictionaryForKey("list").isEmpty());
    EXPECT_TRUE(store.arrayForKey("dict").isEmpty());
    EXPECT_EQ(store.dictionaryForKey("textWord", QVariantMap{{"d", 1}}).size(), 1);
}

// Removing an absent key and setting an invalid value are both quiet; the invalid value removes
// "b" and returns true.
TEST_F(UserDefaultsTest, RemovingAndInvalidValues) {
    UserDefaults store(path_);
    ASSERT_TRUE(store.setValue("a", 1));
    ASSERT_TRUE(store.setValue("b", 2));
    store.removeObject("a");
    EXPECT_TRUE(store.setValue("b", QVariant())); // an invalid value removes the key
    store.removeObject("never there");
    EXPECT_FALSE(store.contains("a"));
    EXPECT_FALSE(store.contains("b"));
    EXPECT_TRUE(errors().empty());

    // Four refusals, each logging exactly one error: a type the file cannot hold, the same type
    // nested in a list, an empty key, and an unsigned value beyond the 64-bit signed range.
    EXPECT_FALSE(store.setValue("point", QPoint(1, 2)));
    EXPECT_FALSE(store.setValue("listWithPoint", QVariantList{1, QPoint(1, 2)}));
    EXPECT_FALSE(store.setValue("", 1));
    EXPECT_FALSE(store.setValue("tooBig", std::numeric_limits<quint64>::max()));
    EXPECT_EQ(errors().size(), 4u);
    // Refused values never reach memory or the file, so the reopened store is empty.
    EXPECT_TRUE(store.synchronize());
    EXPECT_TRUE(UserDefaults(path_).keys().isEmpty());
}

// The file breaks off after a tagged integer. Nothing of it is used; one error names the file, and
// a byte-for-byte copy is kept aside.
TEST_F(UserDefaultsTest, AFileThatIsNotJsonGivesDefaultsAndIsKeptAside) {
    const QByteArray damaged("{\"numberOfImages\": {\"@int\": 12}, oops");
    writeFile(damaged);
    UserDefaults store(path_);
    EXPECT_EQ(store.integerForKey("numberOfImages", 10), 10);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_TRUE(errors()[0].contains(path_));
    const QString copy = path_ + ".damaged";
    EXPECT_EQ(readFile(copy), damaged);

    // The next write replaces the damaged file with a good one and leaves the copy as it was.
    ASSERT_TRUE(store.setValue("numberOfImages", 3));
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(UserDefaults(path_).integerForKey("numberOfImages"), 3);
    EXPECT_EQ(readFile(copy), damaged); // the copy is never overwritten

    // A second damaged file gets a copy of its own.
    writeFile("[1, 2]");
    // This file is valid JSON but not an object, so it also counts as damaged. Its copy takes the
    // next free name, because ".damaged" is already taken.
    UserDefaults again(path_);
    EXPECT_FALSE(again.contains("numberOfImages"));
    EXPECT_EQ(readFile(path_ + ".damaged-1"), QByteArray("[1, 2]"));
}

// A tag holding text instead of a number and a null are unreadable entries. Only they are dropped,
// and the whole file gets one error and one copy.
TEST_F(UserDefaultsTest, ReadableEntriesOfAPartlyDamagedFileAreKept) {
    const QByteArray partly(R"({"good": true, "bad": {"@int": "x"}, "worse": null,
                               "ratio": {"type": "standard", "label": "3 : 4"}})");
    writeFile(partly);
    UserDefaults store(path_);
    EXPECT_TRUE(store.boolForKey("good"));
    EXPECT_EQ(store.dictionaryForKey("ratio")["label"].toString(), QStringLiteral("3 : 4"));
    EXPECT_FALSE(store.contains("bad"));
    EXPECT_FALSE(store.contains("worse"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(readFile(path_ + ".damaged"), partly);

    // After this write the good entries and the new one are in the file, and no second copy
    // appears for the same damage.
    store.setValue("new", "x");
    ASSERT_TRUE(store.synchronize());
    EXPECT_FALSE(QFileInfo::exists(path_ + ".damaged-1")); // copied once
    UserDefaults reopened(path_);
    EXPECT_TRUE(reopened.boolForKey("good"));
    EXPECT_EQ(reopened.stringForKey("new"), QStringLiteral("x"));
}

// A zero-byte file counts as an empty store, not as damage.
TEST_F(UserDefaultsTest, AnEmptyFileIsAnEmptyStore) {
    writeFile("");
    UserDefaults store(path_);
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_TRUE(errors().empty());
}

// The store's folder cannot be made because its parent is a regular file, so every write fails.
TEST_F(UserDefaultsTest, AnUnwritableFileIsReportedAndTheValueLastsTheRun) {
    // The store's folder would have to be inside a regular file.
    QFile blocker(dir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = dir_.filePath("blocker/sub/prefs.json");
    UserDefaults store(path);
    // setValue reports success because the value is held in memory; only synchronize reports the
    // failed write.
    EXPECT_TRUE(store.setValue("isSidebarLeft", false));
    EXPECT_FALSE(store.synchronize());
    ASSERT_FALSE(errors().empty());
    // The file and the reason.
    EXPECT_TRUE(errors().back().contains(path)) << errors().back().toStdString();
    EXPECT_TRUE(errors().back().contains("folder")) << errors().back().toStdString();
    // The value set earlier is still read from memory for the rest of the run, even though it
    // never reached the disk.
    EXPECT_FALSE(store.boolForKey("isSidebarLeft", true));
}

// standard() is one object whose file can be changed; the default location ends in a fixed folder
// and file name.
TEST_F(UserDefaultsTest, TheStandardStoreCanBeRedirected) {
    EXPECT_TRUE(UserDefaults::standardLocation().endsWith("/org.kelvadrome/Kelvadrome.json"))
        << UserDefaults::standardLocation().toStdString();
    UserDefaults::setStandardPath(path_);
    UserDefaults& standard = UserDefaults::standard();
    EXPECT_EQ(&standard, &UserDefaults::standard());
    EXPECT_EQ(standard.filePath(), path_);
    ASSERT_TRUE(standard.setValue("Programs", QVariantMap{{"programs", QVariantList{}}}));

    const QString other = dir_.filePath("other.json");
    // Switching the file writes what was pending to the old file and then shows the new file's
    // contents through the same object.
    UserDefaults::setStandardPath(other);
    EXPECT_EQ(&standard, &UserDefaults::standard()); // the same object, another file
    EXPECT_FALSE(standard.contains("Programs"));
    // What was not yet written went to the first file before the change.
    EXPECT_TRUE(UserDefaults(path_).contains("Programs"));
}

// Threads storing, removing and reading at once while the store writes its
// file: every read gives what was stored, and nothing is lost.
TEST_F(UserDefaultsTest, ManyThreadsReadAndWrite) {
    // Ninety-nine or fewer guarantees here: each thread writes its own key, sets and removes
    // shared keys, and reads keys that never change, while the store may be writing in the
    // background.
    UserDefaults store(path_);
    const int stable = 100; // stored before, never changed
    for (int k = 0; k < stable; ++k) {
        ASSERT_TRUE(store.setValue(QStringLiteral("s%1").arg(k), k));
    }
    const int threads = 6;
    for (int t = 0; t < threads; ++t) {
        // Own keys start at -1, so a neighbour's key always reads as -1 or as a counter from 0 up
        // to rounds - 1, never as absent.
        ASSERT_TRUE(store.setValue(QStringLiteral("k%1").arg(t), -1));
    }
    const int rounds = 5000;
    std::atomic<int> wrongReads{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&store, &wrongReads, t] {
            const QString own = QStringLiteral("k%1").arg(t);
            for (int i = 0; i < rounds; ++i) {
                store.setValue(own, QString::number(i)); // a text: held on the heap
                // Fifty keys per thread are stored and removed over and over, so the key count
                // changes while others count keys.
                const QString passing = QStringLiteral("t%1-%2").arg(t).arg(i % 50);
                if (i % 2 == 0) {
                    store.setValue(passing, i);
                } else {
                    store.removeObject(passing);
                }
                // Steps through the stable keys: (i * 7 + t) % 100 reaches each of them over the
                // rounds.
                const int k = (i * 7 + t) % stable;
                // A neighbour's key is never removed, so the fallback -2 can never come back and
                // the range check catches a torn read.
                const qint64 other =
                    store.integerForKey(QStringLiteral("k%1").arg((t + 1) % threads), -2);
                const bool right = store.integerForKey(QStringLiteral("s%1").arg(k), -1) == k &&
                                   store.integerForKey(own, -1) == i && other >= -1 &&
                                   other < rounds &&
                                   (i % 100 != 0 || store.keys().size() >= stable + threads);
                if (!right) {
                    ++wrongReads;
                }
            }
        });
    }
    for (auto& t : running) {
        t.join();
    }
    EXPECT_EQ(wrongReads.load(), 0);
    ASSERT_TRUE(store.synchronize());
    UserDefaults reopened(path_);
    for (int t = 0; t < threads; ++t) {
        // Each own key ends as the text "4999", which the integer read converts.
        EXPECT_EQ(reopened.integerForKey(QStringLiteral("k%1").arg(t)), rounds - 1);
    }
    for (int k = 0; k < stable; ++k) {
        EXPECT_EQ(reopened.integerForKey(QStringLiteral("s%1").arg(k), -1), k);
    }
}

// The same sequence is run on four starting files, so that a failed write is handled alike
// whatever the store found when it opened.
TEST_F(UserDefaultsTest, AWriteThatDoesNotReachTheDiskIsReportedAndMadeLater) {
    // Whatever the store found when it opened its file, and after earlier
    // failures and successes alike.
    const std::vector<std::pair<const char*, QByteArray>> openings = {
        {"no file", QByteArray()},
        {"good file", R"({"kept": true})"},
        {"not JSON", "{oops"},
        {"partly damaged", R"({"kept": true, "bad": {"@int": "x"}})"},
    };
    for (std::size_t i = 0; i < openings.size(); ++i) {
        const auto& [name, content] = openings[i];
        const QString path = dir_.filePath(QStringLiteral("%1/prefs.json").arg(i));
        // "no file" has no content, so no file is written and the store starts from nothing.
        if (!content.isEmpty()) {
            writeFile(path, content);
        }
        UserDefaults store(path);
        {
            // Writes fail only while this object lives. The values still go into memory, and
            // synchronize reports the failure.
            WritesFail failing;
            EXPECT_TRUE(store.setValue("first", 1)) << name; // held in memory
            EXPECT_TRUE(store.setValue("second", 2)) << name;
            EXPECT_FALSE(store.synchronize()) << name;
            ASSERT_FALSE(errors().empty()) << name;
            // The error names the file and begins its reason after "cannot be written: ".
            EXPECT_TRUE(errors().back().contains(path + " cannot be written: "))
                << errors().back().toStdString();
        }
        EXPECT_EQ(store.integerForKey("second"), 2) << name;
        EXPECT_TRUE(store.setValue("third", 3)) << name;
        // The first successful write also carries "first" and "second", which failed before.
        EXPECT_TRUE(store.synchronize()) << name;
        {
            WritesFail failing;
            EXPECT_TRUE(store.setValue("fourth", 4)) << name;
            EXPECT_FALSE(store.synchronize()) << name;
        }
        EXPECT_TRUE(store.synchronize()) << name;

        // What failed to reach the disk went there with the next success.
        UserDefaults reopened(path);
        for (const qint64 n : {1, 2, 3, 4}) {
            const char* key = n == 1 ? "first" : n == 2 ? "second" : n == 3 ? "third" : "fourth";
            EXPECT_EQ(reopened.integerForKey(key), n) << name << " " << key;
        }
        // "kept" is expected only where the starting file held it readably: the good and the
        // partly damaged files; "{oops" has no such entry.
        EXPECT_EQ(reopened.boolForKey("kept"), content.contains("kept")) << name;
    }
}

// A file larger than the store reads is never written, also when the values
// of two processes, each within the limit, would make it so: the file keeps
// what it held, and the values stay in the store.
TEST_F(UserDefaultsTest, AFileTooLargeToBeReadAgainIsNotWritten) {
    // Each text is 5 << 20 = 5,242,880 characters: one fits within the limit, while two in one
    // file would go past it.
    const QString five(5 << 20, QLatin1Char('x'));
    UserDefaults ours(path_);
    UserDefaults theirs(path_);
    ASSERT_TRUE(theirs.setValue("theirs", five));
    ASSERT_TRUE(theirs.synchronize());
    const QByteArray before = readFile(path_);
    ASSERT_TRUE(ours.setValue("ours", five));
    // Our write would merge their value with ours and go over the limit, so it is refused and the
    // file is left as their write made it.
    EXPECT_FALSE(ours.synchronize());
    ASSERT_FALSE(errors().empty());
    EXPECT_TRUE(errors().back().contains(path_ + " cannot be written: it would be larger than"))
        << errors().back().toStdString();
    EXPECT_EQ(readFile(path_), before);
    // The refused value stays readable in our store.
    EXPECT_EQ(ours.stringForKey("ours"), five);

    // Once "ours" is gone the merged file fits again, so the next write succeeds and keeps their
    // value.
    ours.removeObject("ours");
    ASSERT_TRUE(ours.setValue("after", 1));
    EXPECT_TRUE(ours.synchronize());
    UserDefaults reopened(path_);
    EXPECT_EQ(reopened.stringForKey("theirs"), five);
    EXPECT_EQ(reopened.integerForKey("after"), 1);
    EXPECT_FALSE(reopened.contains("ours"));
    // A refused write is not taken for damage, so nothing is kept aside.
    EXPECT_FALSE(QFileInfo::exists(path_ + ".damaged"));
}

// After a failed synchronize, a later change with no synchronize must start a background write
// that also carries the earlier failed value.
TEST_F(UserDefaultsTest, AFailedWriteIsMadeByTheNextOneInTheBackground) {
    UserDefaults store(path_);
    {
        WritesFail failing;
        store.setValue("first", 1);
        EXPECT_FALSE(store.synchronize());
    }
    store.setValue("second", 2); // no synchronize: the store's own write
    const QJsonObject root =
        waitForFile([](const QJsonObject& file) { return file.contains("second"); });
    EXPECT_EQ(root["first"].toInteger(), 1);
    EXPECT_EQ(root["second"].toInteger(), 2);
}

// One way another party may damage the file after the store has opened and written it; the
// comments on the fields say how each case is checked.
struct Damage {
    const char* name;
    std::function<bool(const QString& path)> apply; // false: cannot be done here
    QByteArray keptBytes;                           // what the kept file holds, when readable
};

// After damage, the store's next write keeps the damaged file aside once with one error, still
// succeeds, and loses no value the store knew or could read.
TEST_F(UserDefaultsTest, DamageAfterOpeningIsKeptAsideAndNothingValidIsLost) {
    const QByteArray notJson(R"({"kept": {"@int": 7}, oops)");
    const QByteArray partly(
        R"({"kept": {"@int": 7}, "early": true, "other": "theirs", "bad": {"@int": "x"}})");
    const std::vector<Damage> damages = {
        {"not JSON",
         [&](const QString& path) {
             writeFile(path, notJson);
             return true;
         },
         notJson},
        {"partly damaged",
         [&](const QString& path) {
             writeFile(path, partly);
             return true;
         },
         partly},
        {"a folder in its place",
         [](const QString& path) { return QFile::remove(path) && QDir().mkdir(path); },
         {}},
        {"unreadable",
         [](const QString& path) {
             ::chmod(QFile::encodeName(path).constData(), 0);
             // Root reads it all the same: nothing to test then.
             return !QFile(path).open(QIODevice::ReadOnly);
         },
         {}},
    };
    for (std::size_t i = 0; i < damages.size(); ++i) {
        const Damage& damage = damages[i];
        const QString path = dir_.filePath(QStringLiteral("%1/prefs.json").arg(i));
        // Starting file with a tagged integer and a mixed list, which must survive every kind of
        // damage.
        writeFile(path, R"({"kept": {"@int": 7}, "list": [1, "two"]})");
        UserDefaults store(path);
        ASSERT_TRUE(store.setValue("early", true));
        ASSERT_TRUE(store.synchronize());
        // A damage that cannot be made here, such as an unreadable file when running as root, is
        // reported and skipped.
        if (!damage.apply(path)) {
            std::cout << "[ SKIPPED  ] " << damage.name << ": cannot be made here\n";
            continue;
        }
        // The error count is taken here, so that exactly one new error is demanded for this
        // damage.
        const std::size_t errorsBefore = errors().size();

        EXPECT_TRUE(store.setValue("late", "x")) << damage.name;
        // The write still succeeds: the damaged file is kept aside and then replaced.
        EXPECT_TRUE(store.synchronize()) << damage.name;
        ASSERT_EQ(errors().size(), errorsBefore + 1) << damage.name;
        EXPECT_TRUE(errors().back().contains(path + ".damaged")) << errors().back().toStdString();
        const QString kept = path + ".damaged";
        EXPECT_TRUE(QFileInfo::exists(kept)) << damage.name;
        // For a folder or an unreadable file there are no bytes to compare, only the existence of
        // the kept copy.
        if (!damage.keptBytes.isEmpty()) {
            EXPECT_EQ(readFile(kept), damage.keptBytes) << damage.name;
        }
        // Kept once only.
        EXPECT_TRUE(store.setValue("later", "y")) << damage.name;
        EXPECT_TRUE(store.synchronize()) << damage.name;
        EXPECT_FALSE(QFileInfo::exists(path + ".damaged-1")) << damage.name;

        UserDefaults reopened(path);
        // "kept" = 7 comes from the store's memory where the damaged file cannot be read, and from
        // the file itself where it can be read in part.
        EXPECT_EQ(reopened.integerForKey("kept"), 7) << damage.name;
        EXPECT_TRUE(reopened.boolForKey("early")) << damage.name;
        EXPECT_EQ(reopened.stringForKey("late"), QStringLiteral("x")) << damage.name;
        EXPECT_EQ(reopened.stringForKey("later"), QStringLiteral("y")) << damage.name;
        // Only the partly damaged file holds "other"; in the other cases "list" must come from
        // memory.
        if (damage.keptBytes == partly) {
            // What another writer stored readably is taken in.
            EXPECT_EQ(reopened.stringForKey("other"), QStringLiteral("theirs"));
        } else {
            EXPECT_EQ(reopened.arrayForKey("list").size(), 2) << damage.name;
        }
    }
}

// The name is 243 + 5 = 248 characters. Adding ".damaged" makes 256, beyond the usual 255-byte
// name limit of Linux file systems, while the store's own lock and temporary names still fit.
TEST_F(UserDefaultsTest, ADamagedFileThatCannotBeKeptAsideIsNotWrittenOver) {
    // A file name so long that the store can still write it (through its
    // lock and temporary files) but no ".damaged" name beside it can exist.
    const QString path = dir_.filePath(QString(243, QLatin1Char('p')) + ".json");
    writeFile(path, R"({"kept": true})");
    UserDefaults store(path);
    ASSERT_TRUE(store.setValue("early", true));
    ASSERT_TRUE(store.synchronize());
    for (const QByteArray& damaged :
         {QByteArray("{oops"), QByteArray(R"({"kept": true, "bad": {"@int": "x"}})")}) {
        writeFile(path, damaged);
        EXPECT_TRUE(store.setValue("late", 1)) << damaged.toStdString();
        // The damaged file cannot be kept aside, so the store refuses to write over it, and the
        // file keeps the damaged bytes.
        EXPECT_FALSE(store.synchronize()) << damaged.toStdString();
        EXPECT_EQ(readFile(path), damaged);
        EXPECT_TRUE(errors().back().contains("cannot be kept aside"));
    }
    // Once the file is mended by hand, the value held back reaches it.
    writeFile(path, R"({"kept": true, "mended": true})");
    EXPECT_TRUE(store.synchronize());
    UserDefaults reopened(path);
    EXPECT_TRUE(reopened.boolForKey("mended"));
    EXPECT_EQ(reopened.integerForKey("late"), 1);
}

namespace {

// The file's identity and last change: a write replaces the file.
struct FileStamp {
    // Inode and change time together: a write that replaces the file by renaming changes the
    // inode, so equal stamps mean the file was not rewritten.
    ino_t inode = 0;
    timespec modified{};
    friend bool operator==(const FileStamp& a, const FileStamp& b) {
        return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
               a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

// A file that cannot be stat'ed gives inode 0, which the test below treats as no file.
FileStamp stampOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
    return {status.st_ino, status.st_mtim};
}

// Stored programs of the usual shape, large enough to be kept packed.
QVariantMap manyPrograms(int programs, int steps) {
    // The usual step fields, stored under many program names.
    QVariantMap stored;
    for (int i = 0; i < programs; ++i) {
        QVariantList list;
        for (int j = 0; j < steps; ++j) {
            list.append(QVariantMap{{"id", qint64(j + 1)},
                                    {"isBulb", j % 7 == 0},
                                    {"shutterSpeed", qint64(j)},
                                    {"isoSensitivity", qint64(i)},
                                    {"fNumber", qint64(-j)},
                                    {"delay", 0.25 * j}});
        }
        stored.insert(QStringLiteral("Program %1").arg(i), list);
    }
    // A name with a non-ASCII letter, quotes, a newline and a backslash, so that escaping is
    // exercised.
    stored.insert(QStringLiteral("Pr\u00f6gram \"quoted\"\n\\"), QVariantList{});
    return stored;
}

} // namespace

// Changes are readable at once, and the store's own background write brings the last value of "a"
// to the file without synchronize.
TEST_F(UserDefaultsTest, AWriteIsInMemoryAtOnceAndReachesTheFileWithoutBeingAsked) {
    UserDefaults store(path_);
    store.setValue("a", 1);
    store.setValue("b", 2);
    store.setValue("a", 3);
    EXPECT_EQ(store.integerForKey("a"), 3);
    EXPECT_EQ(store.integerForKey("b"), 2);
    const QJsonObject root = waitForFile(
        [](const QJsonObject& file) { return file["a"].toInteger() == 3 && file.contains("b"); });
    EXPECT_EQ(root["b"].toInteger(), 2);
    EXPECT_TRUE(errors().empty());
}

// Values whose equality is tricky: -0.0 == 0.0 and NaN != NaN, so the store has to tell a held
// value from a new one more strictly than ==.
TEST_F(UserDefaultsTest, StoringWhatIsHeldWritesNothing) {
    const QVariantMap ratio{{"type", "custom"}, {"label", "5 : 4"}, {"height", 4.0}};
    {
        UserDefaults store(path_);
        store.setValue("int", 5);
        store.setValue("negativeZero", -0.0);
        store.setValue("nan", std::numeric_limits<double>::quiet_NaN());
        store.setValue("text", "x");
        store.setValue("ratio", ratio);
        store.setValue("list", QVariantList{1, 2.5, "3"});
        store.setValue("date", QDateTime(QDate(2024, 5, 17), QTime(13, 45), Qt::UTC));
        store.setValue("programs", manyPrograms(20, 100)); // kept packed
    }
    // Stamp of the file the first store wrote when it closed.
    const FileStamp written = stampOf(path_);
    ASSERT_NE(written.inode, ino_t(0));

    // As at start-up: every value read and written straight back.
    UserDefaults store(path_);
    // Every value is stored again as it was read, NaN and the packed programs included; none may
    // count as a change.
    for (const QString& key : store.keys()) {
        store.setValue(key, store.objectForKey(key));
    }
    store.setValue("ratio", ratio);
    store.removeObject("never stored");
    // Restarting the first store would see a file written by someone else.
    ASSERT_TRUE(store.synchronize());
    // Same inode and change time: nothing was written.
    EXPECT_EQ(stampOf(path_), written);

    // A different value is written: 0 is not -0 and 5.0 is not 5.
    for (const auto& [key, value] : std::vector<std::pair<const char*, QVariant>>{
             {"negativeZero", 0.0}, {"int", 5.0}, {"list", QVariantList{1, 2.5, 3}}}) {
        // Each of these differs from what is held in sign or type only, and each must replace the
        // file; 3 differs from "3" as an integer differs from a text.
        const FileStamp before = stampOf(path_);
        store.setValue(key, value);
        ASSERT_TRUE(store.synchronize());
        EXPECT_FALSE(stampOf(path_) == before) << key;
    }
    // 5.0 replaced 5 and is stored as a double, not folded back into an integer.
    EXPECT_EQ(UserDefaults(path_).objectForKey("int").typeId(), QMetaType::Double);
}

// Keys ours had not changed since its last write take their values from theirs, and their removal
// of "gone" is taken in as well.
TEST_F(UserDefaultsTest, AnotherProcessesChangesAreTakenInAndNotLost) {
    // Two stores on one file stand for two processes.
    UserDefaults ours(path_);
    ours.setValue("mine", 1);
    ours.setValue("shared", "ours");
    ours.setValue("gone", true);
    ASSERT_TRUE(ours.synchronize());

    UserDefaults theirs(path_);
    theirs.setValue("theirs", 2);
    theirs.setValue("shared", "theirs");
    theirs.removeObject("gone");
    ASSERT_TRUE(theirs.synchronize());

    ours.setValue("mine", 3);
    ASSERT_TRUE(ours.synchronize());
    // Their changes to keys we had not changed since are ours now, and in
    // the file with our own.
    EXPECT_EQ(ours.integerForKey("theirs"), 2);
    EXPECT_EQ(ours.stringForKey("shared"), QStringLiteral("theirs"));
    EXPECT_FALSE(ours.contains("gone"));
    {
        UserDefaults file(path_);
        EXPECT_EQ(file.integerForKey("mine"), 3);
        EXPECT_EQ(file.integerForKey("theirs"), 2);
        EXPECT_EQ(file.stringForKey("shared"), QStringLiteral("theirs"));
        EXPECT_FALSE(file.contains("gone"));
    }

    // Both change one key: the later write holds it; nothing else is lost.
    theirs.setValue("shared", "theirs again");
    ours.setValue("shared", "ours again");
    ASSERT_TRUE(theirs.synchronize());
    ASSERT_TRUE(ours.synchronize());
    EXPECT_EQ(UserDefaults(path_).stringForKey("shared"), QStringLiteral("ours again"));
    EXPECT_EQ(ours.stringForKey("shared"), QStringLiteral("ours again"));
    // Their write merged the file, so they hold our "mine" = 3 as well.
    EXPECT_EQ(theirs.integerForKey("mine"), 3); // they took ours in with their write

    // A store that only reads takes changes in when it synchronises.
    ASSERT_TRUE(theirs.synchronize());
    EXPECT_EQ(theirs.stringForKey("shared"), QStringLiteral("ours again"));
    EXPECT_TRUE(errors().empty());
}

// A binary store visits a dictionary one entry at a time; large values read
// back the same.
TEST_F(UserDefaultsTest, LargeValuesRoundTripAndAreVisitedOneEntryAtATime) {
    using platform::defaults_file::Format;
    using platform::defaults_file::StoredValue;
    // 300 programs of 40 steps plus the odd-named one, large enough to be kept undecoded.
    const QVariantMap programs = manyPrograms(300, 40);
    // A map whose only key looks like a tag, holding integers of 2^60, which a double cannot hold
    // exactly.
    const QVariantMap tagged{{"@only", QVariantList(200, QVariant(qint64(1) << 60))}};
    const QVariantList list(2000, QVariant(QStringLiteral("a list entry")));
    const QByteArray bytes(100000, 'b');
    const QString path = dir_.filePath("programs.cbor");
    {
        UserDefaults store(path, Format::binary);
        store.setValue("Programs", programs);
        store.setValue("Tagged", tagged);
        store.setValue("List", list);
        store.setValue("Bytes", bytes);
        store.setValue("small", true);
        ASSERT_TRUE(store.synchronize());
        EXPECT_EQ(store.dictionaryForKey("Programs"), programs);
    }
    // The second round reads what the first round stored back from undecoded members, so both the
    // first write and the copy are checked.
    for (int round = 0; round < 2; ++round) {
        UserDefaults store(path, Format::binary);
        const QVariant stored = store.objectForKey("Programs");
        EXPECT_EQ(stored.toMap(), programs) << round;
        const QVariantList steps = stored.toMap().value("Program 7").toList();
        ASSERT_EQ(steps.size(), 40);
        EXPECT_EQ(steps[3].toMap()["id"].typeId(), QMetaType::LongLong);
        EXPECT_EQ(steps[3].toMap()["delay"].typeId(), QMetaType::Double);
        EXPECT_EQ(steps[3].toMap()["isBulb"].typeId(), QMetaType::Bool);

        QStringList visited;
        QVariantMap again;
        // The callback gets one entry at a time as an undecoded StoredValue; visitDictionary gives
        // false for a value that is no dictionary and for an absent key.
        EXPECT_TRUE(
            store.visitDictionary("Programs", [&](const QString& key, const StoredValue& v) {
                visited.append(key);
                EXPECT_EQ(v.decoded(), programs.value(key)) << key.toStdString();
                // The StoredValue itself is wrapped, not its decoded form, so storing `again`
                // copies undecoded members.
                again.insert(key, QVariant::fromValue(v));
            }));
        // QVariantMap keeps its keys sorted, so the visit must follow sorted key order.
        EXPECT_EQ(visited, programs.keys());
        EXPECT_EQ(store.dictionaryForKey("Tagged"), tagged);
        EXPECT_FALSE(store.visitDictionary("small", [](const QString&, const StoredValue&) {}));
        EXPECT_FALSE(store.visitDictionary("absent", [](const QString&, const StoredValue&) {}));
        // Only the two maps count as dictionaries: a list, bytes, a bool and an absent key do not.
        for (const auto& [key, isDictionary] : {std::pair{"Programs", true},
                                                {"Tagged", true},
                                                {"List", false},
                                                {"Bytes", false},
                                                {"small", false},
                                                {"absent", false}}) {
            EXPECT_EQ(store.holdsDictionary(key), isDictionary) << key << " " << round;
        }
        EXPECT_EQ(store.arrayForKey("List"), list);
        EXPECT_EQ(store.objectForKey("Bytes").toByteArray(), bytes);
        // Stored again from the undecoded members, and another value.
        store.setValue("Programs", again);
        EXPECT_EQ(store.dictionaryForKey("Programs"), programs);
        store.setValue("small", false);
    }
    EXPECT_TRUE(errors().empty());
}

// Checks that the process's standard store writes a pending change when the process exits with no
// synchronize.
TEST(UserDefaultsAtExit, TheStandardStoreWritesWhatIsPendingWhenTheProcessEnds) {
    // With the threadsafe style the child re-runs this test from the start in a new process, so
    // the path has to reach it through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test again: it takes the parent's file.
    const char* variable = "KV_TEST_DEFAULTS_AT_EXIT";
    // The folder is made only in the parent; the child finds the variable set and uses the
    // parent's path.
    std::optional<QTemporaryDir> dir;
    QString path = qEnvironmentVariable(variable);
    if (path.isEmpty()) {
        dir.emplace();
        ASSERT_TRUE(dir->isValid());
        path = dir->filePath(QStringLiteral("prefs/defaults.json"));
        qputenv(variable, QFile::encodeName(path));
    }
    // The child sets a value with no synchronize and exits; only a write at exit can bring it to
    // the file.
    EXPECT_EXIT(
        {
            UserDefaults::setStandardPath(path);
            UserDefaults::standard().setValue("atExit", 5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Cleared so that later tests, and their children, start without this path.
    qunsetenv(variable);
    EXPECT_EQ(UserDefaults(path).integerForKey("atExit"), 5);
}

namespace {

// Counts the times a file was replaced (renamed over) in its folder.
class Replacements {
public:
    // The file name is kept in UTF-8, to be compared with the names inotify reports.
    explicit Replacements(const QString& path) : name_(QFileInfo(path).fileName().toUtf8()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Non-blocking, so count() returns once the queue is empty instead of waiting for more
        // events.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The new file's creation is watched too: the system merges an event
        // into the one before it when both are alike, so replacements seen
        // alone would count as one.
        inotify_add_watch(fd_, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          IN_CREATE | IN_MOVED_TO);
    }
    ~Replacements() { ::close(fd_); }
    // Drains every queued event and adds up the renames onto the watched name, so repeated calls
    // give a running total.
    int count() {
        // Aligned for inotify_event, whose records are read straight out of the buffer.
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof(buffer))) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // Creations and renames of other names, such as the store's temporary files, are
                // ignored; only a rename onto the file counts as a replacement.
                if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name) {
                    ++count_;
                }
                // Each record is a header followed by a name of `len` bytes, so the next record
                // starts right after that name.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    QByteArray name_;
    int fd_ = -1;
    int count_ = 0;
};

} // namespace

// Changes that come one after another go to the file together: the store's
// own writes come at most once in the moment it waits after a change, however
// the changes are spaced.
TEST_F(UserDefaultsTest, ManyChangesInAMomentAreWrittenTogether) {
    // The watcher is set up before the store exists, so even its first write is seen.
    Replacements replacements(path_);
    UserDefaults store(path_);
    const auto start = std::chrono::steady_clock::now();
    const int changes = 300;
    // 300 changes about 1 ms apart over ten keys; k9 is set last at i = 299.
    for (int i = 0; i < changes; ++i) {
        store.setValue(QStringLiteral("k%1").arg(i % 10), i);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(store.synchronize()); // one write more
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(UserDefaults(path_).integerForKey("k9"), changes - 1);
    // The duration divided by writeDelay counts whole waits. For example, a run four write delays
    // long allows at most five replacements: four of the store's own writes and the synchronize.
    EXPECT_GE(replacements.count(), 1);
    EXPECT_LE(replacements.count(), elapsed / UserDefaults::writeDelay + 1)
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

// A steady stream of changes reaches the file while it goes on: each new
// change does not put the write off.
TEST_F(UserDefaultsTest, ASteadyStreamOfChangesReachesTheFileWhileItLasts) {
    // Changes come every 2 ms. If each change put the pending write off again, the file would
    // never appear within 30 s.
    UserDefaults store(path_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int i = 0;
    while (!QFileInfo::exists(path_) && std::chrono::steady_clock::now() < deadline) {
        store.setValue("stream", ++i);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(QFileInfo::exists(path_)) << "no write in 30 s of changes";
    store.setValue("stream", ++i);
}

// Many threads storing many keys at once: none is lost.
TEST_F(UserDefaultsTest, ManyThreadsStoringAtOnceLoseNothing) {
    // 8 threads each store 3000 keys and remove every hundredth right after storing it.
    UserDefaults store(path_);
    const int threads = 8;
    const int keys = 3000;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&store, t] {
            for (int i = 0; i < keys; ++i) {
                store.setValue(QStringLiteral("t%1-%2").arg(t).arg(i), i);
                if (i % 100 == 0) {
                    store.removeObject(QStringLiteral("t%1-%2").arg(t).arg(i));
                }
            }
        });
    }
    for (std::thread& t : running) {
        t.join();
    }
    ASSERT_TRUE(store.synchronize());
    const UserDefaults reopened(path_);
    for (const UserDefaults* s : {static_cast<const UserDefaults*>(&store), &reopened}) {
        // 30 keys per thread are removed (0, 100, …, 2900), leaving 8 × 2970 = 23,760, both in
        // memory and in the reopened file.
        EXPECT_EQ(s->keys().size(), threads * (keys - keys / 100));
        for (int t = 0; t < threads; ++t) {
            // Key 2999 is never removed, since 2999 is no multiple of 100.
            EXPECT_EQ(s->integerForKey(QStringLiteral("t%1-%2").arg(t).arg(keys - 1)), keys - 1);
        }
    }
}

// The programs an earlier version kept in the settings file move to their
// own file once it is on the disk, whatever was left by a move cut short.
TEST_F(UserDefaultsTest, StoredProgramsMoveToAFileOfTheirOwn) {
    using platform::defaults_file::Format;
    // As the earlier settings file holds them (where a whole double read as
    // an integer).
    const auto asStored = [this](const QVariantMap& programs) {
        // Programs are written the way an earlier settings file held them and read back through a
        // store, so expected values have the types that file gives, such as a whole delay read as
        // an integer.
        writeFile(dir_.filePath("earlier.json"),
                  QJsonDocument(QJsonObject{{"Programs", QJsonObject::fromVariantMap(programs)}})
                      .toJson());
        return UserDefaults(dir_.filePath("earlier.json")).dictionaryForKey("Programs");
    };
    // earlier holds 4 programs (3 plus the odd-named one, with 5 steps each) and later holds 3
    // (with 2 steps each).
    const QVariantMap earlier = asStored(manyPrograms(3, 5));
    const QVariantMap later = asStored(manyPrograms(2, 2));
    // Both: the earlier programs the later ones lack, those whose names are
    // taken by other steps under a name of their own.
    QVariantMap both = later;
    // Programs 0 and 1 differ between the two, so the earlier ones get " (2)" names. The odd-named
    // one is equal in both and is not doubled, so both holds 3 + 3 = 6, earlier's count plus two.
    both.insert("Program 0 (2)", earlier["Program 0"]);
    both.insert("Program 1 (2)", earlier["Program 1"]);
    both.insert("Program 2", earlier["Program 2"]);
    ASSERT_EQ(both.size(), earlier.size() + 2);
    struct Case {
        const char* name;
        QVariantMap inSettingsFile;
        std::optional<QVariantMap> inProgramsFile; // before the start
        bool writesFail;
        QVariantMap expected;
    };
    const std::vector<Case> cases = {
        {"first start", earlier, std::nullopt, false, earlier},
        {"a move cut short", earlier, earlier, false, earlier},
        {"an earlier version ran since", earlier, later, false, both},
        {"the programs file cannot be written yet", earlier, std::nullopt, true, earlier},
    };
    const auto settingsHoldPrograms = [](const QString& path) {
        return QJsonDocument::fromJson(readFile(path)).object().contains("Programs");
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QString settings = dir_.filePath(QStringLiteral("%1/defaults.json").arg(i));
        // The programs file lies beside the settings file, with ".programs.cbor" in place of
        // ".json".
        const QString programs = UserDefaults::programsPath(settings);
        EXPECT_EQ(programs, dir_.filePath(QStringLiteral("%1/defaults.programs.cbor").arg(i)));
        writeFile(
            settings,
            QJsonDocument(QJsonObject{{"Programs", QJsonObject::fromVariantMap(c.inSettingsFile)},
                                      {"numberOfImages", 12}})
                .toJson());
        if (c.inProgramsFile) {
            // A temporary binary store; its closing writes the programs file, as a move cut short
            // or an earlier run would leave it.
            UserDefaults(programs, Format::binary).setValue("Programs", *c.inProgramsFile);
        }
        const QVariantMap& current = c.expected;
        {
            // Writes fail only in the last case, and only while the standard stores start.
            std::optional<WritesFail> failing;
            if (c.writesFail) {
                failing.emplace();
            }
            UserDefaults::setStandardPath(settings);
            EXPECT_EQ(UserDefaults::standardPrograms().dictionaryForKey("Programs"), current)
                << c.name;
            EXPECT_EQ(UserDefaults::standard().integerForKey("numberOfImages"), 12) << c.name;
            // The settings file keeps "Programs" exactly when the programs file could not yet be
            // written, so that they are not lost.
            EXPECT_EQ(settingsHoldPrograms(settings), c.writesFail) << c.name;
        }
        if (c.writesFail) {
            // The programs reach their file in the background; the settings
            // file gives them up at the next start.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Waits up to 60 s for the background write of the programs file once writes work
            // again.
            while (!QFileInfo::exists(programs) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Setting the path again acts as the next start, when the settings file gives the
            // programs up.
            UserDefaults::setStandardPath(settings);
            EXPECT_FALSE(settingsHoldPrograms(settings)) << c.name;
        }
        EXPECT_EQ(UserDefaults(programs, Format::binary).dictionaryForKey("Programs"), current)
            << c.name;
        // No "Programs.moved" entry is left in any case.
        EXPECT_FALSE(UserDefaults::standardPrograms().contains("Programs.moved")) << c.name;
        EXPECT_EQ(UserDefaults::standard().integerForKey("numberOfImages"), 12) << c.name;
        EXPECT_FALSE(QFileInfo::exists(settings + ".damaged")) << c.name;
    }
    UserDefaults::setStandardPath(QString());
}
