// Hostile files and file systems, and two copies of the program at once:
// each met without a memory fault, without hiding or losing what can be
// read, and without a store that silently stops saving. Every case runs on
// real files.
#include "camera/Programs.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsFile.h"
#include "support/writes_fail.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

using platform::UserDefaults;
using platform::defaults_file::Format;
namespace logging = platform::logging;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject jsonOf(const QString& path) {
    return QJsonDocument::fromJson(readFile(path)).object();
}

// A program's stored steps (delays with a fraction, so that their type
// survives a JSON file of the earlier form).
QVariantList someSteps(int count, int seed) {
    QVariantList steps;
    for (int s = 0; s < count; ++s) {
        steps.append(QVariantMap{{"id", qint64(s + 1)},
                                 {"isBulb", (s + seed) % 3 == 0},
                                 {"shutterSpeed", qint64(seed + s)},
                                 {"isoSensitivity", qint64(seed % 7)},
                                 {"fNumber", qint64(s * 2)},
                                 {"delay", 0.5 + seed}});
    }
    return steps;
}

// The names of the files in a folder.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Starts the helper program (user_defaults_helper.cpp) in a process of its
// own: `task` and `path` tell it what to do. Writes work there even while
// they fail here. Its process id, or -1.
pid_t startHelper(const QString& task, const QString& path) {
    // Made before the process is: the new process only starts the program.
    std::vector<QByteArray> arguments = {KV_DEFAULTS_HELPER, task.toUtf8(),
                                         QFile::encodeName(path)};
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &unlimited);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    return child;
}

bool runHelper(const QString& task, const QString& path) {
    const pid_t child = startHelper(task, path);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

class HostileFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        settings_ = dir_.filePath(QStringLiteral("config/defaults.json"));
        programs_ = UserDefaults::programsPath(settings_);
        previous_ = logging::setSink([this](const logging::Record& r) {
            std::lock_guard lock(mutex_);
            if (r.level == logging::Level::Error) {
                errors_.append(r.message);
            }
        });
    }
    void TearDown() override {
        // Nothing left to write into the folder once it is gone.
        UserDefaults::standard().synchronize();
        UserDefaults::standardPrograms().synchronize();
        logging::setSink(previous_);
    }

    QStringList errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    bool anErrorSays(const QString& text) { return !errors().filter(text).isEmpty(); }

    // The standard stores opened on the test's settings file, as at a start.
    void start() { UserDefaults::setStandardPath(settings_); }
    static UserDefaults& settings() { return UserDefaults::standard(); }
    static UserDefaults& programs() { return UserDefaults::standardPrograms(); }

    QTemporaryDir dir_;
    QString settings_;
    QString programs_;

private:
    std::mutex mutex_;
    QStringList errors_;
    logging::Sink previous_;
};

} // namespace

// Item: a programs file that Qt's reader stops in (a map whose first key is
// an array that breaks off) is read up to the reader's first error only,
// however often it is read; it is kept aside and nothing of it is used.
TEST_F(HostileFilesTest, AFileTheReaderStopsInIsReadUpToItsFirstErrorOnly) {
    const QByteArray bytes = QByteArray::fromHex("a198af8d90988dffff40ff000000000000"
                                                 "01");
    ASSERT_EQ(bytes.size(), 18);
    writeFile(programs_, bytes);
    start();
    EXPECT_TRUE(programs().keys().isEmpty());
    EXPECT_EQ(readFile(programs_ + ".damaged"), bytes);
    EXPECT_TRUE(anErrorSays(programs_));
    for (int i = 0; i < 4000; ++i) {
        const platform::defaults_file::Document document =
            platform::defaults_file::read(Format::binary, bytes);
        ASSERT_TRUE(document.entries.isEmpty());
    }
}

