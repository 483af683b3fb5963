#include "app/UpdateDialog.h"
#include "app/Updater.h"
#include "app/updater_test_support.h"
#include "platform/Log.h"
#include "support/spin_until.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using namespace app;
using Kind = UpdateCheckResult::Kind;

namespace {

// Runs one user-initiated check and waits for its answer.
std::optional<UpdateCheckResult> check(SoftwareUpdater& updater) {
    std::optional<UpdateCheckResult> answer;
    QObject context;
    QObject::connect(&updater, &SoftwareUpdater::checkFinished, &context,
                     [&](const UpdateCheckResult& result) { answer = result; });
    updater.checkForUpdates();
    EXPECT_FALSE(updater.canCheckForUpdates()) << "no second check while one runs";
    // Longer than the checks' time-out: the updater itself ends a check
    // nothing answers.
    if (!spinUntil([&] { return answer.has_value(); }, 90000)) {
        ADD_FAILURE() << "the check never finished";
    }
    EXPECT_TRUE(updater.canCheckForUpdates());
    return answer;
}

// Keeps error records away from the test output and counts them.
class QuietLog {
public:
    QuietLog() {
        previous_ = platform::logging::setSink([this](const platform::logging::Record& r) {
            errors += r.level == platform::logging::Level::Error ? 1 : 0;
        });
    }
    ~QuietLog() { platform::logging::setSink(previous_); }
    int errors = 0;

private:
    platform::logging::Sink previous_;
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isListening()); }
    FeedServer server;
    QuietLog log;
};

} // namespace

TEST_F(UpdaterTest, NewerSameAndOlderFeedsAgainstVersionOneTwoBuild34) {
    struct Case {
        const char* feed;
        Kind expected;
    };
    const Case cases[] = {
        {R"({"version": "1.3.0", "build": 1})", Kind::UpdateAvailable},
        {R"({"version": "1.2.1", "build": "2", "notes": "n", "link": "https://x.test/"})",
         Kind::UpdateAvailable},
        {R"({"version": "1.2.0", "build": 35})", Kind::UpdateAvailable},
        {R"({"version": "1.2", "build": 35})", Kind::UpdateAvailable},
        {R"({"version": "1.2.0", "build": 34})", Kind::UpToDate},
        {R"({"version": "1.2", "build": "34"})", Kind::UpToDate},
        {R"({"version": "1.2.0", "build": 33})", Kind::UpToDate},
        {R"({"version": "1.1.9", "build": 99})", Kind::UpToDate},
        {R"({"version": "0.9", "build": 1000})", Kind::UpToDate},
    };
    SoftwareUpdater updater(configurationFor(server.url()));
    updater.start();
    ASSERT_TRUE(updater.canCheckForUpdates());
    for (const Case& c : cases) {
        server.answerFeed(c.feed);
        const auto result = check(updater);
        ASSERT_TRUE(result) << c.feed;
        EXPECT_EQ(result->kind, c.expected) << c.feed << " " << result->error.toStdString();
        EXPECT_EQ(result->currentVersion, QStringLiteral("1.2.0"));
    }
    EXPECT_EQ(server.requests(), int(std::size(cases)));
    EXPECT_EQ(log.errors, 0);
}

TEST_F(UpdaterTest, MalformedFeedsAndServerErrorsFailWithAReason) {
    const QByteArray feeds[] = {
        "not json",
        "[1, 2]",
        R"({"build": 1})",
        R"({"version": 2, "build": 1})",
        R"({"version": "one", "build": 1})",
        R"({"version": "1.3.x", "build": 1})",
        R"({"version": "1.3"})",
        R"({"version": "1.3", "build": -1})",
        R"({"version": "1.3", "build": 1.5})",
        R"({"version": "1.3", "build": "12a"})",
        R"({"version": "1.3", "build": ""})",
        R"({"version": "1.3", "build": 1, "notes": 5})",
        R"({"version": "1.3", "build": 1, "link": ["https://x.test/"]})",
    };
    SoftwareUpdater updater(configurationFor(server.url()));
    updater.start();
    for (const QByteArray& feed : feeds) {
        server.answerFeed(feed);
        const auto result = check(updater);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, Kind::Failed) << feed.constData();
        EXPECT_FALSE(result->error.isEmpty());
    }
    server.answer("gone", "404 Not Found");
    const auto missing = check(updater);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, Kind::Failed);
    EXPECT_TRUE(missing->error.startsWith(QStringLiteral("The update feed could not be loaded")))
        << missing->error.toStdString();
    EXPECT_GT(log.errors, 0);
}

