#include "platform/UserDefaults.h"

#include "platform/Log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// The file format.
//
// The file is one JSON object: stored key -> value. Booleans, texts and
// arrays are plain JSON; a plain JSON number is a double. What JSON cannot
// tell apart is tagged as an object with one member whose name starts
// with '@':
//   {"@int": 5}            64-bit integer (a text when beyond 2^53)
//   {"@real": "nan"}       a double JSON cannot write ("nan", "inf", "-inf")
//   {"@data": "base64"}    byte array
//   {"@date": "ISO 8601"}  date-time
//   {"@dict": {...}}       a dictionary that would look like a tag itself
// Any other object is a dictionary.
// ---------------------------------------------------------------------------

constexpr double maxExactInteger = 9007199254740992.0; // 2^53

const QString tagInt = QStringLiteral("@int");
const QString tagReal = QStringLiteral("@real");
const QString tagData = QStringLiteral("@data");
const QString tagDate = QStringLiteral("@date");
const QString tagDict = QStringLiteral("@dict");

QJsonValue tagged(const QString& tag, const QJsonValue& value) {
    QJsonObject object;
    object.insert(tag, value);
    return object;
}

QJsonValue encodeValue(const QVariant& value);

QJsonObject encodeMap(const QVariantMap& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) {
        object.insert(it.key(), encodeValue(it.value()));
    }
    return object;
}

QJsonValue encodeValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong: {
        const qint64 n = value.toLongLong();
        if (double(n) <= maxExactInteger && double(n) >= -maxExactInteger) {
            return tagged(tagInt, double(n));
        }
        return tagged(tagInt, QString::number(n));
    }
    case QMetaType::Double: {
        const double x = value.toDouble();
        if (std::isnan(x)) {
            return tagged(tagReal, QStringLiteral("nan"));
        }
        if (std::isinf(x)) {
            return tagged(tagReal, x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
        }
        return x;
    }
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return tagged(tagData, QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime:
        return tagged(tagDate, value.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList()) {
            array.append(encodeValue(element));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QJsonObject object = encodeMap(map);
        if (map.size() == 1 && map.firstKey().startsWith(QLatin1Char('@'))) {
            return tagged(tagDict, object);
        }
        return object;
    }
    default:
        return QJsonValue(); // not reached: values are normalised when stored
    }
}

std::optional<QVariant> decodeValue(const QJsonValue& json);

std::optional<QVariantMap> decodeMap(const QJsonObject& object) {
    QVariantMap map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::optional<QVariant> value = decodeValue(it.value());
        if (!value) {
            return std::nullopt;
        }
        map.insert(it.key(), *value);
    }
    return map;
}