// Item: the programs of an earlier version's settings file join those of
// the programs file (a name already taken gets a suffix), and so do those
// an earlier move kept beside them ("Programs.moved", "Programs.moved-1");
// every old entry is stored once, however often the settings file keeps
// them because it cannot be written.
TEST_F(HostileFilesTest, AnEarlierVersionsProgramsJoinTheProgramsFileOnce) {
    const QVariantMap current{{"Mine", someSteps(2, 1)}, {"Shared", someSteps(3, 2)}};
    const QVariantMap movedBefore{{"Moved A", someSteps(1, 3)}, {"Moved B", someSteps(4, 4)}};
    QVariantMap earlier{{"Mine", someSteps(5, 9)}, {"Shared", current["Shared"]}};
    for (int p = 0; p < 28; ++p) {
        earlier.insert(QStringLiteral("Old %1").arg(p), someSteps(p % 5, p));
    }
    {
        UserDefaults store(programs_, Format::binary);
        ASSERT_TRUE(store.setValue("Programs", current));
        ASSERT_TRUE(store.setValue("Programs.moved", movedBefore));
        ASSERT_TRUE(store.setValue("Programs.moved-1", movedBefore));
    }
    writeFile(settings_,
              QJsonDocument(QJsonObject{{"Programs", QJsonObject::fromVariantMap(earlier)},
                                        {"numberOfImages", 12}})
                  .toJson());
    // The settings file cannot be written at first.
    ASSERT_TRUE(QDir().mkdir(settings_ + ".lock"));

    QVariantMap expected = earlier;
    expected.insert(movedBefore);
    expected.insert("Mine", current["Mine"]);
    QByteArray programsFile;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        start();
        const QVariantMap stored = programs().dictionaryForKey("Programs");
        ASSERT_EQ(stored.size(), expected.size() + 1);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            EXPECT_EQ(stored.value(it.key()), it.value()) << it.key().toStdString();
        }
        // "Mine" of the settings file, under a name of its own.
        const QStringList added = QStringList(stored.keys()).filter(QRegularExpression("^Mine."));
        ASSERT_EQ(added.size(), 1);
        EXPECT_EQ(stored.value(added[0]), earlier["Mine"]);
        EXPECT_FALSE(programs().contains("Programs.moved"));
        EXPECT_FALSE(programs().contains("Programs.moved-1"));
        EXPECT_EQ(settings().integerForKey("numberOfImages"), 12);
        if (run == 0) {
            programsFile = readFile(programs_);
        }
        EXPECT_EQ(readFile(programs_), programsFile);
        EXPECT_TRUE(jsonOf(settings_).contains("Programs"));
        camera::Programs store;
        EXPECT_EQ(store.programs().size(), expected.size() + 1);
    }
    // Once it can be written, the settings file gives them up.
    ASSERT_TRUE(QDir().rmdir(settings_ + ".lock"));
    start();
    EXPECT_FALSE(jsonOf(settings_).contains("Programs"));
    EXPECT_EQ(jsonOf(settings_).value("numberOfImages").toInteger(), 12);
    EXPECT_EQ(readFile(programs_), programsFile);
}

// Item: a value that would take the file past its limit is refused when it
// is set, with the reason logged; the store goes on saving everything else.
TEST_F(HostileFilesTest, AValueTheFileCannotHoldIsRefusedWhenSet) {
    UserDefaults store(settings_);
    ASSERT_TRUE(store.setValue("kept", true));
    const QString nine(9 << 20, QLatin1Char('n'));
    const QString five(5 << 20, QLatin1Char('f'));
    EXPECT_FALSE(store.setValue("huge", nine));
    EXPECT_TRUE(anErrorSays("the value for \"huge\" cannot be stored"));
    EXPECT_FALSE(store.contains("huge"));
    // Each within the limit, not both.
    EXPECT_TRUE(store.setValue("first", five));
    EXPECT_FALSE(store.setValue("second", five));
    EXPECT_TRUE(anErrorSays("the value for \"second\" cannot be stored"));
    EXPECT_TRUE(store.setValue("first", QStringLiteral("short")));
    EXPECT_TRUE(store.setValue("second", five));
    EXPECT_TRUE(store.setValue("one", QStringLiteral("1")));
    EXPECT_TRUE(store.synchronize());
    UserDefaults reopened(settings_);
    EXPECT_TRUE(reopened.boolForKey("kept"));
    EXPECT_EQ(reopened.stringForKey("one"), QStringLiteral("1"));
    EXPECT_EQ(reopened.stringForKey("second"), five);
    EXPECT_FALSE(reopened.contains("huge"));
}