TEST_F(UpdaterTest, AnUnreachableOrSilentServerFails) {
    QUrl closed;
    {
        FeedServer gone;
        closed = gone.url();
    }
    SoftwareUpdater unreachable(configurationFor(closed));
    unreachable.start();
    const auto refused = check(unreachable);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Kind::Failed);

    auto configuration = configurationFor(server.url());
    configuration.timeoutMs = 200;
    server.stayQuiet();
    SoftwareUpdater waiting(configuration);
    waiting.start();
    const auto timedOut = check(waiting);
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->kind, Kind::Failed);
    EXPECT_EQ(timedOut->error, QStringLiteral("The update server did not answer in time."));
}

TEST_F(UpdaterTest, RedirectsStayOnAllowedLocations) {
    FeedServer target;
    target.answerFeed(R"({"version": "9.0", "build": 1})");
    server.redirectTo(target.url());
    SoftwareUpdater updater(configurationFor(server.url()));
    updater.start();
    const auto followed = check(updater);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->kind, Kind::UpdateAvailable) << followed->error.toStdString();

    // A chain of redirects, each to another server.
    FeedServer second;
    FeedServer third;
    server.redirectTo(second.url());
    second.redirectTo(third.url());
    third.redirectTo(target.url());
    const auto chained = check(updater);
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->kind, Kind::UpdateAvailable) << chained->error.toStdString();
    EXPECT_EQ(target.requests(), 2);

    server.redirectTo(QUrl(QStringLiteral("http://updates.example.test/feed.json")));
    const auto refused = check(updater);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Kind::Failed);
    EXPECT_TRUE(refused->error.contains(QStringLiteral("not allowed")));
}

// A redirect never leaves https: a feed on the network cannot send the check
// to a server of this machine. Within https, and from loopback http to
// https, redirects are followed.
TEST_F(UpdaterTest, ARedirectNeverLeavesHttps) {
    TrustFeedServerCertificate trust;
    FeedServer secure(FeedServer::Scheme::Https);
    FeedServer secureEnd(FeedServer::Scheme::Https);
    FeedServer plainEnd;
    ASSERT_TRUE(secure.isListening() && secureEnd.isListening() && plainEnd.isListening());
    struct Case {
        const char* name;
        std::vector<FeedServer*> chain; // the feed, then where each one redirects
        bool followed;
    };
    const Case cases[] = {
        {"https to https", {&secure, &secureEnd}, true},
        {"loopback http to https", {&server, &secureEnd}, true},
        {"https to loopback http", {&secure, &plainEnd}, false},
        {"loopback http to https to loopback http", {&server, &secure, &plainEnd}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedServer* end = c.chain.back();
        for (std::size_t i = 0; i + 1 < c.chain.size(); ++i) {
            c.chain[i]->redirectTo(c.chain[i + 1]->url());
        }
        end->answerFeed(R"({"version": "9.0", "build": 1})");
        const int endRequests = end->requests();
        auto configuration = configurationFor(c.chain.front()->url());
        configuration.timeoutMs = 60000;
        SoftwareUpdater updater(configuration);
        updater.start();
        const auto result = check(updater);
        ASSERT_TRUE(result);
        if (c.followed) {
            EXPECT_EQ(result->kind, Kind::UpdateAvailable) << result->error.toStdString();
            EXPECT_EQ(end->requests(), endRequests + 1);
        } else {
            EXPECT_EQ(result->kind, Kind::Failed);
            EXPECT_EQ(result->error.toStdString(),
                      "The update feed moved to a location that is not https: " +
                          end->url().toDisplayString().toStdString());
            EXPECT_EQ(end->requests(), endRequests) << "no request leaves https";
        }
    }
}

// Qt's default of fifty redirects: the fiftieth is followed, the one after
// fails the check, whose text tells how many were followed.
TEST_F(UpdaterTest, FiftyRedirectsAreFollowedAndNoMore) {
    struct Case {
        int redirects;
        Kind expected;
        std::string error;
        int requests;
    };
    const Case cases[] = {
        {0, Kind::UpdateAvailable, {}, 1},
        {50, Kind::UpdateAvailable, {}, 51},
        {51, Kind::Failed,
         "The update feed could not be loaded: it is redirected more than 50 times.", 51},
    };
    server.answerFeed(R"({"version": "9.0", "build": 1})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirects);
        auto configuration = configurationFor(server.urlAfterRedirects(c.redirects));
        configuration.timeoutMs = 60000;
        SoftwareUpdater updater(configuration);
        updater.start();
        const int before = server.requests();
        const auto result = check(updater);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, c.expected) << result->error.toStdString();
        EXPECT_EQ(result->error.toStdString(), c.error);
        EXPECT_EQ(server.requests() - before, c.requests);
    }
}

