#include "platform/UserDefaults.h"

#include "platform/Log.h"

#include <QCborArray>
#include <QCborMap>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using defaults_file::Entries;
using defaults_file::Entry;
using defaults_file::Format;
using defaults_file::StoredValue;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After a failed write, the next try comes after the first pause, each
// further one after twice the pause before, at most the last.
constexpr milliseconds firstRetry{1000};
constexpr milliseconds lastRetry{60000};
// How long a write waits for another process's lock on the file.
constexpr milliseconds lockTimeout{5000};

const QString programsKey = QStringLiteral("Programs");
const QString addedKey = QStringLiteral("Programs.added");

// The file's limit. An earlier version kept the programs in the settings
// file, which had no limit then: while a settings file holds them it has the
// programs file's limit, so that they can still join the programs file.
qint64 sizeLimit(Format format, bool holdsPrograms = false) {
    return format == Format::text && !holdsPrograms ? qint64(8) << 20 : qint64(256) << 20;
}

QString tooLarge(qint64 limit, const char* what) {
    return QStringLiteral("it %1 larger than %2 MiB").arg(QLatin1String(what)).arg(limit >> 20);
}

void logError(const QString& message) {
    logging::defaultLog().error(message);
}

// The keys' values of `from` put over `onto` (a key `from` lacks is removed).
void overlay(Entries& onto, const Entries& from, const QSet<QString>& keys) {
    for (const QString& key : keys) {
        const auto held = from.constFind(key);
        held != from.cend() ? void(onto.insert(key, *held)) : void(onto.remove(key));
    }
}

// A link's final target, as QSaveFile writes it: its temporary files and
// its lock are beside it.
QString resolved(const QString& path) {
    QFileInfo info(path);
    for (int n = 0; n < 128 && info.isSymLink(); ++n) {
        info.setFile(info.symLinkTarget());
    }
    return info.filePath();
}

// What the store's file holds when it is read.
struct FileRead {
    enum State {
        usable,     // absent, empty, or every entry can be read
        damaged,    // entries that cannot be read
        unusable,   // not a settings file, too large, not a regular file
        unreadable, // cannot be read (no permission, an error of the disk)
    } state = usable;
    QString what;     // why it is not usable
    QByteArray bytes; // of a damaged file
    Entries entries;  // the readable entries
};

// Whether the file holds the bytes, read a part at a time from its
// start; the file is at its start again after it.
bool holds(QFile& file, const QByteArray& bytes) {
    QByteArray part;
    bool found = false;
    while (!found && !file.atEnd() && file.error() == QFileDevice::NoError) {
        // The end of the part before, for bytes read across two parts.
        part = part.right(bytes.size() - 1) + file.read(1 << 20);
        found = part.contains(bytes);
    }
    file.seek(0);
    return found;
}

// Reads the file when it is a regular file within the limit; opening it
// never waits (as for a FIFO), and nothing else is read.
FileRead readFile(const QString& path, Format format) {
    FileRead read;
    const auto fail = [&read](FileRead::State state, const QString& what) {
        read.state = state;
        read.what = what;
        return read;
    };
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT ? read : fail(FileRead::unreadable, qt_error_string(errno));
    }
    // Closed here, after the QFile, where ThreadSanitizer sees the
    // descriptor end before another thread is given the same number.
    const std::unique_ptr<const int, void (*)(const int*)> closed(
        &fd, [](const int* d) { ::close(*d); });
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        return fail(FileRead::unreadable, file.errorString());
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return fail(FileRead::unusable, QStringLiteral("it is not a regular file"));
    }
    // Beyond the settings' own limit, only an earlier version's settings
    // file with programs in it is read whole.
    const bool beyondLimit = status.st_size > sizeLimit(format);
    if (status.st_size > sizeLimit(format, true)) {
        return fail(FileRead::unusable, tooLarge(sizeLimit(format, true), "is"));
    }
    if (beyondLimit && !holds(file, "\"" + programsKey.toLatin1() + "\"")) {
        return fail(FileRead::unusable, tooLarge(sizeLimit(format), "is"));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return fail(FileRead::unreadable, file.errorString());
    }
    defaults_file::Document document = defaults_file::read(format, bytes);
    if (beyondLimit && !document.entries.contains(programsKey)) {
        return fail(FileRead::unusable, tooLarge(sizeLimit(format), "is"));
    }
    if (!document.parsed && !bytes.isEmpty()) {
        return fail(FileRead::unusable, format == Format::text
                                            ? QStringLiteral("it is not a JSON object")
                                            : QStringLiteral("it is not a CBOR map"));
    }
    read.entries = std::move(document.entries);
    if (document.damagedEntries > 0) {
        fail(FileRead::damaged,
             QStringLiteral("%1 entries could not be read").arg(document.damagedEntries));
        read.bytes = bytes;
    }
    return read;
}

