#include "platform/UserDefaults.h"

#include "platform/Log.h"
#include "platform/UserDefaultsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {
namespace {

using defaults_file::Entries;
using defaults_file::Format;
using defaults_file::StoredValue;
using Clock = std::chrono::steady_clock;

// After a failed write, the next try comes after the first pause, each
// further one after twice the pause before, at most the last.
constexpr std::chrono::milliseconds firstRetry{1000};
constexpr std::chrono::milliseconds lastRetry{60000};
// How long a write waits for another process's lock on the file.
constexpr std::chrono::milliseconds lockTimeout{5000};

const QString programsKey = QStringLiteral("Programs");

qint64 sizeBound(Format format) {
    return format == Format::text ? qint64(8) << 20 : qint64(256) << 20;
}

QString systemError(int code) {
    return qt_error_string(code);
}

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

// The file's identity and state, to tell whether anyone changed it.
struct Stamp {
    bool known = false; // false: never looked at (differs from any stamp)
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    friend bool operator==(const Stamp& a, const Stamp& b) {
        const auto same = [](const timespec& x, const timespec& y) {
            return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
        };
        if (!a.known || !b.known || a.exists != b.exists) {
            return false;
        }
        return !a.exists || (a.device == b.device && a.inode == b.inode && a.size == b.size &&
                             same(a.modified, b.modified) && same(a.changed, b.changed));
    }
};

Stamp stampOf(const QString& path) {
    Stamp stamp;
    stamp.known = true;
    struct stat status {};
    if (::stat(nativePath(path).constData(), &status) != 0) {
        // Absent, or a dangling link. Anything else there is seen when read.
        stamp.exists = errno != ENOENT;
        return stamp;
    }
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    stamp.changed = status.st_ctim;
    return stamp;
}

// A file descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// What the store's file holds when it is read.
struct FileRead {
    enum State {
        usable,   // absent, empty, or every entry can be read
        damaged,  // entries that cannot be read
        unusable, // cannot be read, not a settings file, too large, not a regular file
    };
    State state = usable;
    QString what;     // why it is damaged or unusable
    QByteArray bytes; // of a damaged file
    Entries entries;  // the readable entries
};

// The file's bytes when it is a regular file within the bound; never blocks
// (a FIFO or a device is not read, nor even opened when it is one already).
FileRead readBytes(const QString& path, qint64 bound, QByteArray& bytes) {
    FileRead read;
    const auto unusable = [&read](const QString& what) {
        read.state = FileRead::unusable;
        read.what = what;
        return read;
    };
    struct stat status {};
    if (::stat(nativePath(path).constData(), &status) != 0) {
        return errno == ENOENT ? read : unusable(systemError(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return unusable(QStringLiteral("it is not a regular file"));
    }
    const int fd =
        ::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT ? read : unusable(systemError(errno));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return unusable(file.errorString());
    }
    // Still a regular file now that it is open (it may have been replaced).
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return unusable(QStringLiteral("it is not a regular file"));
    }
    if (file.size() > bound) {
        return unusable(QStringLiteral("it is larger than %1 MiB").arg(bound >> 20));
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return unusable(file.errorString());
    }
    return read;
}

FileRead readFile(const QString& path, Format format, qint64 bound) {
    QByteArray bytes;
    FileRead read = readBytes(path, bound, bytes);
    if (read.state != FileRead::usable || bytes.isEmpty()) {
        return read;
    }
    defaults_file::Document document = defaults_file::read(format, bytes);
    if (!document.parsed) {
        read.state = FileRead::unusable;
        read.what = format == Format::text ? QStringLiteral("it is not a JSON object")
                                           : QStringLiteral("it is not a CBOR map");
        return read;
    }
    if (document.damagedEntries > 0) {
        read.state = FileRead::damaged;
        read.what = QStringLiteral("%1 entries could not be read").arg(document.damagedEntries);
        read.bytes = bytes;
    }
    read.entries = std::move(document.entries);
    return read;
}

QString asideName(const QString& path, int n) {
    return path + (n == 0 ? QStringLiteral(".damaged") : QStringLiteral(".damaged-%1").arg(n));
}

bool existsAt(const QString& path) {
    struct stat status {};
    return ::lstat(nativePath(path).constData(), &status) == 0;
}

// Whether a copy of these bytes is already kept beside the file.
bool keptAlready(const QString& path, const QByteArray& bytes) {
    for (int n = 0; existsAt(asideName(path, n)); ++n) {
        QByteArray kept;
        if (readBytes(asideName(path, n), bytes.size(), kept).state == FileRead::usable &&
            kept == bytes) {
            return true;
        }
    }
    return false;
}

QString freeAsideName(const QString& path) {
    int n = 0;
    while (existsAt(asideName(path, n))) {
        ++n;
    }
    return asideName(path, n);
}

// Replaces the file whole: written beside it, flushed to the disk, renamed
// over it and the folder flushed. The reason of a failure goes to `reason`.
bool writeFile(const QString& path, const QByteArray& bytes, QString& reason) {
    const QString folder = QFileInfo(path).absolutePath();
    // A free name beside it, no longer than "<file>.XXXXXX".
    QByteArray temporary;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temporary = nativePath(path) + '.' +
                    QByteArray::number(QRandomGenerator::global()->bounded(1 << 30), 36).right(6);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    const auto fail = [&](const char* step) {
        reason = QStringLiteral("%1 (%2)").arg(systemError(errno), QLatin1String(step));
        ::unlink(temporary.constData());
        return false;
    };
    if (fd < 0) {
        reason = QStringLiteral("%1 (creating the new file)").arg(systemError(errno));
        return false;
    }
    {
        const Descriptor file(fd);
        struct stat status {};
        if (::stat(nativePath(path).constData(), &status) == 0 && S_ISREG(status.st_mode)) {
            ::fchmod(file.fd, status.st_mode & 07777);
        }
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n =
                ::write(file.fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno != EINTR) {
                return fail("writing");
            }
            done += n > 0 ? n : 0;
        }
        if (::fsync(file.fd) != 0) {
            return fail("flushing to the disk");
        }
    }
    if (::rename(temporary.constData(), nativePath(path).constData()) != 0) {
        return fail("renaming over the file");
    }
    const Descriptor directory(
        ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0 || (::fsync(directory.fd) != 0 && errno != EINVAL)) {
        reason = QStringLiteral("%1 (flushing the folder)").arg(systemError(errno));
        return false;
    }
    return true;
}

