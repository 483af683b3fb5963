#include "platform/UserDefaults.h"

#include "platform/Log.h"
#include "platform/UserDefaultsFile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {
namespace {

using defaults_file::Entries;
using defaults_file::Entry;

// From the first unwritten change to the write that takes it and those that
// follow it meanwhile.
constexpr std::chrono::milliseconds writeDelay{100};
// How long a write waits for another process's lock on the file.
constexpr std::chrono::milliseconds lockTimeout{5000};

// Whether a value is already of the types the store keeps (most are).
bool isNormal(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QDateTime:
        return value.toDateTime().isValid();
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant& element : list) {
            if (!isNormal(element)) {
                return false;
            }
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (const QVariant& element : map) {
            if (!isNormal(element)) {
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

// Brings a value to the types the store keeps; nothing for other types.
std::optional<QVariant> normalise(const QVariant& value) {
    if (isNormal(value)) {
        return value;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return value;
    case QMetaType::QDateTime:
        return value.toDateTime().isValid() ? std::optional<QVariant>(value) : std::nullopt;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        return QVariant(qint64(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const qulonglong n = value.toULongLong();
        if (n > qulonglong(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return QVariant(qint64(n));
    }
    case QMetaType::Float:
        return QVariant(double(value.toFloat()));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& element : value.toList()) {
            std::optional<QVariant> n = normalise(element);
            if (!n) {
                return std::nullopt;
            }
            list.append(*n);
        }
        return QVariant(list);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.begin(); it != source.end(); ++it) {
            std::optional<QVariant> n = normalise(it.value());
            if (!n) {
                return std::nullopt;
            }
            map.insert(it.key(), *n);
        }
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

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

// Whether two normalised values would be stored alike.
bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId()) {
        return false;
    }
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return (x == y && std::signbit(x) == std::signbit(y)) || (std::isnan(x) && std::isnan(y));
    }
    case QMetaType::QDateTime:
        return a.toDateTime().toString(Qt::ISODateWithMs) ==
               b.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.isSharedWith(y)) {
            return true;
        }
        if (x.size() != y.size()) {
            return false;
        }
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameValue(x[i], y[i])) {
                return false;
            }
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.isSharedWith(y)) {
            return true;
        }
        if (x.size() != y.size()) {
            return false;
        }
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i.key() != j.key() || !sameValue(i.value(), j.value())) {
                return false;
            }
        }
        return true;
    }
    default:
        return a == b;
    }
}

bool sameEntry(const Entry& a, const Entry& b) {
    if (a.isPacked() || b.isPacked()) {
        return a.packed == b.packed;
    }
    return sameValue(a.value, b.value);
}

// The same data, not only equal (a value handed on, not made again).
bool sharesData(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId()) {
        return false;
    }
    switch (a.typeId()) {
    case QMetaType::QVariantList:
        return a.toList().isSharedWith(b.toList());
    case QMetaType::QVariantMap:
        return a.toMap().isSharedWith(b.toMap());
    case QMetaType::QString:
        return a.toString().isSharedWith(b.toString());
    case QMetaType::QByteArray:
        return a.toByteArray().isSharedWith(b.toByteArray());
    default:
        return false;
    }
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
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return stamp; // absent (or a dangling link)
    }
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    stamp.changed = status.st_ctim;
    return stamp;
}

// What the store's file holds when it is read.
struct FileRead {
    enum State {
        usable,   // absent, empty, or every entry can be read
        damaged,  // a JSON object with entries that cannot be read
        unusable, // cannot be read, or not a JSON object
    };
    State state = usable;
    QString what;      // why it is damaged or unusable
    QByteArray digest; // of a damaged file's bytes
    Entries entries;   // the readable entries
};

