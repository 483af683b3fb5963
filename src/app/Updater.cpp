/*
 * Implements the update check. Build settings become an UpdaterConfiguration, and start decides
 * once whether checks are allowed; each checkForUpdates then runs one timed fetch through a
 * QNetworkAccessManager. A fetch follows redirects itself, one request per hop, checking each
 * target before going on, and reads the body into body_ under a size limit. replyFinished turns
 * the last reply into an UpdateCheckResult by way of parseFeed and isNewer, and finish publishes
 * it through checkFinished. StandardUpdaterController shows each result in a top-level
 * UpdateDialog, replacing one still open.
 */
#include "app/Updater.h"

#include "BuildInfo.h"
#include "platform/Log.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QVersionNumber>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// The largest feed read, and the most of it that waits in the reply's own
// buffer at a time.
constexpr qint64 kMaximumFeedBytes = 1 << 20;
constexpr qint64 kReadBufferBytes = 64 * 1024;

const QString feedTooLargeText = QStringLiteral("The update feed is too large.");

const platform::logging::Logger& updaterLog() {
    static const platform::logging::Logger log(QStringLiteral(KV_APP_ID),
                                               QStringLiteral("updater"));
    return log;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Network locations a fetch may use, also after a redirect.
bool isAllowedNetworkUrl(const QUrl& url) {
    // A URL without a host, such as a plain file path, is never a network location.
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

// A whole version text of dotted numbers, e.g. "1.2.0".
std::optional<QVersionNumber> versionOf(const QString& text) {
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(text, &suffix);
    // suffix is the index where parsing stopped, so text with anything after the numbers fails:
    // for "1.2.0" it is 5, the whole length, but "1.2.0-beta" also stops at 5, short of its 10
    // characters.
    if (version.isNull() || suffix != text.size()) {
        return std::nullopt;
    }
    return version;
}

// A build number: a whole number from zero up, as a JSON number or text.
std::optional<quint64> buildOf(const QJsonValue& value) {
    if (value.isDouble()) {
        const double d = value.toDouble();
        // 2^53 bounds the range in which a double holds every whole number exactly, so 34.0 is
        // taken and 34.5 or -1 are refused.
        if (d >= 0 && d <= 9007199254740992.0 && std::floor(d) == d) {
            return quint64(d);
        }
        return std::nullopt;
    }
    if (value.isString()) {
        const QString text = value.toString();
        bool ok = false;
        const quint64 n = text.toULongLong(&ok);
        // The digit check refuses the empty text and any text with a character other than 0 to 9,
        // such as a sign or a space.
        const bool digitsOnly =
            !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
            });
        if (ok && digitsOnly) {
            return n;
        }
    }
    return std::nullopt;
}

// An answer that sends the request elsewhere (3xx).
bool isRedirect(const QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 300 && status < 400;
}

} // namespace

UpdaterConfiguration UpdaterConfiguration::application() {
    UpdaterConfiguration configuration;
    const QString feed = QStringLiteral(KV_UPDATE_FEED_URL);
    // An empty build setting leaves feedUrl empty, which start reports as checks being off;
    // StrictMode makes a malformed setting invalid, and isAllowedFeedUrl then refuses it.
    if (!feed.isEmpty()) {
        configuration.feedUrl = QUrl(feed, QUrl::StrictMode);
    }
    configuration.currentVersion = QStringLiteral(KV_VERSION);
    configuration.currentBuild = QStringLiteral(KV_BUILD_NUMBER);
    return configuration;
}

bool isAllowedFeedUrl(const QUrl& url) {
    if (url.isValid() && url.isLocalFile()) {
        return url.host().isEmpty() || isLoopbackHost(url.host());
    }
    return isAllowedNetworkUrl(url);
}

bool isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

bool openUpdateLink(const QUrl& link, const std::function<bool(const QUrl&)>& opener) {
    if (!isOpenableLink(link)) {
        return false;
    }
    return opener ? opener(link) : QDesktopServices::openUrl(link);
}