// However fast a feed arrives, only a little of it waits unread in memory:
// Qt's reply stops reading from the network while its buffer is full
// (without a size it buffers all that arrives).
TEST_F(UpdaterTest, AFeedIsReadThroughABufferOfLimitedSize) {
    server.stayQuiet();
    auto configuration = configurationFor(server.url());
    configuration.timeoutMs = 60000; // the request stays open while the test looks
    SoftwareUpdater updater(configuration);
    updater.start();
    updater.checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return server.requests() == 1; }));
    const auto* reply = updater.findChild<QNetworkReply*>();
    ASSERT_TRUE(reply);
    EXPECT_GT(reply->readBufferSize(), 0);
    EXPECT_LE(reply->readBufferSize(), 1024 * 1024);
}

namespace {

// A feed of exactly `size` bytes: a newer version, padded with blanks.
QByteArray feedOfSize(qsizetype size) {
    QByteArray feed = R"({"version": "1.3.0", "build": 1})";
    feed += QByteArray(size - feed.size(), ' ');
    return feed;
}

} // namespace

// The limit is 1 MiB exactly: this test fails when it is raised or lowered.
TEST_F(UpdaterTest, AFeedOfOneMebibyteIsReadAndOneByteMoreIsRefused) {
    constexpr qsizetype limit = 1024 * 1024;
    struct Case {
        qsizetype size;
        bool lengthStated;
        Kind expected;
    };
    const Case cases[] = {
        {limit, true, Kind::UpdateAvailable},
        {limit + 1, true, Kind::Failed},
        {limit, false, Kind::UpdateAvailable},
        {limit + 1, false, Kind::Failed},
    };
    SoftwareUpdater updater(configurationFor(server.url()));
    updater.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.lengthStated ? " stated" : " not stated"));
        if (c.lengthStated) {
            server.answer(feedOfSize(c.size));
        } else {
            server.answerWithoutLength(feedOfSize(c.size));
        }
        const auto result = check(updater);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, c.expected) << result->error.toStdString();
        if (c.expected == Kind::Failed) {
            EXPECT_EQ(result->error, QStringLiteral("The update feed is too large."));
        }
    }
}

// A feed over the limit is refused as soon as that is known: a stated
// length with no body after the head (a check that waited for the body would
// end only when its time is up), and a body that never ends.
TEST_F(UpdaterTest, AFeedOverTheLimitIsRefusedAsSoonAsThatIsKnown) {
    struct Case {
        const char* name;
        std::function<void()> serve;
    };
    const Case cases[] = {
        {"a stated length and no body",
         [this] { server.stateLengthOnly(qint64(1024) * 1024 * 1024 * 16); }},
        {"a body that never ends", [this] { server.streamEndlessly(); }},
    };
    auto configuration = configurationFor(server.url());
    configuration.timeoutMs = 60000;
    SoftwareUpdater updater(configuration);
    updater.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        const auto result = check(updater);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, Kind::Failed);
        EXPECT_EQ(result->error, QStringLiteral("The update feed is too large."));
    }
    EXPECT_GT(server.bytesStreamed(), 1024 * 1024);
}

TEST_F(UpdaterTest, ARedirectLoopIsReportedAsARedirectError) {
    FeedServer other;
    server.redirectTo(other.url());
    other.redirectTo(server.url());
    SoftwareUpdater updater(configurationFor(server.url()));
    updater.start();
    const auto result = check(updater);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::Failed);
    EXPECT_TRUE(result->error.startsWith(QStringLiteral("The update feed could not be loaded: ")))
        << result->error.toStdString();
    EXPECT_TRUE(result->error.contains(QStringLiteral("redirect"), Qt::CaseInsensitive))
        << result->error.toStdString();
    EXPECT_GT(server.requests(), 1);
}

TEST_F(UpdaterTest, AFeedFileIsReadToo) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("feed.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"version": "1.2.0", "build": 34})");
    file.close();
    SoftwareUpdater updater(configurationFor(QUrl::fromLocalFile(file.fileName())));
    updater.start();
    const auto result = check(updater);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::UpToDate) << result->error.toStdString();
}