// Replaces the file whole (its target, when it is a link), on the disk: its
// folder is flushed too, so that after a power cut the folder names the new
// file and not the one it replaced (QSaveFile flushes the file only). A file
// system that cannot flush a folder (EINVAL) has nothing to flush.
bool saveFile(const QString& path, const QByteArray& bytes, QString& reason) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        reason = file.errorString();
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(resolved(path)).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = fd >= 0 && (::fsync(fd) == 0 || errno == EINVAL);
    if (!flushed) {
        reason = QStringLiteral("its folder cannot be flushed: ") + qt_error_string(errno);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return flushed;
}

// Keeps a damaged or unusable file aside so that no write loses it: a
// damaged file is copied once (its readable entries stay in use), an
// unusable one is moved away unread. False when it could not be kept.
bool keepAside(const QString& path, const FileRead& read) {
    const bool copied = read.state == FileRead::damaged;
    const auto log = [&](const QString& outcome) {
        logError(QStringLiteral("User defaults file %1 is %2 (%3); %4")
                     .arg(path, copied ? QStringLiteral("damaged") : QStringLiteral("not usable"),
                          read.what, outcome));
    };
    QString aside = path + QStringLiteral(".damaged");
    for (int n = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
        QFile kept(aside);
        if (copied && QFileInfo(kept).isFile() && kept.size() == read.bytes.size() &&
            kept.open(QIODevice::ReadOnly) && kept.readAll() == read.bytes) {
            log(QStringLiteral("a copy is already kept beside it"));
            return true;
        }
        aside = path + QStringLiteral(".damaged-%1").arg(n);
    }
    QString reason;
    if (copied ? !saveFile(aside, read.bytes, reason)
               : std::rename(QFile::encodeName(path).constData(),
                             QFile::encodeName(aside).constData()) != 0) {
        log(QStringLiteral("it cannot be kept aside: ") +
            (copied ? reason : qt_error_string(errno)));
        return false;
    }
    log((copied ? QStringLiteral("a copy") : QStringLiteral("it")) +
        QStringLiteral(" is kept at ") + aside);
    return true;
}

// Takes the file's lock "<file>.lock" (beside a link's target); the reason
// when it cannot within `wait`.
QString takeLock(QLockFile& lock, milliseconds wait) {
    const QFileInfo lockFile(lock.fileName());
    if (!QDir().mkpath(lockFile.absolutePath())) {
        return QStringLiteral("its folder %1 cannot be created").arg(lockFile.absolutePath());
    }
    if ((lockFile.exists() || lockFile.isSymLink()) && !lockFile.isFile()) {
        return QStringLiteral("its lock file %1 is not a regular file").arg(lockFile.filePath());
    }
    if (lock.tryLock(wait)) {
        return QString();
    }
    const QString error = qt_error_string(errno);
    return lock.error() == QLockFile::LockFailedError
               ? QStringLiteral("another process holds its lock file %1").arg(lockFile.filePath())
               : QStringLiteral("its lock file %1 cannot be made: %2")
                     .arg(lockFile.filePath(), error);
}

