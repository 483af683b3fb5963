// Files and values that once crashed, hung or lost settings, each read as at
// a start: the stores open at once, lose nothing readable and say why.
#include "camera/Programs.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "support/standard_defaults_written.h"
#include "support/writes_fail.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using platform::UserDefaults;
namespace logging = platform::logging;

namespace {

// Passed to each fault check. errors returns the Error-level log lines collected so far.
struct Context {
    QString dir;
    QString path; // the settings file
    std::function<QStringList()> errors;
};

struct Fault {
    const char* name;
    std::function<void(Context&)> check;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool anyContains(const QStringList& lines, const QString& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.contains(text); });
}

// Stored programs in the earlier settings file's form, many kilobytes, whose
// first names start with characters the file treats specially.
void programsWithSpecialNames(Context& c) {
    const QStringList names = {"\"quoted", "@first", "@int", "Plain"};
    QJsonObject programs;
    for (int p = 0; p < names.size(); ++p) {
        QJsonArray steps;
        for (int s = 0; s < 200; ++s) {
            // Wraps each number in an {"@int": n} object, the tagged form of the earlier file.
            const auto tagged = [](qint64 n) { return QJsonObject{{"@int", double(n)}}; };
            steps.append(QJsonObject{{"id", tagged(s + 1)},
                                     {"isBulb", s % 3 == 0},
                                     {"shutterSpeed", tagged(p)},
                                     {"isoSensitivity", tagged(s % 12)},
                                     {"fNumber", tagged(7)},
                                     {"delay", 0.5}});
        }
        programs.insert(names[p], steps);
    }
    const QByteArray text = QJsonDocument(QJsonObject{{"Programs", programs}}).toJson();
    // Keeps the file at 64 KiB or more, so it is read as a large file.
    ASSERT_GE(text.size(), 64 * 1024);
    writeFile(c.path, text);
    UserDefaults::setStandardPath(c.path);
    camera::Programs store;
    ASSERT_EQ(store.programs().size(), names.size());
    for (const auto& program : store.programs()) {
        // The index is found by name, so the check does not depend on the order in which the store
        // returns programs.
        const qint64 p = names.indexOf(program->name());
        ASSERT_GE(p, 0) << program->name().toStdString();
        ASSERT_EQ(program->steps().size(), 200) << program->name().toStdString();
        // Step 9 was built with s = 9: id 10, bulb because 9 % 3 == 0, ISO 9 % 12 = 9, shutter
        // speed equal to the program's index.
        const auto& step = *program->steps()[9];
        EXPECT_EQ(step.id(), 10);
        EXPECT_TRUE(step.isBulb());
        EXPECT_EQ(step.shutterSpeed(), p);
        EXPECT_EQ(step.isoSensitivity(), 9);
        EXPECT_EQ(step.fNumber(), 7);
        EXPECT_EQ(step.delay(), 0.5);
    }
}

// Dictionaries that look like tags, nested deep in a file of a few hundred
// bytes.
void nestedTagLookalikes(Context& c) {
    // Nests 60 levels of {"@dict": ...} at 11 bytes a level, about 680 bytes in all.
    QByteArray deep = "{}";
    for (int i = 0; i < 60; ++i) {
        deep = "{\"@dict\": " + deep + "}";
    }
    writeFile(c.path, "{\"deep\": " + deep + ", \"kept\": true}");
    ASSERT_LT(readFile(c.path).size(), 1024);
    UserDefaults store(c.path);
    EXPECT_TRUE(store.boolForKey("kept"));
    EXPECT_TRUE(store.holdsDictionary("deep"));
}

// Something at the settings path that is not a settings file: kept aside
// at once, without reading it, and a new file is written in its place.
void notASettingsFile(Context& c) {
    struct Thing {
        const char* name;
        std::function<bool(const QString&)> make;
        const char* why;
    };
    const std::vector<Thing> things = {
        {"FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p), 0600) == 0; },
         "not a regular file"},
        {"link to a zero device",
         [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); },
         "not a regular file"},
        {"folder", [](const QString& p) { return QDir().mkpath(p); }, "not a regular file"},
        {"sparse file of 2 GiB",
         [](const QString& p) {
             QFile file(p);
             // resize makes a 2 GiB file without writing its data, so the store must refuse it by
             // size rather than read it.
             return file.open(QIODevice::WriteOnly) && file.resize(qint64(2) << 30);
         },
         "larger than"},
    };
    for (const Thing& thing : things) {
        const QString path = c.dir + QStringLiteral("/%1/defaults.json").arg(thing.name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(thing.make(path)) << thing.name;
        // Counts errors first, so only the lines logged for this thing are checked.
        const qsizetype errorsBefore = c.errors().size();
        {
            // The scope closes the store before the path is inspected and reopened below.
            UserDefaults store(path);
            EXPECT_TRUE(store.keys().isEmpty()) << thing.name;
            EXPECT_TRUE(store.setValue("after", true)) << thing.name;
            EXPECT_TRUE(store.synchronize()) << thing.name;
        }
        const QStringList errors = c.errors().mid(errorsBefore);
        EXPECT_TRUE(anyContains(errors, QString::fromLatin1(thing.why)))
            << thing.name << ": " << errors.join('\n').toStdString();
        // QFileInfo::exists follows links, so the kept-aside entry is also accepted when it is a
        // symbolic link.
        EXPECT_TRUE(QFileInfo::exists(path + ".damaged") ||
                    QFileInfo(path + ".damaged").isSymLink())
            << thing.name;
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) << thing.name;
        // A fresh store must read the value back from the file written in the thing's place.
        EXPECT_TRUE(UserDefaults(path).boolForKey("after")) << thing.name;
    }
}