// Item: the settings file is read with its own limit: one beyond it is not
// read (it is kept aside whole). Only an earlier version's file, which kept
// the programs in it with no limit, is read up to the programs' limit, so
// that its programs join the programs file and nothing of it is lost.
TEST_F(HostileFilesTest, TheSettingsFileIsReadWithItsOwnLimit) {
    const QString padding(9 << 20, QLatin1Char('n'));
    const QByteArray plain =
        QJsonDocument(QJsonObject{{"notes", padding}, {"numberOfImages", 12}}).toJson();
    writeFile(settings_, plain);
    start();
    EXPECT_TRUE(settings().keys().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(programs_));
    EXPECT_TRUE(anErrorSays("larger than 8 MiB")) << errors().join('\n').toStdString();
    EXPECT_EQ(readFile(settings_ + ".damaged"), plain);
}

TEST_F(HostileFilesTest, AnEarlierSettingsFileBeyondTheLimitGivesItsProgramsToTheProgramsFile) {
    const QVariantList padded{QVariantMap{{"id", 1}, {"note", QString(9 << 20, QLatin1Char('n'))}}};
    const QJsonObject earlier{{"Old", QJsonValue::fromVariant(someSteps(3, 1))},
                              {"Padded", QJsonValue::fromVariant(padded)}};
    const QByteArray text =
        QJsonDocument(QJsonObject{{"Programs", earlier}, {"numberOfImages", 12}}).toJson();
    writeFile(settings_, text);
    start();
    const QVariantMap joined = programs().dictionaryForKey("Programs");
    EXPECT_EQ(joined.keys(), QStringList({"Old", "Padded"}));
    EXPECT_EQ(joined.value("Old"), QVariant(someSteps(3, 1)));
    EXPECT_EQ(settings().integerForKey("numberOfImages"), 12);
    EXPECT_FALSE(settings().contains("Programs"));
    EXPECT_LT(QFileInfo(settings_).size(), 1024);
    EXPECT_FALSE(QFileInfo::exists(settings_ + ".damaged"));
}

// Item: the half-written temporary files of writers that were killed are
// removed when the store opens; other files beside it stay.
TEST_F(HostileFilesTest, StaleTemporaryFilesAreRemovedWhenTheStoresOpen) {
    const QString folder = QFileInfo(settings_).absolutePath();
    const QStringList stale = {"defaults.json.Ab3dEf", "defaults.json.k3j9x2",
                               "defaults.programs.cbor.QwErTy"};
    const QStringList others = {"defaults.json.backup", "defaults.json.bak",
                                "defaults.json.damaged", "defaults.json.Ab3dEf7",
                                "other.json.Ab3dEf"};
    for (const QString& name : stale + others) {
        writeFile(folder + QLatin1Char('/') + name, "{\"half");
    }
    writeFile(settings_, "{\"numberOfImages\": 12}");
    start();
    EXPECT_EQ(settings().integerForKey("numberOfImages"), 12);
    for (const QString& name : stale) {
        EXPECT_FALSE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
    }
    for (const QString& name : others) {
        EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
    }

    // Writers killed in the middle of their writes.
    const QString killed = dir_.filePath(QStringLiteral("killed/defaults.json"));
    for (int i = 0; i < 8; ++i) {
        const pid_t writer = startHelper("write until killed", killed);
        ASSERT_GT(writer, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!QFileInfo::exists(killed) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * i));
        ::kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
    UserDefaults store(killed);
    EXPECT_EQ(store.stringForKey("large").size(), 2 << 20);
    ASSERT_TRUE(store.setValue("after", true));
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(filesIn(QFileInfo(killed).absolutePath()), QStringList{"defaults.json"})
        << filesIn(QFileInfo(killed).absolutePath()).join(' ').toStdString();
}

namespace {

void appendText(QCborStreamWriter& writer, const QByteArray& utf8) {
    writer.appendTextString(utf8.constData(), utf8.size());
}

void appendSteps(QCborStreamWriter& writer, int count, int seed) {
    QCborValue::fromVariant(someSteps(count, seed)).toCbor(writer);
}

} // namespace