FileRead readFile(const QString& path) {
    FileRead read;
    if (!QFileInfo::exists(path)) {
        return read;
    }
    // Read in pieces and held only without its indentation: a large file is
    // never in memory whole.
    QFile file(path);
    defaults_file::Compactor compactor;
    qint64 total = 0;
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray piece(256 * 1024, Qt::Uninitialized);
        for (qint64 n; (n = file.read(piece.data(), piece.size())) > 0;) {
            compactor.add(QByteArrayView(piece.constData(), n));
            total += n;
        }
    }
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        read.state = FileRead::unusable;
        read.what = QStringLiteral("it cannot be read: %1").arg(file.errorString());
        return read;
    }
    if (total == 0) {
        return read;
    }
    defaults_file::Document document = defaults_file::decode(compactor.take());
    if (!document.parsed) {
        read.state = FileRead::unusable;
        read.what = QStringLiteral("it is not a JSON object");
        return read;
    }
    if (document.damagedEntries > 0) {
        read.state = FileRead::damaged;
        read.what = QStringLiteral("%1 entries could not be read").arg(document.damagedEntries);
        file.seek(0);
        read.digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    read.entries = std::move(document.entries);
    return read;
}

// A free name beside the file for keeping it aside ("<file>.damaged",
// numbered when that exists).
QString asideName(const QString& path) {
    QString aside = path + QLatin1String(".damaged");
    for (int n = 1; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n) {
        aside = path + QLatin1String(".damaged-") + QString::number(n);
    }
    return aside;
}

// Keeps a damaged or unusable file aside so that no write loses it: a
// damaged file is copied (its readable entries stay in use), an unusable
// one is moved away (it may not even be readable). False when the file
// could not be kept.
bool keepAside(const QString& path, const FileRead& read) {
    const QString aside = asideName(path);
    const bool copied = read.state == FileRead::damaged;
    const bool kept = copied ? QFile::copy(path, aside)
                             : std::rename(QFile::encodeName(path).constData(),
                                           QFile::encodeName(aside).constData()) == 0;
    if (!kept) {
        logging::defaultLog().error(
            QStringLiteral("User defaults file %1 is damaged (%2); it cannot be kept aside")
                .arg(path, read.what));
        return false;
    }
    logging::defaultLog().error(
        QStringLiteral("User defaults file %1 is damaged (%2); %3 is kept at %4")
            .arg(path, read.what, copied ? QStringLiteral("a copy") : QStringLiteral("it"), aside));
    return true;
}