// Values that cannot come back as they were are refused when stored, with a
// reason; all others come back exactly; nothing else is lost.
void valuesThatWouldChange(Context& c) {
    const QChar mark(0xFEFF);
    struct Value {
        QString key;
        QVariant value;
    };
    // Builds a list nested 1100 deep. Whether it is stored or refused, the checks after reopening
    // must agree with that result.
    QVariant deepList = QVariantList{};
    for (int i = 0; i < 1100; ++i) {
        deepList = QVariantList{deepList};
    }
    const std::vector<Value> values = {
        {"above2^53", qint64(9007199254740993)},
        {"below-2^53", qint64(-9007199254740993)},
        {"markedText", QString(mark) + "text"},
        {QString(mark) + "markedKey", true},
        {"year10000", QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)},
        {"yearMinus1", QDateTime(QDate(-1, 1, 1), QTime(0, 0), Qt::UTC)},
        {"deepList", deepList},
        {"inList", QVariantList{QString(mark) + "x"}},
    };
    std::vector<bool> stored;
    {
        UserDefaults store(c.path);
        ASSERT_TRUE(store.setValue("kept", "yes"));
        for (const Value& v : values) {
            const qsizetype errorsBefore = c.errors().size();
            stored.push_back(store.setValue(v.key, v.value));
            // Each refused value adds exactly one error line, and each stored value adds none.
            EXPECT_EQ(c.errors().size(), errorsBefore + (stored.back() ? 0 : 1))
                << v.key.toStdString();
        }
    }
    UserDefaults reopened(c.path);
    EXPECT_EQ(reopened.stringForKey("kept"), QStringLiteral("yes"));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A stored value must come back equal after reopening. A refused key must be absent, not
        // kept in an altered form.
        if (stored[i]) {
            EXPECT_EQ(reopened.objectForKey(values[i].key), values[i].value)
                << values[i].key.toStdString();
        } else {
            EXPECT_FALSE(reopened.contains(values[i].key)) << values[i].key.toStdString();
        }
    }
    // Both integers must be stored, although they lie beyond the range a double holds exactly.
    EXPECT_TRUE(stored[0] && stored[1]);
    // Refusing values must not make the file look damaged.
    EXPECT_FALSE(QFileInfo::exists(c.path + ".damaged"));
}

// A file with one entry that cannot be read, opened at three starts: one
// copy is kept aside, not one at each start.
void oneUnreadableEntry(Context& c) {
    // The null entry is the one that cannot be read. "kept" must survive every start.
    const QByteArray text = R"({"junk": null, "kept": true})";
    writeFile(c.path, text);
    for (int start = 0; start < 3; ++start) {
        UserDefaults store(c.path);
        EXPECT_TRUE(store.boolForKey("kept")) << start;
        EXPECT_FALSE(store.contains("junk")) << start;
    }
    // The kept-aside copy holds the exact original text, and the starts after the first add no
    // numbered copy.
    EXPECT_EQ(readFile(c.path + ".damaged"), text);
    EXPECT_FALSE(QFileInfo::exists(c.path + ".damaged-1"));
}

// A write that fails is logged with the system's reason and made again in
// the background once it can be, without another change or a restart.
void aFullDisk(Context& c) {
    UserDefaults store(c.path);
    ASSERT_TRUE(store.setValue("before", 1));
    ASSERT_TRUE(store.synchronize());
    {
        // While full lives, setValue still accepts the change but synchronize must report failure.
        const WritesFail full;
        ASSERT_TRUE(store.setValue("during", 2));
        EXPECT_FALSE(store.synchronize());
    }
    const QStringList errors = c.errors();
    ASSERT_FALSE(errors.isEmpty());
    // The last error line must carry both the system's text for EFBIG and the file's path.
    EXPECT_TRUE(errors.back().contains(qt_error_string(EFBIG))) << errors.back().toStdString();
    EXPECT_TRUE(errors.back().contains(c.path)) << errors.back().toStdString();
    // Polls every 20 ms for up to 60 s, until the background write puts "during" into the file
    // with no further call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!readFile(c.path).contains("during") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A new store reads the file, proving the value reached it.
    EXPECT_EQ(UserDefaults(c.path).integerForKey("during"), 2);
}

} // namespace

// Each fault gets its own temporary folder and a settings path inside a subfolder that does not
// exist yet.
TEST(UserDefaultsFaults, EachIsMetAtOnceAndLosesNothing) {
    const std::vector<Fault> faults = {
        {"stored programs with special first names", programsWithSpecialNames},
        {"nested dictionaries that look like tags", nestedTagLookalikes},
        {"not a settings file at the path", notASettingsFile},
        {"values that would change on a restart", valuesThatWouldChange},
        {"one unreadable entry", oneUnreadableEntry},
        {"a full disk", aFullDisk},
    };
    std::mutex mutex;
    QStringList errors;
    // Keeps only Error-level lines, under a mutex, since background writes can log from another
    // thread.
    const logging::Sink previous = logging::setSink([&](const logging::Record& r) {
        std::lock_guard lock(mutex);
        if (r.level == logging::Level::Error) {
            errors.append(r.message);
        }
    });
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const StandardDefaultsWritten written;
        // Returns a copy of the errors taken under the same lock, so checks can compare counts
        // safely.
        Context context{dir.path(), dir.filePath("settings/defaults.json"), [&] {
                            std::lock_guard lock(mutex);
                            return errors;
                        }};
        fault.check(context);
    }
    logging::setSink(previous);
}