// Item: an entry that cannot be read costs only itself: a program whose
// name is not UTF-8 text (or holds a lone surrogate) or whose value nests
// deeper than the reader goes is left out, the file is kept
// aside once, and the other programs and entries are used and saved.
TEST_F(HostileFilesTest, OneBadProgramCostsOnlyThatProgram) {
    QByteArray bytes;
    {
        QCborStreamWriter writer(&bytes);
        writer.startMap(2);
        writer.append(QStringLiteral("Other"));
        writer.append(true);
        writer.append(QStringLiteral("Programs"));
        writer.startMap(5);
        appendText(writer, "Good 1");
        appendSteps(writer, 3, 1);
        appendText(writer, "Bad \xc3\x28");
        appendSteps(writer, 2, 2);
        appendText(writer, "Lone \xed\xa0\x80");
        appendSteps(writer, 2, 3);
        appendText(writer, "Deep");
        for (int i = 0; i < 1100; ++i) {
            writer.startArray(1);
        }
        writer.append(1);
        for (int i = 0; i < 1100; ++i) {
            writer.endArray();
        }
        appendText(writer, "Good 2");
        appendSteps(writer, 4, 5);
        writer.endMap();
        writer.endMap();
    }
    writeFile(programs_, bytes);
    start();
    const QVariantMap expected{{"Good 1", someSteps(3, 1)}, {"Good 2", someSteps(4, 5)}};
    EXPECT_EQ(programs().dictionaryForKey("Programs"), expected);
    EXPECT_TRUE(programs().boolForKey("Other"));
    EXPECT_EQ(readFile(programs_ + ".damaged"), bytes);
    {
        camera::Programs store;
        ASSERT_EQ(store.programs().size(), 2);
        store.addProgram();
        ASSERT_TRUE(store.savePrograms());
        ASSERT_TRUE(programs().synchronize());
    }
    start();
    EXPECT_EQ(programs().dictionaryForKey("Programs").size(), 3);
    EXPECT_TRUE(programs().boolForKey("Other"));
    EXPECT_EQ(readFile(programs_ + ".damaged"), bytes);
    EXPECT_FALSE(QFileInfo::exists(programs_ + ".damaged-1"));
}

// A text that is not UTF-8 inside a step costs only its program: the
// programs before and after it are used, and the file is kept aside whole.
TEST_F(HostileFilesTest, ABadTextInAStepCostsOnlyItsProgram) {
    QByteArray bytes;
    {
        QCborStreamWriter writer(&bytes);
        writer.startMap(1);
        writer.append(QStringLiteral("Programs"));
        writer.startMap(3);
        appendText(writer, "Good");
        appendSteps(writer, 3, 1);
        appendText(writer, "Broken");
        writer.startArray(1);
        writer.startMap(1);
        appendText(writer, "id");
        appendText(writer, "\xff\xfe");
        writer.endMap();
        writer.endArray();
        appendText(writer, "After");
        appendSteps(writer, 2, 4);
        writer.endMap();
        writer.endMap();
    }
    writeFile(programs_, bytes);
    start();
    EXPECT_EQ(programs().dictionaryForKey("Programs"),
              (QVariantMap{{"Good", someSteps(3, 1)}, {"After", someSteps(2, 4)}}));
    EXPECT_EQ(readFile(programs_ + ".damaged"), bytes);
}

// Item: a settings or programs file that is a link (to a dotfiles folder)
// stays a link; the writes go to its target.
TEST_F(HostileFilesTest, ALinkStaysALink) {
    const QString dotfiles = dir_.filePath(QStringLiteral("dotfiles"));
    writeFile(dotfiles + "/settings.json", "{\"kept\": true}");
    {
        UserDefaults store(dotfiles + "/programs.cbor", Format::binary);
        ASSERT_TRUE(store.setValue("Programs", QVariantMap{{"Old", someSteps(1, 1)}}));
    }
    QDir().mkpath(QFileInfo(settings_).absolutePath());
    ASSERT_TRUE(QFile::link(dotfiles + "/settings.json", settings_));
    ASSERT_TRUE(QFile::link(dotfiles + "/programs.cbor", programs_));
    start();
    EXPECT_TRUE(settings().boolForKey("kept"));
    ASSERT_TRUE(settings().setValue("numberOfImages", 7));
    ASSERT_TRUE(programs().setValue(
        "Programs", QVariantMap{{"Old", someSteps(1, 1)}, {"New", someSteps(2, 2)}}));
    ASSERT_TRUE(settings().synchronize());
    ASSERT_TRUE(programs().synchronize());
    for (const QString& link : {settings_, programs_}) {
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
    }
    EXPECT_EQ(jsonOf(dotfiles + "/settings.json").value("numberOfImages").toInteger(), 7);
    EXPECT_TRUE(jsonOf(dotfiles + "/settings.json").value("kept").toBool());
    EXPECT_EQ(UserDefaults(dotfiles + "/programs.cbor", Format::binary)
                  .dictionaryForKey("Programs")
                  .size(),
              2);
    EXPECT_EQ(filesIn(QFileInfo(settings_).absolutePath()).filter(".damaged"), QStringList());
}

