/*
 * Tests for platform::Published<T>, a value holder. Each write first notifies observers bound to a
 * QObject context, then runs a rule given the replaced value. The tests also cover silent writes,
 * which skip both, observers whose context has been destroyed, and a deferred value produced by a
 * function on first use.
 */
#include "platform/Published.h"

#include <QString>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using platform::Published;

// Writing 2 gives "changed 2" then "rule 1->2". Writing 2 again is not skipped and gives "changed
// 2" then "rule 2->2".
TEST(Published, EveryWriteNotifiesThenRunsTheRuleWithTheReplacedValue) {
    std::vector<std::string> events;
    Published<int> value{1};
    // The rule reads value.get(), so it sees the new value while its argument holds the old one.
    value.setRule([&](const int& old) {
        events.push_back("rule " + std::to_string(old) + "->" + std::to_string(value.get()));
    });
    QObject context;
    value.observe(&context, [&] { events.push_back("changed " + std::to_string(value.get())); });

    value = 2;
    value.set(2); // equal writes are not skipped
    EXPECT_EQ(events,
              (std::vector<std::string>{"changed 2", "rule 1->2", "changed 2", "rule 2->2"}));
}

TEST(Published, SilentWritesAndObserversThatEnded) {
    Published<QString> text{QStringLiteral("a")};
    int heard = 0;
    auto context = std::make_unique<QObject>();
    text.observe(context.get(), [&] { ++heard; });
    text.setSilently(QStringLiteral("b"));
    EXPECT_EQ(text(), QStringLiteral("b"));
    EXPECT_EQ(heard, 0);
    text = QStringLiteral("c");
    EXPECT_EQ(heard, 1);
    // Destroying the context ends the observer, so the write of "d" is not heard.
    context.reset(); // the connection ends with its context
    text = QStringLiteral("d");
    EXPECT_EQ(heard, 1);
}

TEST(Published, ADeferredValueIsMadeOnceWhenFirstReadOrWrittenAndSilently) {
    // Runs once reading before the write and once without. The deferred function must run exactly
    // once either way, and the rule sees 7 as the replaced value.
    for (const bool readFirst : {true, false}) {
        std::vector<std::string> events;
        Published<int> value{0};
        value.setRule([&](const int& old) { events.push_back("rule " + std::to_string(old)); });
        QObject context;
        value.observe(&context, [&] { events.push_back("changed"); });
        int made = 0;
        value.setDeferred([&] {
            ++made;
            return 7;
        });
        EXPECT_TRUE(value.isDeferred());
        EXPECT_EQ(made, 0);
        if (readFirst) {
            EXPECT_EQ(value(), 7);
            EXPECT_EQ(value.get(), 7);
            // Making the deferred value on a read is silent: it calls neither the observer nor the
            // rule.
            EXPECT_TRUE(events.empty());
        }
        value = 8; // the rule sees the made value as the one replaced
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(value.isDeferred());
        EXPECT_EQ(events, (std::vector<std::string>{"changed", "rule 7"}));
    }
    // A silent write replaces what was deferred.
    Published<int> value{0};
    // This function fails the test if called, so setSilently must drop it without making it.
    value.setDeferred([] {
        ADD_FAILURE() << "made";
        return 1;
    });
    value.setSilently(2);
    EXPECT_EQ(value(), 2);
}