// Removes the temporary files that writers killed in the middle of a write
// left beside the file (see the header). Those of a writer at work are
// never removed: the lock is taken first.
void removeStaleTemporaries(const QString& path) {
    static const QRegularExpression temporary(QStringLiteral("^(?![a-z]{6}$)[A-Za-z0-9]{6}$"));
    const QString target = resolved(path);
    QDir folder = QFileInfo(target).absoluteDir();
    const QString prefix = QFileInfo(target).fileName() + QLatin1Char('.');
    QStringList stale =
        folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden);
    stale.removeIf(
        [&](const QString& name) { return !temporary.match(name.mid(prefix.size())).hasMatch(); });
    QLockFile lock(target + QStringLiteral(".lock"));
    if (!stale.isEmpty() && takeLock(lock, milliseconds(0)).isEmpty()) {
        for (const QString& name : std::as_const(stale)) {
            folder.remove(name);
        }
    }
}

} // namespace

struct UserDefaults::Impl {
    Format format = Format::text;

    // Guarded by mutex: the store as its users see it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    QString path;
    Entries values;
    qint64 valuesSize = 0;   // of the file that holds them, roughly
    QSet<QString> unwritten; // keys changed since the last write took them
    bool writeDue = false;
    Clock::time_point writeAt;
    milliseconds retryPause{0}; // after the last failed write
    bool stopping = false;
    std::thread writer;

    // Held by whoever reads or writes the file; taken before mutex.
    std::mutex fileMutex;

    void setValues(Entries entries) {
        values = std::move(entries);
        valuesSize = 0;
        for (const Entry& entry : std::as_const(values)) {
            valuesSize += entry.size;
        }
    }

    // Reads the store's file (both mutexes held, or none needed).
    void open(const QString& filePath) {
        path = filePath;
        unwritten.clear();
        retryPause = milliseconds(0);
        removeStaleTemporaries(path);
        FileRead read = readFile(path, format);
        if (read.state == FileRead::unreadable) {
            logError(
                QStringLiteral("User defaults file %1 cannot be read (%2); it is left as it is "
                               "and not written until it can be read")
                    .arg(path, read.what));
        } else if (read.state != FileRead::usable) {
            keepAside(path, read);
        }
        setValues(std::move(read.entries));
    }

    // Asks for a write at `at` (mutex held). One asked for already keeps its
    // time unless `replace`.
    void requestWrite(Clock::time_point at, bool replace = false) {
        if (stopping || (writeDue && !replace)) {
            return;
        }
        writeDue = true;
        writeAt = at;
        if (!writer.joinable()) {
            writer = std::thread([this] { runWriter(); });
        }
        wake.notify_one();
    }

    void runWriter() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (!writeDue) {
                wake.wait(lock);
            } else if (Clock::now() < writeAt) {
                wake.wait_until(lock, writeAt);
            } else {
                lock.unlock();
                write();
                lock.lock();
            }
        }
    }

    // Ends the writer thread; later changes wait for synchronize.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (writer.joinable() && writer.get_id() != std::this_thread::get_id()) {
            writer.join();
        }
    }

    // Writes the changes not yet written and takes in what the file holds.
    bool write() {
        std::lock_guard writing(fileMutex);
        QString filePath;
        Entries snapshot;
        QSet<QString> changes;
        {
            std::lock_guard lock(mutex);
            filePath = path;
            snapshot = values;
            changes.swap(unwritten);
            writeDue = false;
        }
        QString reason;
        std::optional<Entries> file = writeChanges(filePath, snapshot, changes, reason);
        if (!file && !reason.isEmpty()) {
            logError(QStringLiteral("User defaults file %1 cannot be written: %2")
                         .arg(filePath, reason));
        }
        std::lock_guard lock(mutex);
        if (!file) {
            unwritten.unite(changes);
            // Tried again in the background; changes meanwhile do not bring
            // the try forward.
            retryPause = retryPause.count() == 0 ? firstRetry : std::min(retryPause * 2, lastRetry);
            requestWrite(Clock::now() + retryPause, true);
            return false;
        }
        retryPause = milliseconds(0);
        // What the file holds, but for the keys changed since the snapshot.
        overlay(*file, values, unwritten);
        setValues(std::move(*file));
        return true;
    }

    // The file work of a write (fileMutex held): what the file holds after
    // it, or none, with the reason (empty when logged already).
    std::optional<Entries> writeChanges(const QString& filePath, const Entries& snapshot,
                                        const QSet<QString>& changes, QString& reason) {
        if (changes.isEmpty()) {
            FileRead read = readFile(filePath, format);
            const bool readable = read.state == FileRead::usable || read.state == FileRead::damaged;
            return readable ? std::move(read.entries) : snapshot;
        }
        QLockFile lock(resolved(filePath) + QStringLiteral(".lock"));
        if (reason = takeLock(lock, lockTimeout); !reason.isEmpty()) {
            return std::nullopt;
        }
        const FileRead read = readFile(filePath, format);
        if (read.state == FileRead::unreadable) {
            reason = QStringLiteral("it cannot be read (%1)").arg(read.what);
            return std::nullopt;
        }
        if (read.state != FileRead::usable && !keepAside(filePath, read)) {
            return std::nullopt; // nothing is written over it
        }
        // An unusable file held nothing to keep: every value held goes to it.
        const bool whole = read.state == FileRead::unusable;
        Entries content = whole ? snapshot : read.entries;
        overlay(content, snapshot, whole ? QSet<QString>() : changes);
        if (!whole && content == read.entries) {
            return content;
        }
        const QByteArray bytes = defaults_file::write(format, content);
        if (const qint64 limit = sizeLimit(format, content.contains(programsKey));
            bytes.size() > limit) {
            reason = tooLarge(limit, "would be");
            return std::nullopt;
        }
        return saveFile(filePath, bytes, reason) ? std::optional(content) : std::nullopt;
    }
};