TEST_F(UpdaterTest, WithoutAnAllowedFeedChecksStayDisabled) {
    struct Case {
        QUrl feed;
        int errors; // a feed that is set but not allowed is logged as an error
    };
    const Case cases[] = {
        {QUrl(), 0},
        {QUrl(QStringLiteral("http://updates.example.test/feed.json")), 1},
        {QUrl(QStringLiteral("ftp://127.0.0.1/feed.json")), 1},
    };
    for (const Case& c : cases) {
        const int before = log.errors;
        SoftwareUpdater updater(configurationFor(c.feed));
        EXPECT_FALSE(updater.canCheckForUpdates());
        updater.start();
        EXPECT_FALSE(updater.canCheckForUpdates()) << c.feed.toString().toStdString();
        bool answered = false;
        QObject::connect(&updater, &SoftwareUpdater::checkFinished,
                         [&](const UpdateCheckResult&) { answered = true; });
        updater.checkForUpdates();
        QCoreApplication::processEvents();
        EXPECT_FALSE(answered);
        EXPECT_EQ(log.errors - before, c.errors);
    }
    EXPECT_EQ(server.requests(), 0);
}

TEST(UpdaterRules, FeedLocationsAndLinks) {
    struct Case {
        const char* url;
        bool feed;
        bool link;
    };
    const Case cases[] = {
        {"https://updates.example.test/feed.json", true, true},
        {"HTTPS://updates.example.test/feed.json", true, true},
        {"http://updates.example.test/feed.json", false, true},
        {"http://127.0.0.1:8080/feed.json", true, true},
        {"http://localhost/feed.json", true, true},
        {"http://[::1]:8080/feed.json", true, true},
        {"http://127.0.0.1.example.test/feed.json", false, true},
        {"file:///tmp/feed.json", true, false},
        {"ftp://127.0.0.1/feed.json", false, false},
        {"javascript:alert(1)", false, false},
        {"mailto:someone@example.test", false, false},
        {"https:///nohost", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        const QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(isAllowedFeedUrl(url), c.feed) << c.url;
        EXPECT_EQ(isOpenableLink(url), c.link) << c.url;
        std::vector<QUrl> opened;
        const bool ok = openUpdateLink(url, [&](const QUrl& u) {
            opened.push_back(u);
            return true;
        });
        EXPECT_EQ(ok, c.link) << c.url;
        EXPECT_EQ(opened.size(), c.link ? 1u : 0u) << c.url;
    }
}

TEST(UpdaterRules, OnlyHttpLinksOfTheFeedAreKept) {
    const auto https = parseFeed(R"({"version":"2","build":1,"link":"https://x.test/get"})");
    ASSERT_TRUE(https);
    EXPECT_EQ(https->link, QUrl(QStringLiteral("https://x.test/get")));
    const auto script =
        parseFeed(R"json({"version":"2","build":1,"link":"javascript:alert(1)"})json");
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->link.isEmpty());
    const auto file = parseFeed(R"({"version":"2","build":1,"link":"file:///etc/passwd"})");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->link.isEmpty());
}

namespace {

UpdateDialog* shownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<UpdateDialog*>(w); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Waits for the dialog of the next answer, which replaces the one before.
UpdateDialog* nextDialog(QPointer<UpdateDialog>& previous) {
    const bool hadOne = !previous.isNull();
    EXPECT_TRUE(spinUntil([&] { return (!hadOne || previous.isNull()) && shownDialog(); }));
    previous = shownDialog();
    return previous;
}

} // namespace

TEST_F(UpdaterTest, TheControllerShowsEachAnswerInItsOwnDialog) {
    StandardUpdaterController controller(true, configurationFor(server.url()));
    ASSERT_TRUE(controller.updater().canCheckForUpdates());

    QPointer<UpdateDialog> shown;
    server.answerFeed(R"({"version": "1.3.0", "build": 40,
        "notes": "<b>Faster</b> focus\nsteps", "link": "https://x.test/download"})");
    controller.checkForUpdates();
    UpdateDialog* dialog = nextDialog(shown);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("updateMessage"))->text(),
              QStringLiteral("Kelvadrome 1.3.0 (40) is now available. You have 1.2.0 (34)."));
    auto* notes = dialog->findChild<QPlainTextEdit*>(QStringLiteral("updateNotes"));
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("<b>Faster</b> focus\nsteps"));
    EXPECT_TRUE(notes->isReadOnly());
    EXPECT_TRUE(dialog->findChild<QPushButton*>(QStringLiteral("updateOpenLink")));

    // A newer version whose link is not a web address gets no link button.
    server.answerFeed(R"({"version": "1.3.0", "build": 40, "link": "file:///bin/sh"})");
    controller.checkForUpdates();
    dialog = nextDialog(shown);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("updateOpenLink")));
    EXPECT_FALSE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("updateNotes")));

    server.answer("oops", "500 Internal Server Error");
    controller.checkForUpdates();
    dialog = nextDialog(shown);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("updateHeadline"))->text(),
              QStringLiteral("Update Error!"));
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("updateMessage"))
                    ->text()
                    .startsWith(QStringLiteral("The update feed could not be loaded")));

    server.answerFeed(R"({"version": "1.2.0", "build": 34})");
    controller.checkForUpdates();
    dialog = nextDialog(shown);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("updateHeadline"))->text(),
              QStringLiteral("You're up to date!"));
}