std::optional<QVariant> decodeTagged(const QString& tag, const QJsonValue& json) {
    if (tag == tagInt) {
        if (json.isDouble()) {
            const double x = json.toDouble();
            if (x == std::trunc(x) && std::fabs(x) <= maxExactInteger) {
                return QVariant(qint64(x));
            }
            return std::nullopt;
        }
        bool ok = false;
        const qint64 n = json.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(n)) : std::nullopt;
    }
    if (tag == tagReal) {
        if (json.isDouble()) {
            return QVariant(json.toDouble());
        }
        const QString text = json.toString();
        if (text == QLatin1String("nan")) {
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        }
        if (text == QLatin1String("inf")) {
            return QVariant(std::numeric_limits<double>::infinity());
        }
        if (text == QLatin1String("-inf")) {
            return QVariant(-std::numeric_limits<double>::infinity());
        }
        return std::nullopt;
    }
    if (tag == tagData && json.isString()) {
        auto result = QByteArray::fromBase64Encoding(json.toString().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (!result) {
            return std::nullopt;
        }
        return QVariant(result.decoded);
    }
    if (tag == tagDate && json.isString()) {
        const QDateTime date = QDateTime::fromString(json.toString(), Qt::ISODateWithMs);
        return date.isValid() ? std::optional<QVariant>(QVariant(date)) : std::nullopt;
    }
    if (tag == tagDict && json.isObject()) {
        std::optional<QVariantMap> map = decodeMap(json.toObject());
        return map ? std::optional<QVariant>(QVariant(*map)) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QVariant> decodeValue(const QJsonValue& json) {
    switch (json.type()) {
    case QJsonValue::Bool:
        return QVariant(json.toBool());
    case QJsonValue::Double:
        return QVariant(json.toDouble());
    case QJsonValue::String:
        return QVariant(json.toString());
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& element : json.toArray()) {
            std::optional<QVariant> value = decodeValue(element);
            if (!value) {
                return std::nullopt;
            }
            list.append(*value);
        }
        return QVariant(list);
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        if (object.size() == 1 && object.begin().key().startsWith(QLatin1Char('@'))) {
            return decodeTagged(object.begin().key(), object.begin().value());
        }
        std::optional<QVariantMap> map = decodeMap(object);
        return map ? std::optional<QVariant>(QVariant(*map)) : std::nullopt;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

// Keys go to QSettings with its separators escaped, so any text is a key.
QString settingsKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        if (c == QLatin1Char('%')) {
            out += QLatin1String("%25");
        } else if (c == QLatin1Char('/')) {
            out += QLatin1String("%2F");
        } else if (c == QLatin1Char('\\')) {
            out += QLatin1String("%5C");
        } else {
            out += c;
        }
    }
    return out;
}

QString storedKey(const QString& key) {
    QString out = key;
    out.replace(QLatin1String("%2F"), QLatin1String("/"));
    out.replace(QLatin1String("%5C"), QLatin1String("\\"));
    out.replace(QLatin1String("%25"), QLatin1String("%"));
    return out;
}

struct Decoded {
    bool parsed = false; // the file is a JSON object
    QSettings::SettingsMap map;
    int damagedEntries = 0;
};

Decoded decodeFile(const QByteArray& bytes) {
    Decoded result;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return result;
    }
    result.parsed = true;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        std::optional<QVariant> value = decodeValue(it.value());
        if (!value || it.key().isEmpty()) {
            ++result.damagedEntries;
            continue;
        }
        result.map.insert(settingsKey(it.key()), *value);
    }
    return result;
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    Decoded decoded = decodeFile(device.readAll());
    if (!decoded.parsed) {
        return false;
    }
    // Entries that cannot be read are left out; the file was copied aside
    // when it was opened.
    map = std::move(decoded.map);
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject root;
    for (auto it = map.begin(); it != map.end(); ++it) {
        root.insert(storedKey(it.key()), encodeValue(it.value()));
    }
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    return device.write(bytes) == bytes.size();
}

QSettings::Format jsonFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), &readJson, &writeJson);
    return format;
}

// Brings a value to the types the store keeps; nothing for other types.
std::optional<QVariant> normalise(const QVariant& value) {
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

// What the store's file holds when it is looked at.
struct FileCheck {
    enum State {
        usable,   // absent, empty, or every entry can be read
        damaged,  // a JSON object with entries that cannot be read
        unusable, // cannot be read, or not a JSON object
    };
    State state = usable;
    QString what;      // why it is damaged or unusable
    QByteArray digest; // of a damaged file's bytes
};

FileCheck checkFile(const QString& path) {
    FileCheck check;
    if (!QFileInfo::exists(path)) {
        return check;
    }
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
    }
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        check.state = FileCheck::unusable;
        check.what = QStringLiteral("it cannot be read: %1").arg(file.errorString());
        return check;
    }
    if (bytes.isEmpty()) {
        return check;
    }
    const Decoded decoded = decodeFile(bytes);
    if (!decoded.parsed) {
        check.state = FileCheck::unusable;
        check.what = QStringLiteral("it is not a JSON object");
    } else if (decoded.damagedEntries > 0) {
        check.state = FileCheck::damaged;
        check.what = QStringLiteral("%1 entries could not be read").arg(decoded.damagedEntries);
        check.digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }
    return check;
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
bool keepAside(const QString& path, const FileCheck& check) {
    const QString aside = asideName(path);
    const bool copied = check.state == FileCheck::damaged;
    const bool kept = copied ? QFile::copy(path, aside)
                             : std::rename(QFile::encodeName(path).constData(),
                                           QFile::encodeName(aside).constData()) == 0;
    if (!kept) {
        logging::defaultLog().error(
            QStringLiteral("User defaults file %1 is damaged (%2); it cannot be kept aside")
                .arg(path, check.what));
        return false;
    }
    logging::defaultLog().error(
        QStringLiteral("User defaults file %1 is damaged (%2); %3 is kept at %4")
            .arg(path, check.what, copied ? QStringLiteral("a copy") : QStringLiteral("it"),
                 aside));
    return true;
}

} // namespace

