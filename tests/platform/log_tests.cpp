/*
 * Tests for platform::logging. A fixture swaps in a capturing sink for each test and restores the
 * previous one afterwards, so records from Logger objects, defaultLog() and message() can be
 * compared field by field. The LogDefaultOutput tests skip the fixture and install a Qt message
 * handler instead. They check that output goes through Qt logging categories named from subsystem
 * and category, with the message type chosen by level, and that Qt filter rules can silence a
 * level. The Qt handler and the filter rules are process-wide, so each of those tests puts them
 * back before its first assertion, since a failed ASSERT returns early.
 */
#include "platform/Log.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace logging = platform::logging;
using logging::Level;
using logging::Record;

namespace {

// SetUp replaces the global sink and keeps the one it replaced in previous_. TearDown puts that
// one back, so later tests see the sink they had before.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this, so it must be replaced in TearDown while the fixture is still
        // alive. Appends are locked because sinks may be called from several threads at once.
        previous_ = logging::setSink([this](const Record& r) {
            std::lock_guard lock(mutex_);
            records_.push_back(r);
        });
    }
    void TearDown() override { logging::setSink(previous_); }
    // Returns a copy taken under the lock, so a test can read it while other threads still log.
    std::vector<Record> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::vector<Record> records_;
    logging::Sink previous_;
};

// Compares only the four fields the expectations give, so nothing else a Record carries affects
// the match.
bool same(const Record& a, const Record& b) {
    return a.subsystem == b.subsystem && a.category == b.category && a.level == b.level &&
           a.message == b.message;
}

// Captures what reaches Qt's message handler.
struct QtMessage {
    QtMsgType type;
    QString category;
    QString text;
};
// Non-null only while a Qt test runs. When it is null, captureQt drops messages.
std::vector<QtMessage>* qtMessages = nullptr;
void captureQt(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (qtMessages) {
        qtMessages->push_back({type, QString::fromUtf8(context.category), text});
    }
}

} // namespace

TEST_F(LogTest, SinkReceivesEveryLogObjectWithItsLevelAndExactText) {
    const logging::Logger realm(QStringLiteral(KV_APP_ID), QStringLiteral("Realm"));
    logging::defaultLog().log("saving programs");
    logging::defaultLog().info("loading programs: appending %s");
    logging::defaultLog().error("onDisappear()");
    realm.error("Realm is nil!");
    realm.info("compacting");
    logging::message("Initialize Remote SDK v1.2.3.\n");
    // The default logger has an empty subsystem and category, and message() uses the category
    // "message". Text reaches the sink unchanged: "%s" is not expanded and the trailing newline is
    // kept.
    const std::vector<Record> expected{
        {"", "", Level::Default, "saving programs"},
        {"", "", Level::Info, "loading programs: appending %s"},
        {"", "", Level::Error, "onDisappear()"},
        {KV_APP_ID, "Realm", Level::Error, "Realm is nil!"},
        {KV_APP_ID, "Realm", Level::Info, "compacting"},
        {"", "message", Level::Default, "Initialize Remote SDK v1.2.3.\n"},
    };
    const auto got = records();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(same(got[i], expected[i]))
            << "record " << i << ": " << got[i].message.toStdString();
    }
    EXPECT_EQ(realm.subsystem(), QStringLiteral(KV_APP_ID));
    EXPECT_EQ(realm.category(), QStringLiteral("Realm"));
}

// mine is the fixture's capturing sink. Reinstalling it returns the counting sink as back, so
// calling back directly counts 2, while the fixture records only "to the first sink".
TEST_F(LogTest, SetSinkReturnsThePreviousSinkAndTheReplacedOneIsNotCalledAgain) {
    int second = 0;
    logging::Sink mine = logging::setSink([&](const Record&) { ++second; });
    ASSERT_TRUE(mine);
    logging::defaultLog().log("to the second sink");
    logging::Sink back = logging::setSink(mine);
    logging::defaultLog().log("to the first sink");
    EXPECT_EQ(second, 1);
    ASSERT_TRUE(back);
    back(Record{});
    EXPECT_EQ(second, 2);
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(LogTest, LoggingFromManyThreadsLosesNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            const logging::Logger log(QStringLiteral("sub%1").arg(t), QStringLiteral("cat"));
            for (int i = 0; i < 200; ++i) {
                log.info(QString::number(i));
                logging::message(QStringLiteral("m"));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 8 threads times 200 iterations times 2 calls each gives 3200 records.
    EXPECT_EQ(records().size(), 8u * 200u * 2u);
}

TEST(LogDefaultOutput, GoesThroughQtLoggingCategoriesByLevel) {
    std::vector<QtMessage> messages;
    qtMessages = &messages;
    QtMessageHandler previous = qInstallMessageHandler(captureQt);
    const logging::Logger realm(QStringLiteral("org.example.Test"), QStringLiteral("Realm"));
    realm.log("default level");
    realm.info("info level");
    realm.error("error level");
    logging::defaultLog().log("plain");
    logging::message("Initialize Remote SDK v1.0.\n");
    qInstallMessageHandler(previous);
    qtMessages = nullptr;

    ASSERT_EQ(messages.size(), 5u);
    // The level maps to a Qt type: log() gives QtInfoMsg, info() gives QtDebugMsg and error()
    // gives QtCriticalMsg. The category is subsystem and category joined by a dot.
    EXPECT_EQ(messages[0].type, QtInfoMsg);
    EXPECT_EQ(messages[1].type, QtDebugMsg);
    EXPECT_EQ(messages[2].type, QtCriticalMsg);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].category, QStringLiteral("org.example.Test.Realm"));
    }
    EXPECT_EQ(messages[2].text, QStringLiteral("error level"));
    EXPECT_EQ(messages[3].category, QStringLiteral("default"));
    EXPECT_EQ(messages[4].category, QStringLiteral("message"));
    // Unlike the sink record, the Qt text has the trailing newline removed.
    EXPECT_EQ(messages[4].text, QStringLiteral("Initialize Remote SDK v1.0."));
}

TEST(LogDefaultOutput, DisabledCategoryLevelsAreFilteredByQtRules) {
    std::vector<QtMessage> messages;
    qtMessages = &messages;
    QtMessageHandler previous = qInstallMessageHandler(captureQt);
    // info() goes out as QtDebugMsg, so this rule drops "hidden" while the error still passes.
    QLoggingCategory::setFilterRules(QStringLiteral("org.example.Quiet.*.debug=false"));
    const logging::Logger quiet(QStringLiteral("org.example.Quiet"), QStringLiteral("X"));
    quiet.info("hidden");
    quiet.error("shown");
    // Empty rules undo the filter so later tests are not silenced.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    qtMessages = nullptr;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("shown"));
}