// Item: a file that cannot be read (no permission) is said to be so, is
// left in place and is not written over; it is read once it can be. Run as
// another user than root, whom permissions do not stop.
TEST(UserDefaultsUnreadable, AFileThatCannotBeReadIsLeftInPlaceAndNotWrittenOver) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* variable = "KV_TEST_DEFAULTS_UNREADABLE";
    std::optional<QTemporaryDir> dir;
    QString path = qEnvironmentVariable(variable);
    if (path.isEmpty()) {
        dir.emplace();
        ASSERT_TRUE(dir->isValid());
        path = dir->filePath(QStringLiteral("config/defaults.json"));
        writeFile(path, "{\"kept\": true}");
        // Anyone may make files in both folders; no one may read the file.
        ::chmod(QFile::encodeName(dir->path()).constData(), 0777);
        ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0777);
        ::chmod(QFile::encodeName(path).constData(), 0);
        qputenv(variable, QFile::encodeName(path));
    }
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                std::cerr << "cannot become another user\n";
                std::exit(2);
            }
            QStringList errors;
            logging::setSink([&errors](const logging::Record& r) {
                if (r.level == logging::Level::Error) {
                    errors.append(r.message);
                }
            });
            UserDefaults store(path);
            bool ok = store.keys().isEmpty() && store.setValue("late", 1) && !store.synchronize();
            ok = ok && !errors.filter("cannot be read").isEmpty() &&
                 errors.filter("damaged").isEmpty();
            std::cerr << errors.join('\n').toStdString() << "\n";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    qunsetenv(variable);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(path + ".damaged"));
    ::chmod(QFile::encodeName(path).constData(), 0600);
    EXPECT_EQ(readFile(path), QByteArray("{\"kept\": true}"));
    // Once it can be read, it is read and written as any other.
    UserDefaults store(path);
    EXPECT_TRUE(store.boolForKey("kept"));
    ASSERT_TRUE(store.setValue("late", 1));
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(jsonOf(path).value("late").toInteger(), 1);
}

// A value set equal to what this copy holds changes nothing: it does not
// write over a newer value another copy stored meanwhile.
TEST_F(HostileFilesTest, AValueSetAsItIsHeldDoesNotWriteOverAnotherCopysValue) {
    for (const Format format : {Format::text, Format::binary}) {
        SCOPED_TRACE(format == Format::text ? "text" : "binary");
        const QString path = dir_.filePath(format == Format::text ? QStringLiteral("a.json")
                                                                  : QStringLiteral("a.cbor"));
        UserDefaults ours(path, format);
        ASSERT_TRUE(ours.setValue("shared", 1));
        ASSERT_TRUE(ours.setValue("list", QVariantList{1, 2.5, "three"}));
        ASSERT_TRUE(ours.synchronize());
        {
            UserDefaults theirs(path, format);
            ASSERT_TRUE(theirs.setValue("shared", 2));
            ASSERT_TRUE(theirs.setValue("list", QVariantList{4}));
            ASSERT_TRUE(theirs.synchronize());
        }
        EXPECT_TRUE(ours.setValue("shared", 1));
        EXPECT_TRUE(ours.setValue("list", QVariantList{1, 2.5, "three"}));
        EXPECT_TRUE(ours.setValue("mine", 3));
        ASSERT_TRUE(ours.synchronize());
        const UserDefaults file(path, format);
        EXPECT_EQ(file.integerForKey("shared"), 2);
        EXPECT_EQ(file.arrayForKey("list"), QVariantList{4});
        EXPECT_EQ(file.integerForKey("mine"), 3);
        EXPECT_EQ(ours.integerForKey("shared"), 2);
    }
}

