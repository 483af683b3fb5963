// The program's small software updater: a controller that starts an
// updater, an observable can-check-for-updates state and a user-initiated
// check that reads an update feed and shows the answer in a dialog of its
// own (UpdateDialog.h).
//
// The feed is a small JSON document:
//     {"version": "1.2.0", "build": 34, "notes": "What is new", "link": "https://..."}
// A feed is at most 1 MiB: a longer one, or one that states a longer length,
// is refused as soon as that is known.
// "version" (dotted numbers) and "build" (a whole number, or text of one)
// are required; "notes" and "link" are optional texts. A feed whose version,
// or whose build at an equal version, is higher than the program's offers an
// update; the notes are shown as plain text, and the link only when it is an
// http or https address.
//
// The feed's location is a build setting (KV_UPDATE_FEED_URL): https, http
// to this machine's loopback address, or a local file. Without one, or with
// another, checks stay disabled. A redirect is followed to a location of the
// same kinds (not to a file), never from https to another scheme, at most as
// often as Qt's default allows (50 times); a longer chain, a loop say, fails
// the check. Everything here runs on the main thread.
#pragma once

#include "app/UpdateDialog.h"
#include "platform/Published.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace app {

struct UpdaterConfiguration {
    QUrl feedUrl; // empty: checks are disabled
    QString currentVersion;
    QString currentBuild;
    int timeoutMs = 15000; // for the whole fetch

    // The program's own: the feed of the build, its version and build number.
    static UpdaterConfiguration application();
};

// A feed location checks may use: https, http to a loopback host, or a
// local file.
bool isAllowedFeedUrl(const QUrl& url);
// A link the program opens in the browser: http or https with a host.
bool isOpenableLink(const QUrl& url);
// Opens the link with `opener` (the desktop's browser by default) when it
// is openable; false otherwise.
bool openUpdateLink(const QUrl& link, const std::function<bool(const QUrl&)>& opener = nullptr);

struct FeedEntry {
    QString version;
    QString build;
    QString notes;
    QUrl link; // empty unless openable
};

// Reads a feed document; none, with the reason in `error`, when it is damaged.
std::optional<FeedEntry> parseFeed(const QByteArray& document, QString* error = nullptr);
// True when the feed's version, or at an equal version its build, is higher.
// The feed's entry must come from parseFeed.
bool isNewer(const FeedEntry& entry, const QString& currentVersion, const QString& currentBuild);

struct UpdateCheckResult {
    enum class Kind { UpToDate, UpdateAvailable, Failed };
    Kind kind = Kind::Failed;
    FeedEntry entry; // UpToDate and UpdateAvailable: the feed's entry
    QString error;   // Failed: what went wrong
    QString currentVersion;
    QString currentBuild;
};

class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    explicit SoftwareUpdater(UpdaterConfiguration configuration, QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    const UpdaterConfiguration& configuration() const { return configuration_; }

    // Starts the updater: with an allowed feed location checks may start
    // from now on; otherwise they stay disabled (and an error is logged for
    // a location that is not allowed). Later calls do nothing.
    void start();

    // True while a check may start: the updater has started and no check is
    // running.
    platform::Published<bool> canCheckForUpdates{false};

    // A user-initiated check. Ignored while canCheckForUpdates is false.
    void checkForUpdates();

signals:
    // The answer of each check (after canCheckForUpdates is true again).
    void checkFinished(const app::UpdateCheckResult& result);

private:
    // Starts the request of one location of the running check.
    void fetch(const QUrl& url);
    // Ends the running request; the check fails for `reason` (the first
    // one given).
    void abortFetch(const QString& reason);
    // Moves what the reply has into body_; false once the feed is over its
    // limit.
    bool readBody(QNetworkReply& reply);
    // Follows a redirect, or ends the check with the feed's answer.
    void replyFinished();
    void finish(UpdateCheckResult result);

    UpdaterConfiguration configuration_;
    bool started_ = false;
    QNetworkAccessManager* network_ = nullptr;
    QTimer* deadline_ = nullptr; // of the running check
    QPointer<QNetworkReply> reply_;
    QString abortReason_; // why the running check was aborted, if it was
    QByteArray body_;     // what the running request has read
    int redirects_ = 0;   // followed in the running check
};

// The updater controller: makes the updater, starts it when asked to, and
// shows the answer of each user-initiated check in an UpdateDialog.
class StandardUpdaterController : public QObject {
    Q_OBJECT
public:
    explicit StandardUpdaterController(
        bool startingUpdater,
        UpdaterConfiguration configuration = UpdaterConfiguration::application(),
        QObject* parent = nullptr);
    ~StandardUpdaterController() override;

    SoftwareUpdater& updater() { return updater_; }
    void startUpdater() { updater_.start(); }
    void checkForUpdates() { updater_.checkForUpdates(); }

private:
    void present(const UpdateCheckResult& result);

    SoftwareUpdater updater_;
    QPointer<UpdateDialog> dialog_;
};

} // namespace app