struct StandardStores {
    std::mutex mutex;
    UserDefaults* settings = nullptr;
    UserDefaults* programs = nullptr;
    QString path; // chosen before the stores were made

    static StandardStores& state() {
        static StandardStores* s = new StandardStores;
        return *s;
    }

    // Adds the programs an earlier version kept in the settings file, and
    // those an earlier move kept beside the programs file's own, to the
    // programs file (see the header).
    void movePrograms() {
        static const QRegularExpression movedKey(QStringLiteral("^Programs\\.moved(-\\d+)?$"));
        QStringList sources = programs->keys().filter(movedKey);
        sources.removeIf([this](const QString& key) { return !programs->holdsDictionary(key); });
        const bool inSettings = settings->holdsDictionary(programsKey);
        const QString from = settings->filePath();
        const QString to = programs->filePath();
        if ((sources.isEmpty() && !inSettings) ||
            (programs->contains(programsKey) && !programs->holdsDictionary(programsKey))) {
            return; // nothing to add, or nothing to add to
        }
        QCborMap joined = programs->storedValue(programsKey).cbor().toMap();
        QCborArray added = programs->storedValue(addedKey).cbor().toArray();
        int count = 0;
        for (int i = inSettings ? -1 : 0; i < sources.size(); ++i) {
            const UserDefaults* store = i < 0 ? settings : programs;
            const QCborMap source =
                store->storedValue(i < 0 ? programsKey : sources[i]).cbor().toMap();
            const QCborValue digest(QString::fromLatin1(
                QCryptographicHash::hash(QCborValue(source).toCbor(), QCryptographicHash::Sha256)
                    .toHex()));
            for (auto it = source.begin(); !added.contains(digest) && it != source.end(); ++it) {
                QString name = it.key().toString();
                for (int n = 2; joined.contains(name) && joined.value(name) != it.value(); ++n) {
                    name = QStringLiteral("%1 (%2)").arg(it.key().toString()).arg(n);
                }
                count += joined.contains(name) ? 0 : 1;
                joined.insert(name, it.value());
            }
            if (!added.contains(digest)) {
                added.append(digest);
            }
        }
        for (const QString& key : std::as_const(sources)) {
            programs->removeObject(key);
        }
        programs->setValue(programsKey, QVariant::fromValue(StoredValue(joined)));
        programs->setValue(addedKey, QVariant::fromValue(StoredValue(added)));
        if (!programs->synchronize()) {
            logError(QStringLiteral("The programs in %1 cannot be added to %2 yet; they stay in %1")
                         .arg(from, to));
            return;
        }
        settings->removeObject(programsKey);
        settings->synchronize();
        logging::defaultLog().log(
            QStringLiteral("The programs in %1 joined %2 (%3 added)").arg(from, to).arg(count));
    }