std::optional<FeedEntry> parseFeed(const QByteArray& document, QString* error) {
    auto fail = [error](const QString& reason) -> std::optional<FeedEntry> {
        if (error) {
            *error = reason;
        }
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject()) {
        return fail(QStringLiteral("The update feed is not a JSON object."));
    }
    const QJsonObject object = json.object();
    FeedEntry entry;
    const QJsonValue version = object.value(QStringLiteral("version"));
    if (!version.isString() || !versionOf(version.toString())) {
        return fail(QStringLiteral("The update feed has no valid version."));
    }
    entry.version = version.toString();
    const std::optional<quint64> build = buildOf(object.value(QStringLiteral("build")));
    if (!build) {
        return fail(QStringLiteral("The update feed has no valid build number."));
    }
    // The build is kept in decimal form whatever its source, so "034" and 34.0 both become "34".
    entry.build = QString::number(*build);
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    if (!notes.isUndefined() && !notes.isNull()) {
        if (!notes.isString()) {
            return fail(QStringLiteral("The update feed's notes are not text."));
        }
        entry.notes = notes.toString();
    }
    const QJsonValue link = object.value(QStringLiteral("link"));
    if (!link.isUndefined() && !link.isNull()) {
        if (!link.isString()) {
            return fail(QStringLiteral("The update feed's link is not text."));
        }
        const QUrl url(link.toString(), QUrl::StrictMode);
        // A link that cannot be opened is dropped and the entry still counts; only a link that is
        // not text fails the feed.
        if (isOpenableLink(url)) {
            entry.link = url;
        }
    }
    return entry;
}

bool isNewer(const FeedEntry& entry, const QString& currentVersion, const QString& currentBuild) {
    // normalized drops trailing zeros, so "1.2" and "1.2.0" compare equal and the build decides: a
    // feed of 1.2.0 build 34 against a current 1.2 build 33 is newer.
    const QVersionNumber offered = versionOf(entry.version).value_or(QVersionNumber()).normalized();
    const QVersionNumber current =
        versionOf(currentVersion).value_or(QVersionNumber()).normalized();
    const int order = QVersionNumber::compare(offered, current);
    if (order != 0) {
        return order > 0;
    }
    const quint64 offeredBuild = entry.build.toULongLong();
    const quint64 build = currentBuild.toULongLong(); // 0 when it is not a number
    return offeredBuild > build;
}

SoftwareUpdater::SoftwareUpdater(UpdaterConfiguration configuration, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)) {}

SoftwareUpdater::~SoftwareUpdater() {
    // Disconnected first: abort emits finished, which must not reach replyFinished while this
    // object is being destroyed.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

void SoftwareUpdater::start() {
    // Later calls return here, also when the first call left checks off.
    if (started_) {
        return;
    }
    started_ = true;
    const QUrl& feed = configuration_.feedUrl;
    if (feed.isEmpty()) {
        updaterLog().info(QStringLiteral("Update checks are off: no update feed is set."));
        return;
    }
    if (!isAllowedFeedUrl(feed)) {
        updaterLog().error(QStringLiteral("Update checks are off: the update feed ") +
                           feed.toDisplayString() +
                           QStringLiteral(" is not https, loopback http or a local file."));
        return;
    }
    // Only this path turns checks on; an empty or refused feed leaves them off for the updater's
    // life.
    canCheckForUpdates = true;
}

void SoftwareUpdater::checkForUpdates() {
    if (!canCheckForUpdates()) {
        return;
    }
    // Cleared before the fetch, so a second call during this check returns above; finish sets it
    // again.
    canCheckForUpdates = false;
    // The manager and the deadline are made on the first check and kept for later ones.
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
        deadline_ = new QTimer(this);
        deadline_->setSingleShot(true);
        connect(deadline_, &QTimer::timeout, this, [this] {
            abortFetch(QStringLiteral("The update server did not answer in time."));
        });
    }
    // Both are left over from the previous check, so each check starts with no abort reason and no
    // redirects counted.
    abortReason_.clear();
    redirects_ = 0;
    deadline_->start(configuration_.timeoutMs); // for the whole check, redirects included
    fetch(configuration_.feedUrl);
}

void SoftwareUpdater::fetch(const QUrl& url) {
    QNetworkRequest request(url);
    // Redirects are followed here, one request at a time, each to a
    // location a fetch may use.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Kelvadrome/") + configuration_.currentVersion);
    // body_ holds one hop's body only; a redirect's body is emptied here before the next request.
    body_.clear();
    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    // Qt stops reading from the network while this much waits unread, so a
    // feed that does not end cannot fill the memory before it is refused.
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        // A stated length over the limit is refused before the body is read.
        bool stated = false;
        const qint64 length =
            reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&stated);
        // A redirect's own length says nothing about the feed, so only other answers are refused
        // this way.
        if (stated && length > kMaximumFeedBytes && !isRedirect(*reply)) {
            abortFetch(feedTooLargeText);
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (!readBody(*reply)) {
            abortFetch(feedTooLargeText);
        }
    });
    connect(reply, &QNetworkReply::finished, this, &SoftwareUpdater::replyFinished);
}