QString lockProblem(QLockFile::LockError error) {
    switch (error) {
    case QLockFile::LockFailedError:
        return QStringLiteral("another process holds it");
    case QLockFile::PermissionError:
        return QStringLiteral("no permission to write it");
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    return QStringLiteral("it cannot be written");
}

void logUnwritten(const QString& path, const QString& reason) {
    logging::defaultLog().error(
        QStringLiteral("User defaults file %1 cannot be written: %2").arg(path, reason));
}

// Replaces the file whole: written beside it, flushed to the disk and
// renamed over it.
bool writeFile(const QString& path, const Entries& entries, QString& reason) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    if (!defaults_file::write(file, entries)) {
        reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

// What one write did, for the store's memory.
struct Written {
    bool ok = true;
    // The file had changed and was read: the entries it holds now.
    std::optional<Entries> fileEntries;
    // Changes that did not reach the file.
    QSet<QString> unwritten;
    // Large values written from their packed text, to be held so.
    QMap<QString, QByteArray> packed;
};

} // namespace

struct UserDefaults::Impl {
    // Guarded by mutex: the store as its users see it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    QString path;
    Entries values;
    QSet<QString> unwritten; // keys changed since the last write took them
    bool writeDue = false;
    std::chrono::steady_clock::time_point writeAt;
    bool stopping = false;
    std::thread writer;

    // Guarded by fileMutex, held by whoever reads or writes the file; taken
    // before mutex.
    std::mutex fileMutex;
    Stamp fileStamp;     // of the file as last read or written
    Entries fileEntries; // what it held then
    // Digest of the damaged file last copied aside: it is not copied again.
    QByteArray keptDigest;

    ~Impl() { stop(); }

    // Reads the store's file (both mutexes held, or none needed).
    void open(const QString& filePath) {
        path = filePath;
        values.clear();
        unwritten.clear();
        fileEntries.clear();
        fileStamp = Stamp();
        keptDigest.clear();
        if (path.isEmpty()) {
            return;
        }
        const Stamp stamp = stampOf(path);
        FileRead read = readFile(path);
        if (read.state == FileRead::usable) {
            fileStamp = stamp;
        } else if (keepAside(path, read)) {
            keptDigest = read.digest;
            fileStamp = read.state == FileRead::unusable ? stampOf(path) : stamp;
        }
        // Otherwise the file is looked at again before each write, which
        // it stops until it is kept aside.
        values = std::move(read.entries);
        fileEntries = values;
    }

    // Asks for a write shortly (mutex held).
    void scheduleWrite() {
        if (writeDue || stopping) {
            return;
        }
        writeDue = true;
        writeAt = std::chrono::steady_clock::now() + writeDelay;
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
            } else if (std::chrono::steady_clock::now() < writeAt) {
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
        for (auto it = written.packed.cbegin(); it != written.packed.cend(); ++it) {
            const auto held = values.find(it.key());
            const auto taken = snapshot.constFind(it.key());
            if (held != values.end() && taken != snapshot.cend() && !held->isPacked() &&
                sharesData(held->value, taken->value)) {
                *held = Entry{QVariant(), it.value()};
            }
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
        std::optional<QLockFile> lock;
        const auto prepare = [&]() -> QString {
            const QString folder = QFileInfo(filePath).absolutePath();
            if (!QDir().mkpath(folder)) {
                return QStringLiteral("its folder %1 cannot be created").arg(folder);
            }
            lock.emplace(filePath + QLatin1String(".lock"));
            if (!lock->tryLock(lockTimeout)) {
                return QStringLiteral("its lock file cannot be taken (%1)")
                    .arg(lockProblem(lock->error()));
            }
            return QString();
        };
        if (writing) {
            if (const QString reason = prepare(); !reason.isEmpty()) {
                return fail(reason);
            }
            stamp = stampOf(filePath); // as it is now that no one else writes
        }
        Entries base = fileEntries;
        if (!(stamp == fileStamp)) {
            FileRead read = readFile(filePath);
            const bool unusable = read.state == FileRead::unusable;
            if (unusable || (read.state == FileRead::damaged && read.digest != keptDigest)) {
                // Kept aside before anything is written over it.
                if (!keepAside(filePath, read)) {
                    return fail(QString());
                }
                keptDigest = read.digest;
            }
            if (unusable) {
                // Nothing in it to take in: every value held goes to the file.
                base.clear();
                for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
                    changes.insert(it.key());
                }
                fileEntries.clear();
                fileStamp = stampOf(filePath);
                if (!writing) {
                    writing = true;
                    if (const QString reason = prepare(); !reason.isEmpty()) {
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
        // The file's entries with the changes; a large value goes in as its
        // packed text. Nothing is written when no value differs from the
        // file's.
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
            Entry entry = *held;
            if (!entry.isPacked()) {
                QByteArray text = defaults_file::pack(entry.value);
                if (text.size() >= defaults_file::packFromSize) {
                    written.packed.insert(key, text);
                    entry = Entry{QVariant(), std::move(text)};
                }
            }
            differs = differs || before == base.cend() || !sameEntry(*before, entry);
            content.insert(key, std::move(entry));
        }
        if (!differs) {
            return written;
        }
        if (QString reason; !writeFile(filePath, content, reason)) {
            return fail(reason);
        }
        fileEntries = content;
        fileStamp = stampOf(filePath);
        if (written.fileEntries) {
            written.fileEntries = std::move(content);
        }
        return written;
    }
};

namespace {

struct Standard {
    std::mutex mutex;
    UserDefaults* store = nullptr;
    QString path; // chosen before the store was made
};

Standard& standardState() {
    static Standard* s = new Standard;
    return *s;
}

} // namespace

UserDefaults::UserDefaults(const QString& filePath) : d(std::make_unique<Impl>()) {
    std::lock_guard file(d->fileMutex);
    std::lock_guard lock(d->mutex);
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

UserDefaults& UserDefaults::standard() {
    Standard& s = standardState();
    std::lock_guard lock(s.mutex);
    if (!s.store) {
        // Never destroyed: threads still running while the process ends may
        // read it. What is not yet written goes to the file at exit.
        s.store = new UserDefaults(s.path.isEmpty() ? standardLocation() : s.path);
        std::atexit([] {
            UserDefaults* store = nullptr;
            {
                Standard& standard = standardState();
                std::lock_guard lock(standard.mutex);
                store = standard.store;
            }
            store->d->stop();
            store->d->write();
        });
    }
    return *s.store;
}

void UserDefaults::setStandardPath(const QString& filePath) {
    Standard& s = standardState();
    std::lock_guard lock(s.mutex);
    s.path = filePath;
    if (!s.store) {
        return; // used when the store is first asked for
    }
    const QString path = filePath.isEmpty() ? standardLocation() : filePath;
    Impl& store = *s.store->d;
    std::lock_guard file(store.fileMutex);
    store.writeHoldingFile();
    std::lock_guard storeLock(store.mutex);
    store.open(path);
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
    const std::function<void(const QString& entryKey, const QVariant& value)>& visit) const {
    return visitDictionaryTexts(
        key, [&visit](const QString& entryKey, const defaults_file::PackedPart& text) {
            visit(entryKey, defaults_file::unpack(text.view()).value_or(QVariant()));
        });
}

bool UserDefaults::visitDictionaryTexts(
    const QString& key,
    const std::function<void(const QString& entryKey, const defaults_file::PackedPart& text)>&
        visit) const {
    Entry entry;
    {
        std::lock_guard lock(d->mutex);
        entry = d->values.value(key);
    }
    if (entry.isPacked()) {
        return defaults_file::visitPackedDictionaryTexts(
            entry.packed, [&](const QString& entryKey, QByteArrayView text) {
                visit(entryKey, defaults_file::PackedPart(entry.packed, text));
            });
    }
    if (entry.value.typeId() != QMetaType::QVariantMap) {
        return false;
    }
    const QVariantMap map = entry.value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QByteArray text = defaults_file::pack(it.value());
        visit(it.key(), defaults_file::PackedPart(text, text));
    }
    return true;
}

bool UserDefaults::holdsDictionary(const QString& key) const {
    Entry entry;
    {
        std::lock_guard lock(d->mutex);
        entry = d->values.value(key);
    }
    if (entry.isPacked()) {
        return defaults_file::packedIsDictionary(entry.packed);
    }
    return entry.value.typeId() == QMetaType::QVariantMap;
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    Entry entry;
    {
        std::lock_guard lock(d->mutex);
        entry = d->values.value(key);
    }
    return entry.decoded();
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
    if (key.isEmpty()) {
        logging::defaultLog().error(QStringLiteral("User defaults: a value needs a key"));
        return false;
    }
    std::optional<QVariant> stored = normalise(value);
    if (!stored) {
        logging::defaultLog().error(
            QStringLiteral("User defaults: a value of type %1 cannot be stored under \"%2\"")
                .arg(QString::fromLatin1(value.typeName()), key));
        return false;
    }
    std::lock_guard lock(d->mutex);
    if (d->path.isEmpty()) {
        return false;
    }
    const auto held = d->values.constFind(key);
    if (held != d->values.cend() && !held->isPacked() && sameValue(held->value, *stored)) {
        return true;
    }
    d->values.insert(key, Entry{std::move(*stored), QByteArray()});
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