    // Opens the standard stores on the settings file (mutex held).
    void open(const QString& settingsPath) {
        const QString programsPath = UserDefaults::programsPath(settingsPath);
        if (!settings) {
            // Never destroyed: threads still running while the process ends
            // may read them. What is not yet written goes to the files at
            // exit.
            settings = new UserDefaults(settingsPath);
            programs = new UserDefaults(programsPath, Format::binary);
            std::atexit(writeAtExit);
        } else {
            for (const auto& [store, storePath] :
                 {std::pair{settings, settingsPath}, std::pair{programs, programsPath}}) {
                std::lock_guard file(store->d->fileMutex);
                std::lock_guard lock(store->d->mutex);
                store->d->open(storePath);
            }
        }
        movePrograms();
    }

    static void writeAtExit() {
        StandardStores& s = state();
        std::lock_guard lock(s.mutex);
        for (UserDefaults* store : {s.settings, s.programs}) {
            store->d->stop();
            store->d->write();
        }
    }

    // The store, made when it is first asked for.
    static UserDefaults& get(UserDefaults* StandardStores::*store) {
        StandardStores& s = state();
        std::lock_guard lock(s.mutex);
        if (!s.settings) {
            s.open(s.path.isEmpty() ? UserDefaults::standardLocation() : s.path);
        }
        return *(s.*store);
    }
};

UserDefaults::UserDefaults(const QString& filePath, Format format) : d(std::make_unique<Impl>()) {
    std::lock_guard file(d->fileMutex);
    std::lock_guard lock(d->mutex);
    d->format = format;
    d->open(filePath);
}

UserDefaults::~UserDefaults() {
    d->stop();
    d->write();
}

QString UserDefaults::standardLocation() {
    // Where QSettings would keep a user-scope file of this organisation and
    // application.
    const QString id = QStringLiteral(KV_APP_ID);
    const int dot = id.lastIndexOf(QLatin1Char('.'));
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + (dot > 0 ? id.left(dot) : id) + QLatin1Char('/') +
           (dot > 0 ? id.mid(dot + 1) : id) + QLatin1String(".json");
}

QString UserDefaults::programsPath(const QString& settingsPath) {
    const QFileInfo settings(settingsPath);
    return settings.path() + QLatin1Char('/') + settings.completeBaseName() +
           QLatin1String(".programs.cbor");
}

UserDefaults& UserDefaults::standard() {
    return StandardStores::get(&StandardStores::settings);
}

UserDefaults& UserDefaults::standardPrograms() {
    return StandardStores::get(&StandardStores::programs);
}

void UserDefaults::setStandardPath(const QString& filePath) {
    StandardStores& s = StandardStores::state();
    std::lock_guard lock(s.mutex);
    s.path = filePath;
    if (s.settings) { // otherwise used when the stores are first asked for
        s.settings->d->write();
        s.programs->d->write();
        s.open(filePath.isEmpty() ? standardLocation() : filePath);
    }
}

QString UserDefaults::filePath() const {
    std::lock_guard lock(d->mutex);
    return d->path;
}