struct UserDefaults::Impl {
    mutable std::mutex mutex;
    QString path;
    std::unique_ptr<QSettings> settings;
    // Digest of the damaged file last copied aside: it is not copied again.
    QByteArray keptDigest;

    void open(const QString& filePath) {
        path = filePath;
        settings.reset();
        keptDigest.clear();
        if (path.isEmpty()) {
            return;
        }
        const FileCheck check = checkFile(path);
        if (check.state != FileCheck::usable && keepAside(path, check)) {
            keptDigest = check.digest;
        }
        settings = makeSettings();
    }

    std::unique_ptr<QSettings> makeSettings() const {
        auto made = std::make_unique<QSettings>(path, jsonFormat());
        made->setFallbacksEnabled(false);
        // The store is used from any thread under the lock; it must not
        // sync itself from an event loop behind the lock's back.
        made->moveToThread(nullptr);
        return made;
    }

    // A fresh QSettings holding every value of the current one: QSettings
    // keeps only its first error, so after one it would report no other.
    // The values are taken first: QSettings objects of one file share what
    // they read, and a new one rereads the file (which may be gone).
    void renewSettings() {
        QSettings::SettingsMap values;
        for (const QString& key : settings->allKeys()) {
            values.insert(key, settings->value(key));
        }
        settings = makeSettings();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            settings->setValue(it.key(), it.value());
        }
    }

    QVariant value(const QString& key) const {
        if (!settings || key.isEmpty()) {
            return QVariant();
        }
        return settings->value(settingsKey(key));
    }

    bool sync() {
        if (!settings) {
            return false;
        }
        const QString dir = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(dir)) {
            logging::defaultLog().error(
                QStringLiteral("User defaults folder %1 cannot be created").arg(dir));
            return false;
        }
        // Damage that appeared since the file was read is kept aside before
        // anything is written over it; the values in the store stay.
        const FileCheck check = checkFile(path);
        const bool unusable = check.state == FileCheck::unusable;
        if (unusable || (check.state == FileCheck::damaged && check.digest != keptDigest)) {
            if (!keepAside(path, check)) {
                return false;
            }
            keptDigest = check.digest;
        }
        if (unusable || settings->status() != QSettings::NoError) {
            renewSettings();
        }
        settings->sync();
        if (settings->status() != QSettings::NoError) {
            logging::defaultLog().error(
                QStringLiteral("User defaults file %1 cannot be written").arg(path));
            return false;
        }
        return true;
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
    std::lock_guard lock(d->mutex);
    d->open(filePath);
}

UserDefaults::~UserDefaults() {
    std::lock_guard lock(d->mutex);
    if (d->settings) {
        d->sync();
    }
}

QString UserDefaults::standardLocation() {
    // Where QSettings keeps a user-scope file of this organisation and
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
        // Never destroyed: it is written at once on every change, and
        // threads still running while the process ends may read it.
        s.store = new UserDefaults(s.path.isEmpty() ? standardLocation() : s.path);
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
    std::lock_guard storeLock(s.store->d->mutex);
    if (s.store->d->settings) {
        s.store->d->sync();
    }
    s.store->d->open(path);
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

QVariant UserDefaults::objectForKey(const QString& key) const {
    std::lock_guard lock(d->mutex);
    return d->value(key);
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(d->mutex);
    return d->settings && !key.isEmpty() && d->settings->contains(settingsKey(key));
}

QStringList UserDefaults::keys() const {
    std::lock_guard lock(d->mutex);
    QStringList result;
    if (d->settings) {
        for (const QString& key : d->settings->allKeys()) {
            result.append(storedKey(key));
        }
    }
    return result;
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
    const std::optional<QVariant> stored = normalise(value);
    if (!stored) {
        logging::defaultLog().error(
            QStringLiteral("User defaults: a value of type %1 cannot be stored under \"%2\"")
                .arg(QString::fromLatin1(value.typeName()), key));
        return false;
    }
    std::lock_guard lock(d->mutex);
    if (!d->settings) {
        return false;
    }
    d->settings->setValue(settingsKey(key), *stored);
    return d->sync();
}

void UserDefaults::removeObject(const QString& key) {
    if (key.isEmpty()) {
        return;
    }
    std::lock_guard lock(d->mutex);
    if (!d->settings) {
        return;
    }
    d->settings->remove(settingsKey(key));
    d->sync();
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(d->mutex);
    return d->sync();
}

} // namespace platform