TEST_F(UpdaterTest, ACheckStillRunningWhenTheUpdaterGoesEndsQuietly) {
    server.stayQuiet();
    auto updater = std::make_unique<SoftwareUpdater>(configurationFor(server.url()));
    updater->start();
    updater->checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return server.requests() == 1; }));
    updater.reset();
    QCoreApplication::processEvents();
}

namespace {

const QString cutRemark = QStringLiteral("\n\n[The rest of the notes is too long to show here.]");

QString repeated(const QString& text, qsizetype totalLength) {
    QString result;
    while (result.size() < totalLength) {
        result += text;
    }
    return result.left(totalLength);
}

} // namespace

// Notes of any length within the feed's limit are shown in lines short
// enough to lay out quickly; very long notes are cut with a remark.
TEST(UpdateNotes, LongLinesAreShownInPiecesAndVeryLongNotesAreCut) {
    struct Case {
        const char* name;
        QString notes;
        bool cut;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7"); // one surrogate pair
    const Case cases[] = {
        {"short lines", QStringLiteral("Faster focus steps.\n\nNew: KV-300 support.\n"), false},
        {"one line of words", repeated(QStringLiteral("focus bracket "), 200000), true},
        {"one line without spaces", repeated(QStringLiteral("x"), 5001), false},
        {"one line of surrogate pairs", repeated(QStringLiteral("a") + emoji, 3001), false},
        {"many short lines", repeated(QStringLiteral("A line of notes.\n"), 1000000), true},
        {"the limit exactly", repeated(QStringLiteral("y"), 100000), false},
        {"the limit and one more", repeated(QStringLiteral("y"), 100001), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString shown = notesToShow(c.notes);
        EXPECT_EQ(shown.endsWith(cutRemark), c.cut);
        if (c.cut) {
            shown.chop(cutRemark.size());
        }
        for (const QStringView line : QStringView(shown).split(QLatin1Char('\n'))) {
            ASSERT_LE(line.size(), 1000);
            ASSERT_TRUE(line.isEmpty() || !line.back().isHighSurrogate());
        }
        // Only line breaks were added, and the text kept is the start of it.
        QString kept = shown;
        kept.remove(QLatin1Char('\n'));
        QString all = c.notes;
        all.remove(QLatin1Char('\n'));
        if (c.cut) {
            EXPECT_GE(shown.size(), 100000 - 1);
            EXPECT_LT(kept.size(), all.size());
            EXPECT_TRUE(all.startsWith(kept));
        } else {
            EXPECT_EQ(kept, all);
        }
    }
    // A long line of words is cut after a blank.
    const QString words = notesToShow(repeated(QStringLiteral("focus bracket "), 3000));
    EXPECT_EQ(words.count(QLatin1Char('\n')), 3);
    for (const QString& line : words.split(QLatin1Char('\n')).mid(0, 3)) {
        EXPECT_TRUE(line.endsWith(QLatin1Char(' '))) << line.size();
    }
}

TEST(UpdateNotes, TheDialogShowsTheNotesInPieces) {
    UpdateCheckResult result;
    result.kind = Kind::UpdateAvailable;
    result.entry = *parseFeed(R"({"version": "1.3.0", "build": 1})");
    result.entry.notes = repeated(QStringLiteral("z"), 200000);
    UpdateDialog dialog(result);
    auto* notes = dialog.findChild<QPlainTextEdit*>(QStringLiteral("updateNotes"));
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->toPlainText(), notesToShow(result.entry.notes));
    EXPECT_EQ(notes->document()->blockCount(), 100 + 2);
}
