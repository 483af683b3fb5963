// Subscriptions kept with their object and the five binding helpers.
#include "imaging/library/Bindings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace library;

namespace {

// A publisher that can fail.
class Feed : public QObject {
    Q_OBJECT
signals:
    // The fallible bind helper subscribes to both signals: value carries each number and
    // completion ends the stream once, with success or failure.
    void value(int number);
    void completion(library::Completion completion);
};

// What the receiver saw, kept outside it so it can be read after it is gone.
struct Seen {
    // Values in the order the receiver's take got them, so a value sent twice shows up twice.
    std::vector<int> values;
    int calls = 0;
    // Every completion passed to finish, in order of arrival; each fallible binding adds at most
    // one.
    std::vector<Completion> completions;
};

// Records everything it sees in a Seen it shares through a shared_ptr, so the tests can still read
// what arrived after the Receiver is destroyed and show that nothing more comes in.
class Receiver : public QObject {
    Q_OBJECT
public:
    explicit Receiver(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

    void take(int number) { seen_->values.push_back(number); }
    void poke() { ++seen_->calls; }
    void finish(const Completion& completion) { seen_->completions.push_back(completion); }

    int plain = 0;
    // A published member: assign can write to it, and its observers run on each write, which the
    // member-binding test counts.
    platform::Published<int> published{0};

private:
    std::shared_ptr<Seen> seen_;
};

} // namespace

// The first call to cancellables adds one dynamic property to an object that had none. The second
// call reuses that property, so the count of property names stays at 1.
TEST(CancellablesTest, FreshObjectGetsAnEmptySetAttachedAndKeepsIt) {
    QObject object;
    EXPECT_TRUE(object.dynamicPropertyNames().isEmpty());
    EXPECT_TRUE(cancellables(&object).isEmpty());
    EXPECT_EQ(object.dynamicPropertyNames().size(), 1);
    EXPECT_TRUE(cancellables(&object).isEmpty());
    EXPECT_EQ(object.dynamicPropertyNames().size(), 1);
}

TEST(CancellablesTest, ValuesReachTheMethodUntilTheSetIsDroppedOrTheObjectIsGone) {
    platform::Published<int> source(0);
    auto seen = std::make_shared<Seen>();
    auto receiver = std::make_unique<Receiver>(seen);

    bind(receiver.get(), source, &Receiver::take);
    EXPECT_EQ(cancellables(receiver.get()).size(), 1);
    // The same value sent twice is delivered twice, so a binding does not drop repeated values.
    source = 5;
    source = 5;
    EXPECT_EQ(seen->values, (std::vector<int>{5, 5}));

    // Putting an empty set in place of the stored one drops the only subscription, so 6 never
    // reaches take.
    setCancellables(receiver.get(), CancellableSet());
    source = 6;
    EXPECT_EQ(seen->values, (std::vector<int>{5, 5}));

    bind(receiver.get(), source, &Receiver::take);
    // changeCancellables passes the stored set to the lambda by reference; after the drop above,
    // it holds only the binding just made.
    changeCancellables(receiver.get(), [](CancellableSet& set) { EXPECT_EQ(set.size(), 1); });
    source = 7;
    // Destroying the receiver ends its subscriptions, so of 7 and 8 only 7 arrives.
    receiver.reset();
    source = 8;
    EXPECT_EQ(seen->values, (std::vector<int>{5, 5, 7}));
}

// The five forms are value to method, fallible to method, value to plain member, fallible to
// argumentless method and value to argumentless method. Each adds exactly one entry, for a total
// of 5.
TEST(CancellablesTest, EachHelperAddsOneSubscription) {
    platform::Published<int> source(0);
    Feed feed;
    auto seen = std::make_shared<Seen>();
    Receiver receiver(seen);

    bind(&receiver, source, &Receiver::take);
    bind(&receiver, &feed, &Feed::value, &Feed::completion, &Receiver::finish, &Receiver::take);
    assign(&receiver, source, &Receiver::plain);
    bind(&receiver, &feed, &Feed::value, &Feed::completion, &Receiver::finish, &Receiver::poke);
    bind(&receiver, source, &Receiver::poke);
    EXPECT_EQ(cancellables(&receiver).size(), 5);
}

TEST(BindingHelpersTest, ValuesGoToMembersAndArgumentlessMethods) {
    platform::Published<int> source(0);
    auto seen = std::make_shared<Seen>();
    Receiver receiver(seen);
    int observed = 0;
    // Counts the writes to published, so the test can check that assign goes through its setter
    // and not around it.
    receiver.published.observe(&receiver, [&] { ++observed; });

    assign(&receiver, source, &Receiver::plain);
    assign(&receiver, source, &Receiver::published);
    bind(&receiver, source, &Receiver::poke);
    source = 3;
    source = 4;
    EXPECT_EQ(receiver.plain, 4);
    EXPECT_EQ(receiver.published(), 4);
    // Values 3 and 4 give two writes to published, two observer calls and two pokes. take is not
    // bound here, so values stays empty.
    EXPECT_EQ(observed, 2);
    EXPECT_EQ(seen->calls, 2);
    EXPECT_TRUE(seen->values.empty());
}

// Two fallible bindings listen to the same feed. After the failure, each stops: the later 3 and
// the later finished completion reach neither. That leaves values {1, 2} from take, 2 calls from
// poke, and one failure from each binding.
TEST(BindingHelpersTest, FalliblePublisherDeliversValuesThenItsCompletionOnce) {
    Feed feed;
    auto seen = std::make_shared<Seen>();
    auto receiver = std::make_unique<Receiver>(seen);
    bind(receiver.get(), &feed, &Feed::value, &Feed::completion, &Receiver::finish,
         &Receiver::take);
    bind(receiver.get(), &feed, &Feed::value, &Feed::completion, &Receiver::finish,
         &Receiver::poke);

    emit feed.value(1);
    emit feed.value(2);
    emit feed.completion(Completion::failure("lost"));
    emit feed.value(3);
    emit feed.completion(Completion::finished());
    EXPECT_EQ(seen->values, (std::vector<int>{1, 2}));
    EXPECT_EQ(seen->calls, 2);
    ASSERT_EQ(seen->completions.size(), 2u);
    EXPECT_TRUE(seen->completions[0].isFailure);
    EXPECT_EQ(seen->completions[0].error, "lost");

    Feed second;
    bind(receiver.get(), &second, &Feed::value, &Feed::completion, &Receiver::finish,
         &Receiver::take);
    // The binding to second ends with the receiver, so neither 9 nor the completion is recorded.
    receiver.reset();
    emit second.value(9);
    emit second.completion(Completion::finished());
    EXPECT_EQ(seen->values, (std::vector<int>{1, 2}));
    EXPECT_EQ(seen->completions.size(), 2u);
}

#include "bindings_tests.moc"