// Keeps a damaged or unusable file aside so that no write loses it: a
// damaged file is copied once (its readable entries stay in use), an
// unusable one is moved away unread. False when it could not be kept.
bool keepAside(const QString& path, const FileRead& read) {
    const bool copied = read.state == FileRead::damaged;
    const QString kind = copied ? QStringLiteral("damaged") : QStringLiteral("not usable");
    if (copied && keptAlready(path, read.bytes)) {
        logging::defaultLog().error(
            QStringLiteral(
                "User defaults file %1 is damaged (%2); a copy is already kept beside it")
                .arg(path, read.what));
        return true;
    }
    const QString aside = freeAsideName(path);
    QString reason;
    const bool kept =
        copied ? writeFile(aside, read.bytes, reason)
               : ::rename(nativePath(path).constData(), nativePath(aside).constData()) == 0;
    if (!kept) {
        if (reason.isEmpty()) {
            reason = systemError(errno);
        }
        logging::defaultLog().error(
            QStringLiteral("User defaults file %1 is %2 (%3); it cannot be kept aside: %4")
                .arg(path, kind, read.what, reason));
        return false;
    }
    logging::defaultLog().error(QStringLiteral("User defaults file %1 is %2 (%3); %4 is kept at %5")
                                    .arg(path, kind, read.what,
                                         copied ? QStringLiteral("a copy") : QStringLiteral("it"),
                                         aside));
    return true;
}