void SoftwareUpdater::abortFetch(const QString& reason) {
    if (!reply_) {
        return;
    }
    if (abortReason_.isEmpty()) {
        abortReason_ = reason;
    }
    // abort makes the reply finish, and replyFinished reports abortReason_ ahead of the reply's
    // own cancellation error.
    reply_->abort();
}

bool SoftwareUpdater::readBody(QNetworkReply& reply) {
    // At most one byte past the limit is read: with 1,048,576 bytes held, one more byte arriving
    // makes the size 1,048,577 and the answer false.
    body_ += reply.read(kMaximumFeedBytes + 1 - body_.size());
    return body_.size() <= kMaximumFeedBytes;
}

void SoftwareUpdater::replyFinished() {
    QNetworkReply* reply = reply_;
    if (!reply) {
        return;
    }
    // Cleared first, so abortFetch and the destructor no longer touch this reply; deleteLater
    // keeps it usable until this method returns.
    reply_ = nullptr;
    reply->deleteLater();
    UpdateCheckResult result;
    result.currentVersion = configuration_.currentVersion;
    result.currentBuild = configuration_.currentBuild;
    if (!abortReason_.isEmpty()) {
        result.error = abortReason_;
    } else if (reply->error() != QNetworkReply::NoError) {
        result.error =
            QStringLiteral("The update feed could not be loaded: ") + reply->errorString();
    } else if (isRedirect(*reply)) {
        // The target is resolved against the reply's URL, so a relative location such as
        // "/feed.json" stays on the same host.
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const QUrl target = reply->url().resolved(location);
        if (location.isEmpty()) {
            result.error = QStringLiteral("The update feed could not be loaded: the server "
                                          "redirects without a location.");
        } else if (!isAllowedNetworkUrl(target)) {
            result.error =
                QStringLiteral("The update feed moved to a location that is not allowed: ") +
                target.toDisplayString();
        } else if (isHttps(reply->url()) && !isHttps(target)) {
            // A feed on the network could otherwise send the check to a
            // server of this machine.
            result.error =
                QStringLiteral("The update feed moved to a location that is not https: ") +
                target.toDisplayString();
        } else if (redirects_ >= reply->request().maximumRedirectsAllowed()) {
            result.error = QStringLiteral("The update feed could not be loaded: it is redirected "
                                          "more than %1 times.")
                               .arg(redirects_);
        } else {
            // The deadline keeps running across hops, and returning here skips finish, so checks
            // stay blocked until the last hop ends.
            ++redirects_;
            fetch(target);
            return;
        }
    } else {
        std::optional<FeedEntry> entry;
        // Whatever the reply still holds is moved into body_ under the same limit before parsing.
        if (!readBody(*reply)) {
            result.error = feedTooLargeText;
        } else if ((entry = parseFeed(body_, &result.error))) {
            result.entry = *entry;
            result.kind =
                isNewer(*entry, configuration_.currentVersion, configuration_.currentBuild)
                    ? UpdateCheckResult::Kind::UpdateAvailable
                    : UpdateCheckResult::Kind::UpToDate;
        }
    }
    // Every path that reaches here ends the check: the body is dropped and the deadline stopped.
    body_.clear();
    deadline_->stop();
    finish(std::move(result));
}

void SoftwareUpdater::finish(UpdateCheckResult result) {
    if (result.kind == UpdateCheckResult::Kind::Failed) {
        updaterLog().error(result.error);
    }
    // Set before the signal, so a receiver of checkFinished can start the next check at once.
    canCheckForUpdates = true;
    emit checkFinished(result);
}

StandardUpdaterController::StandardUpdaterController(bool startingUpdater,
                                                     UpdaterConfiguration configuration,
                                                     QObject* parent)
    : QObject(parent), updater_(std::move(configuration)) {
    connect(&updater_, &SoftwareUpdater::checkFinished, this, &StandardUpdaterController::present);
    if (startingUpdater) {
        startUpdater();
    }
}

StandardUpdaterController::~StandardUpdaterController() {
    // The dialog has no parent, so nothing else deletes it; a dialog already closed was deleted
    // through WA_DeleteOnClose, and the QPointer is then null.
    delete dialog_.data();
}

void StandardUpdaterController::present(const UpdateCheckResult& result) {
    delete dialog_.data(); // one answer at a time
    dialog_ = new UpdateDialog(result);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

} // namespace app