// While writes fail, the store tries again at growing intervals, also
// while changes keep coming, some of them while it tries: in a time T it
// tries at most about log2(T) times (each failed try is logged once).
TEST_F(HostileFilesTest, TriesAfterFailedWritesSpaceOut) {
    UserDefaults store(settings_);
    // Each try takes a while.
    ASSERT_TRUE(store.setValue("bulk", QString(3 << 20, QLatin1Char('b'))));
    ASSERT_TRUE(store.synchronize());
    const auto started = std::chrono::steady_clock::now();
    const auto seconds = [&started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    {
        const WritesFail failing;
        for (int i = 0; seconds() < 4.5; ++i) {
            store.setValue("numberOfImages", i);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const double elapsed = seconds();
    // The n-th try comes no sooner than 0.1 + 1 + 2 + ... + 2^(n-2) s after
    // the first change.
    const int tries = int(errors().filter("cannot be written").size());
    EXPECT_GE(tries, 1);
    EXPECT_LE(tries, 1 + int(std::floor(std::log2(elapsed + 0.9))))
        << tries << " tries in " << elapsed << " s";
    EXPECT_TRUE(store.synchronize());
}

// Item-level migration fault: while only the programs file cannot be
// written (a folder at its lock path), the settings file keeps "Programs",
// so that the programs outlive the run; they move once the programs file
// can be written.
TEST_F(HostileFilesTest, ProgramsStayInTheSettingsFileWhileOnlyTheProgramsFileCannotBeWritten) {
    const QVariantMap earlier{{"Old 1", someSteps(2, 1)}, {"Old 2", someSteps(3, 2)}};
    writeFile(settings_,
              QJsonDocument(QJsonObject{{"Programs", QJsonObject::fromVariantMap(earlier)},
                                        {"numberOfImages", 12}})
                  .toJson());
    ASSERT_TRUE(QDir().mkpath(programs_ + ".lock"));
    start();
    EXPECT_EQ(programs().dictionaryForKey("Programs"), earlier);
    ASSERT_TRUE(settings().setValue("numberOfImages", 13));
    // The run ends.
    EXPECT_TRUE(settings().synchronize());
    EXPECT_FALSE(programs().synchronize());
    UserDefaults::setStandardPath(dir_.filePath(QStringLiteral("elsewhere/defaults.json")));
    EXPECT_EQ(QJsonObject::fromVariantMap(earlier), jsonOf(settings_).value("Programs").toObject());
    EXPECT_EQ(jsonOf(settings_).value("numberOfImages").toInteger(), 13);

    ASSERT_TRUE(QDir().rmdir(programs_ + ".lock"));
    start();
    EXPECT_EQ(programs().dictionaryForKey("Programs"), earlier);
    EXPECT_EQ(UserDefaults(programs_, Format::binary).dictionaryForKey("Programs"), earlier);
    EXPECT_FALSE(jsonOf(settings_).contains("Programs"));
}

// A change not yet written because writes fail survives another process's
// write meanwhile, and reaches the file once writes work.
TEST_F(HostileFilesTest, AChangeNotYetWrittenSurvivesAnotherProcesssWrite) {
    UserDefaults ours(settings_);
    ASSERT_TRUE(ours.setValue("before", 1));
    ASSERT_TRUE(ours.synchronize());
    {
        const WritesFail failing;
        ASSERT_TRUE(ours.setValue("mine", 1));
        ASSERT_TRUE(ours.setValue("before", 5));
        EXPECT_FALSE(ours.synchronize());
        ASSERT_TRUE(runHelper("store theirs", settings_));
        EXPECT_EQ(jsonOf(settings_).value("theirs").toInteger(), 2);
        EXPECT_FALSE(ours.synchronize());
        EXPECT_EQ(ours.integerForKey("mine"), 1);
    }
    EXPECT_TRUE(ours.synchronize());
    const QJsonObject file = jsonOf(settings_);
    EXPECT_EQ(file.value("mine").toInteger(), 1);
    EXPECT_EQ(file.value("before").toInteger(), 5);
    EXPECT_EQ(file.value("theirs").toInteger(), 2);
    EXPECT_EQ(ours.integerForKey("theirs"), 2);
}