// Holds the lock on "<file>.lock" (a lock of the system: released when the
// process ends, however it ends).
class FileLock {
public:
    // The reason when it cannot be taken.
    QString take(const QString& path) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            return QStringLiteral("its folder %1 cannot be created").arg(folder);
        }
        const QString lockPath = path + QLatin1String(".lock");
        fd_ = ::open(nativePath(lockPath).constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd_ < 0) {
            return QStringLiteral("its lock file %1 cannot be opened: %2")
                .arg(lockPath, systemError(errno));
        }
        const auto deadline = Clock::now() + lockTimeout;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return QStringLiteral("its lock file %1 cannot be locked: %2")
                    .arg(lockPath, systemError(errno));
            }
            if (Clock::now() > deadline) {
                return QStringLiteral("another process holds its lock file %1").arg(lockPath);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return QString();
    }
    ~FileLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

private:
    int fd_ = -1;
};

// A whole-text integer ("  12", "-3"), or nothing.
std::optional<qint64> integerText(const QString& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<double> numberText(const QString& text) {
    bool ok = false;
    const double x = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(x) : std::nullopt;
}

void logUnwritten(const QString& path, const QString& reason) {
    logging::defaultLog().error(
        QStringLiteral("User defaults file %1 cannot be written: %2").arg(path, reason));
}

// Whether two held values are the same without decoding either: a value
// held decoded and one held encoded count as different.
bool heldAlike(const StoredValue& a, const StoredValue& b) {
    return a.isEncoded() == b.isEncoded() && a == b;
}

// What one write did, for the store's memory.
struct Written {
    bool ok = true;
    // The file had changed and was read: the entries it holds now.
    std::optional<Entries> fileEntries;
    // Changes that did not reach the file.
    QSet<QString> unwritten;
    // The values as written, held encoded from now on (binary files).
    Entries encoded;
};

} // namespace

struct UserDefaults::Impl {
    Format format = Format::text;
    qint64 bound = 0; // the largest file read

    // Guarded by mutex: the store as its users see it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    QString path;
    Entries values;
    QSet<QString> unwritten; // keys changed since the last write took them
    bool writeDue = false;
    Clock::time_point writeAt;
    std::chrono::milliseconds retryPause{0}; // after the last failed write
    bool stopping = false;
    std::thread writer;

    // Guarded by fileMutex, held by whoever reads or writes the file; taken
    // before mutex.
    std::mutex fileMutex;
    Stamp fileStamp;     // of the file as last read or written
    Entries fileEntries; // what it held then

    ~Impl() { stop(); }

    // Reads the store's file (both mutexes held, or none needed).
    void open(const QString& filePath) {
        path = filePath;
        values.clear();
        unwritten.clear();
        fileEntries.clear();
        fileStamp = Stamp();
        if (path.isEmpty()) {
            return;
        }
        const Stamp stamp = stampOf(path);
        FileRead read = readFile(path, format, bound);
        if (read.state == FileRead::usable) {
            fileStamp = stamp;
        } else if (keepAside(path, read)) {
            fileStamp = read.state == FileRead::unusable ? stampOf(path) : stamp;
        }
        // Otherwise the file is looked at again before each write, which
        // it stops until it is kept aside.
        values = std::move(read.entries);
        fileEntries = values;
    }