namespace {

// A whole-number text ("  12", "-3"), or nothing.
std::optional<qint64> integerText(const QCborValue& v) {
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

std::optional<double> numberText(const QCborValue& v) {
    bool ok = false;
    const double x = v.toString().trimmed().toDouble(&ok);
    return ok ? std::optional(x) : std::nullopt;
}

} // namespace

bool UserDefaults::boolForKey(const QString& key, bool defaultValue) const {
    const QCborValue v = storedValue(key).cbor();
    const QString text = v.toString().trimmed();
    const auto is = [&text](const char* word) {
        return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    return v.isBool() ? v.isTrue()
           : v.isInteger() || v.isDouble()
               ? (std::isnan(v.toDouble()) ? defaultValue : v.toDouble() != 0)
           : is("yes") || is("true")        ? true
           : is("no") || is("false")        ? false
           : v.isString() && integerText(v) ? *integerText(v) != 0
                                            : defaultValue;
}

qint64 UserDefaults::integerForKey(const QString& key, qint64 defaultValue) const {
    const QCborValue v = storedValue(key).cbor();
    const double x = std::trunc(v.toDouble());
    // 2^63 itself does not fit; -2^63 does (and NaN does not).
    const bool fits = x >= -9223372036854775808.0 && x < 9223372036854775808.0;
    return v.isInteger()  ? v.toInteger()
           : v.isBool()   ? qint64(v.isTrue())
           : v.isDouble() ? (fits ? qint64(x) : defaultValue)
           : v.isString() ? integerText(v).value_or(defaultValue)
                          : defaultValue;
}

double UserDefaults::doubleForKey(const QString& key, double defaultValue) const {
    const QCborValue v = storedValue(key).cbor();
    return v.isInteger() || v.isDouble() ? v.toDouble()
           : v.isBool()                  ? (v.isTrue() ? 1.0 : 0.0)
           : v.isString()                ? numberText(v).value_or(defaultValue)
                                         : defaultValue;
}

QString UserDefaults::stringForKey(const QString& key, const QString& defaultValue) const {
    const QCborValue v = storedValue(key).cbor();
    return v.isString()    ? v.toString()
           : v.isInteger() ? QString::number(v.toInteger())
           : v.isDouble()  ? QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest)
           : v.isBool()    ? QString::number(int(v.isTrue()))
                           : defaultValue;
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key,
                                           const QVariantMap& defaultValue) const {
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : defaultValue;
}

QVariantList UserDefaults::arrayForKey(const QString& key, const QVariantList& defaultValue) const {
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantList ? v.toList() : defaultValue;
}

bool UserDefaults::visitDictionary(
    const QString& key,
    const std::function<void(const QString& entryKey, const StoredValue& value)>& visit) const {
    return storedValue(key).visitDictionary(visit);
}

bool UserDefaults::holdsDictionary(const QString& key) const {
    return storedValue(key).isDictionary();
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    return storedValue(key).decoded();
}

StoredValue UserDefaults::storedValue(const QString& key) const {
    std::lock_guard lock(d->mutex);
    return d->values.value(key).value;
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(d->mutex);
    return d->values.contains(key);
}

QStringList UserDefaults::keys() const {
    std::lock_guard lock(d->mutex);
    return d->values.keys();
}

bool UserDefaults::setValue(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        removeObject(key);
        return true;
    }
    QString why = QStringLiteral("a value needs a key");
    const std::optional<StoredValue> stored =
        key.isEmpty() ? std::nullopt : defaults_file::storedValueOf(value, &why);
    if (stored) {
        {
            std::lock_guard lock(d->mutex);
            const auto held = d->values.constFind(key);
            if (held != d->values.cend() && held->value == *stored) {
                return true;
            }
        }
        // Measured in the file's form outside the lock: a large value takes a while.
        std::optional<Entry> entry = defaults_file::entryOf(d->format, key, *stored, &why);
        std::lock_guard lock(d->mutex);
        const auto held = d->values.constFind(key);
        const qint64 size =
            entry ? d->valuesSize + entry->size - (held != d->values.cend() ? held->size : 0) : 0;
        const qint64 limit = sizeLimit(d->format, d->values.contains(programsKey));
        if (entry && size <= limit) {
            d->valuesSize = size;
            d->values.insert(key, std::move(*entry));
            d->unwritten.insert(key);
            d->requestWrite(Clock::now() + writeDelay);
            return true;
        }
        if (entry) {
            why = QStringLiteral("the file would be larger than %1 MiB").arg(limit >> 20);
        }
    }
    logError(
        QStringLiteral("User defaults: the value for \"%1\" cannot be stored: %2").arg(key, why));
    return false;
}

void UserDefaults::removeObject(const QString& key) {
    std::lock_guard lock(d->mutex);
    const auto held = d->values.constFind(key);
    if (held != d->values.cend()) {
        d->valuesSize -= held->size;
        d->values.erase(held);
        d->unwritten.insert(key);
        d->requestWrite(Clock::now() + writeDelay);
    }
}

bool UserDefaults::synchronize() {
    return d->write();
}

} // namespace platform