    // Asks for a write after `pause` unless one is due already (mutex held).
    void scheduleWrite(std::chrono::milliseconds pause = UserDefaults::writeDelay) {
        if (writeDue || stopping) {
            return;
        }
        writeDue = true;
        writeAt = Clock::now() + pause;
        if (!writer.joinable()) {
            writer = std::thread([this] { runWriter(); });
        } else {
            wake.notify_one();
        }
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

    // Writes the changes not yet written; reads the file first when someone
    // else changed it.
    bool write() {
        std::lock_guard file(fileMutex);
        return writeHoldingFile();
    }

    bool writeHoldingFile() {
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
        if (filePath.isEmpty()) {
            return changes.isEmpty();
        }
        Written written = writeChanges(filePath, snapshot, std::move(changes));

        std::lock_guard lock(mutex);
        unwritten.unite(written.unwritten);
        if (written.fileEntries) {
            // Another process changed the file: its values, but for the keys
            // changed here and not yet written.
            Entries merged = std::move(*written.fileEntries);
            for (const QString& key : std::as_const(unwritten)) {
                const auto held = values.constFind(key);
                if (held != values.cend()) {
                    merged.insert(key, *held);
                } else {
                    merged.remove(key);
                }
            }
            values = std::move(merged);
        }
        for (auto it = written.encoded.cbegin(); it != written.encoded.cend(); ++it) {
            const auto held = values.find(it.key());
            const auto taken = snapshot.constFind(it.key());
            if (held != values.end() && taken != snapshot.cend() && !held->isEncoded() &&
                heldAlike(*held, *taken)) {
                *held = *it;
            }
        }
        if (written.ok) {
            retryPause = std::chrono::milliseconds(0);
        } else if (!unwritten.isEmpty()) {
            // Tried again in the background, not only at the next change.
            retryPause = retryPause.count() == 0 ? firstRetry : std::min(retryPause * 2, lastRetry);
            scheduleWrite(retryPause);
        }
        return written.ok;
    }

    // The file work of a write (fileMutex held).
    Written writeChanges(const QString& filePath, const Entries& snapshot, QSet<QString> changes) {
        Written written;
        const auto fail = [&](const QString& reason) {
            if (!reason.isEmpty()) {
                logUnwritten(filePath, reason);
            }
            written.ok = false;
            written.unwritten = changes;
            return written;
        };
        Stamp stamp = stampOf(filePath);
        bool writing = !changes.isEmpty();
        if (!writing && stamp == fileStamp) {
            return written;
        }
        FileLock lock;
        if (writing) {
            if (const QString reason = lock.take(filePath); !reason.isEmpty()) {
                return fail(reason);
            }
            stamp = stampOf(filePath); // as it is now that no one else writes
        }
        Entries base = fileEntries;
        if (!(stamp == fileStamp)) {
            FileRead read = readFile(filePath, format, bound);
            if (read.state != FileRead::usable && !keepAside(filePath, read)) {
                // Kept aside before anything is written over it.
                return fail(QString());
            }
            if (read.state == FileRead::unusable) {
                // Nothing in it to take in: every value held goes to the file.
                base.clear();
                for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
                    changes.insert(it.key());
                }
                fileEntries.clear();
                fileStamp = stampOf(filePath);
                if (!writing) {
                    writing = true;
                    if (const QString reason = lock.take(filePath); !reason.isEmpty()) {
                        return fail(reason);
                    }
                }
            } else {
                base = std::move(read.entries);
                fileEntries = base;
                fileStamp = stamp;
                written.fileEntries = base;
            }
        }
        if (!writing) {
            return written;
        }
        // The file's entries with the changes. Nothing is written when no
        // value differs from the file's.
        Entries content = base;
        bool differs = false;
        for (const QString& key : std::as_const(changes)) {
            const auto held = snapshot.constFind(key);
            const auto before = base.constFind(key);
            if (held == snapshot.cend()) {
                differs = differs || before != base.cend();
                content.remove(key);
                continue;
            }
            differs = differs || before == base.cend() || !heldAlike(*before, *held);
            content.insert(key, *held);
        }
        if (!differs) {
            return written;
        }
        const QByteArray bytes = defaults_file::write(format, content);
        if (bytes.size() > bound) {
            // It would not be read again.
            return fail(QStringLiteral("it would be larger than %1 MiB").arg(bound >> 20));
        }
        if (QString reason; !writeFile(filePath, bytes, reason)) {
            return fail(reason);
        }
        if (format == Format::binary) {
            for (const QString& key : std::as_const(changes)) {
                if (content.contains(key)) {
                    written.encoded.insert(key, content.value(key));
                }
            }
        }
        fileEntries = content;
        fileStamp = stampOf(filePath);
        if (written.fileEntries) {
            written.fileEntries = std::move(content);
        }
        return written;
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

    // What a move of the programs left to do.
    struct Move {
        // The settings file still holds them (so it may be as large as a
        // programs file).
        bool pending = false;
        // What the programs store holds until they reach its file.
        std::optional<QVariant> programs;
    };

    // Moves the programs that an earlier version kept in the settings file
    // to the programs file; they leave the settings file once the programs
    // file is on the disk. The settings file is read with the programs
    // file's bound: it may hold many programs. When the programs file holds
    // other programs already, those stay and the moved ones are kept beside
    // them under a free key.
    static Move movePrograms(const QString& settingsPath) {
        if (!QFileInfo(settingsPath).isFile()) {
            return {};
        }
        UserDefaults settings(settingsPath, Format::text, sizeBound(Format::binary));
        if (!settings.contains(programsKey)) {
            return {};
        }
        const QVariant moved = settings.objectForKey(programsKey);
        const QString programsPath = UserDefaults::programsPath(settingsPath);
        UserDefaults programs(programsPath, Format::binary);
        QString key = programsKey;
        const QVariant there = programs.objectForKey(programsKey);
        if (there.isValid() && !defaults_file::sameValue(there, moved)) {
            key = programsKey + QStringLiteral(".moved");
            for (int n = 1; programs.contains(key); ++n) {
                key = programsKey + QStringLiteral(".moved-%1").arg(n);
            }
        }
        if (!programs.setValue(key, moved) || !programs.synchronize()) {
            logging::defaultLog().error(
                QStringLiteral("The programs in %1 cannot be moved to %2 yet")
                    .arg(settingsPath, programsPath));
            programs.removeObject(key);
            return {true, key == programsKey ? std::optional<QVariant>(moved) : std::nullopt};
        }
        settings.removeObject(programsKey);
        if (!settings.synchronize()) {
            return {true, std::nullopt};
        }
        logging::defaultLog().log(QStringLiteral("The programs in %1 moved to %2 (as \"%3\")")
                                      .arg(settingsPath, programsPath, key));
        return {};
    }

    // Opens the standard stores on the settings file (mutex held).
    void open(const QString& settingsPath) {
        const Move move = movePrograms(settingsPath);
        const qint64 settingsBound = sizeBound(move.pending ? Format::binary : Format::text);
        if (!settings) {
            // Never destroyed: threads still running while the process ends
            // may read them. What is not yet written goes to the files at
            // exit.
            settings = new UserDefaults(settingsPath, Format::text, settingsBound);
            programs = new UserDefaults(UserDefaults::programsPath(settingsPath), Format::binary);
            std::atexit(writeAtExit);
        } else {
            const std::pair<UserDefaults*, QString> stores[] = {
                {settings, settingsPath}, {programs, UserDefaults::programsPath(settingsPath)}};
            for (const auto& [store, storePath] : stores) {
                std::lock_guard file(store->d->fileMutex);
                std::lock_guard lock(store->d->mutex);
                store->d->bound = store == settings ? settingsBound : sizeBound(Format::binary);
                store->d->open(storePath);
            }
        }
        if (move.programs && !programs->contains(programsKey)) {
            // In use meanwhile, and written when the file can be.
            programs->setValue(programsKey, *move.programs);
        }
    }

    static void writeAtExit() {
        StandardStores& s = state();
        std::lock_guard lock(s.mutex);
        for (UserDefaults* store : {s.settings, s.programs}) {
            store->d->stop();
            store->d->write();
        }
    }

    // Makes the stores (mutex held).
    void make() {
        if (!settings) {
            open(path.isEmpty() ? UserDefaults::standardLocation() : path);
        }
    }

    void redirect(const QString& filePath) {
        path = filePath;
        if (!settings) {
            return; // used when the stores are first asked for
        }
        for (UserDefaults* store : {settings, programs}) {
            std::lock_guard file(store->d->fileMutex);
            store->d->writeHoldingFile();
        }
        open(path.isEmpty() ? UserDefaults::standardLocation() : path);
    }
};

UserDefaults::UserDefaults(const QString& filePath, Format format)
    : UserDefaults(filePath, format, sizeBound(format)) {}

UserDefaults::UserDefaults(const QString& filePath, Format format, qint64 bound)
    : d(std::make_unique<Impl>()) {
    std::lock_guard file(d->fileMutex);
    std::lock_guard lock(d->mutex);
    d->format = format;
    d->bound = bound;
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
    const QString organisation = dot > 0 ? id.left(dot) : id;
    const QString application = dot > 0 ? id.mid(dot + 1) : id;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + organisation + QLatin1Char('/') + application +
           QLatin1String(".json");
}

QString UserDefaults::programsPath(const QString& settingsPath) {
    const QFileInfo settings(settingsPath);
    return settings.path() + QLatin1Char('/') + settings.completeBaseName() +
           QLatin1String(".programs.cbor");
}

UserDefaults& UserDefaults::standard() {
    StandardStores& s = StandardStores::state();
    std::lock_guard lock(s.mutex);
    s.make();
    return *s.settings;
}

UserDefaults& UserDefaults::standardPrograms() {
    StandardStores& s = StandardStores::state();
    std::lock_guard lock(s.mutex);
    s.make();
    return *s.programs;
}

void UserDefaults::setStandardPath(const QString& filePath) {
    StandardStores& s = StandardStores::state();
    std::lock_guard lock(s.mutex);
    s.redirect(filePath);
}

QString UserDefaults::filePath() const {
    std::lock_guard lock(d->mutex);
    return d->path;
}

bool UserDefaults::boolForKey(const QString& key, bool defaultValue) const {
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double:
        return std::isnan(v.toDouble()) ? defaultValue : v.toDouble() != 0;
    case QMetaType::QString: {
        const QString text = v.toString().trimmed();
        if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            return true;
        }
        if (text.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            return false;
        }
        const std::optional<qint64> n = integerText(text);
        return n ? *n != 0 : defaultValue;
    }
    default:
        return defaultValue;
    }
}

qint64 UserDefaults::integerForKey(const QString& key, qint64 defaultValue) const {
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double: {
        const double x = std::trunc(v.toDouble());
        // 2^63 itself does not fit; -2^63 does.
        if (std::isnan(x) || x >= 9223372036854775808.0 || x < -9223372036854775808.0) {
            return defaultValue;
        }
        return qint64(x);
    }
    case QMetaType::QString:
        return integerText(v.toString()).value_or(defaultValue);
    default:
        return defaultValue;
    }
}

double UserDefaults::doubleForKey(const QString& key, double defaultValue) const {
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::LongLong:
        return double(v.toLongLong());
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::QString:
        return numberText(v.toString()).value_or(defaultValue);
    default:
        return defaultValue;
    }
}

QString UserDefaults::stringForKey(const QString& key, const QString& defaultValue) const {
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return defaultValue;
    }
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
    return d->values.value(key);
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
    QString why;
    std::optional<QVariant> stored = defaults_file::normalise(value, &why);
    if (key.isEmpty() || !stored || !defaults_file::normalise(key, &why)) {
        if (key.isEmpty()) {
            why = QStringLiteral("a value needs a key");
        }
        logging::defaultLog().error(
            QStringLiteral("User defaults: the value for \"%1\" cannot be stored: %2")
                .arg(key, why));
        return false;
    }
    // A value held by a store is held as it is.
    StoredValue entry = stored->typeId() == qMetaTypeId<StoredValue>()
                            ? stored->value<StoredValue>()
                            : StoredValue(std::move(*stored));
    std::lock_guard lock(d->mutex);
    if (d->path.isEmpty()) {
        return false;
    }
    const auto held = d->values.constFind(key);
    if (held != d->values.cend() && heldAlike(*held, entry)) {
        return true;
    }
    d->values.insert(key, std::move(entry));
    d->unwritten.insert(key);
    d->scheduleWrite();
    return true;
}

void UserDefaults::removeObject(const QString& key) {
    std::lock_guard lock(d->mutex);
    if (d->values.remove(key) > 0) {
        d->unwritten.insert(key);
        d->scheduleWrite();
    }
}

bool UserDefaults::synchronize() {
    return d->write();
}

} // namespace platform
