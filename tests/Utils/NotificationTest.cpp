/*
 * Exercises subscription, delivery and removal in the notification classes. The typed tests run
 * once with the unlocked strategy and once with the locking one, so both must behave alike on a
 * single thread. A subscription lives as long as its handle, and the list is read-only while a
 * delivery walks over it, which is why handles dropped inside a callback need a removal flag. The
 * last tests cover the fatal case without that flag, blocking between threads, and a group that
 * routes events by type.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/Notification.h"
#include "Utils/NotificationGroup.h"

namespace {

using Safe = Utils::details::NotificationStrategyThreadSafe;
using Unsafe = Utils::details::NotificationStrategyThreadUnsafe;

// The strategy is a template parameter, so a test body is written once and reaches its
// notification type through TestFixture.
template <class S>
class NotificationTest : public testing::Test {
protected:
    using IntNotification = Utils::Notification<int, S>;
};
using Strategies = testing::Types<Unsafe, Safe>;
TYPED_TEST_SUITE(NotificationTest, Strategies);

TYPED_TEST(NotificationTest, ADiscardedHandleUnsubscribesAtOnce) {
    int counter = 0;
    auto add = [&counter](int v) { counter += v; };
    // Declared outside the block so that this handle outlives the notification it came from.
    std::optional<Utils::NotificationHandle> third;
    {
        typename TestFixture::IntNotification n;
        // The returned handle is a temporary that dies at the end of this statement, taking its
        // subscription with it. That leaves two subscribers, so Notify(10) adds 10 twice and gives
        // 20.
        n.CreateHandle(add);
        Utils::NotificationHandle second = n.CreateHandle(add);
        third = n.CreateHandle(add);
        n.Notify(10);
        EXPECT_EQ(counter, 20);
    }
    third.reset();  // detached: outliving the notification is harmless
}

TYPED_TEST(NotificationTest, DeliversInSubscriptionOrderAndKeepsItAfterARemoval) {
    typename TestFixture::IntNotification n;
    std::vector<char> seen;
    auto a = n.CreateHandle([&](int) { seen.push_back('a'); });
    auto b = n.CreateHandle([&](int) { seen.push_back('b'); });
    auto c = n.CreateHandle([&](int) { seen.push_back('c'); });
    n.Notify(0);
    // Removing the middle subscriber must close the gap without reordering the others: the second
    // walk adds 'a', 'c' to the first walk's 'a', 'b', 'c'.
    b.Reset();
    n.Notify(0);
    EXPECT_EQ(seen, (std::vector<char>{'a', 'b', 'c', 'a', 'c'}));
    EXPECT_EQ(n.Size(), 2u);
}

TYPED_TEST(NotificationTest, ReportsTheCountAfterEveryChange) {
    std::vector<std::size_t> counts;
    // The callback receives the new size after a change: two subscriptions give 1 and 2, two
    // resets give 1 and 0.
    typename TestFixture::IntNotification n([&](std::size_t size) { counts.push_back(size); });
    auto a = n.CreateHandle([](int) {});
    auto b = n.CreateHandle([](int) {});
    a.Reset();
    b.Reset();
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 1, 0}));
}

TYPED_TEST(NotificationTest, RefusesChangesDuringAWalk) {
    Testing::AssertionCatcher catcher;
    typename TestFixture::IntNotification n;
    std::optional<std::wstring> inner;
    std::optional<std::wstring> nested;
    auto h = n.CreateHandle([&](int) {
        // The assertions are caught inside the callback, so they do not unwind through the outer
        // Notify and that walk ends normally. The texts are stored and compared afterwards.
        inner = catcher.Catch([&] { n.CreateHandle([](int) {}); });
        nested = catcher.Catch([&] { n.Notify(1); });
    });
    n.Notify(0);
    EXPECT_EQ(inner, L"!m_readOnlyMode");
    EXPECT_EQ(nested, L"!m_readOnlyMode");
    EXPECT_EQ(n.Size(), 1u);  // the refused subscription changed nothing
    // This runs after the walk, so the list accepts changes again and the refusal comes from the
    // empty function alone.
    EXPECT_EQ(catcher.Catch([&] { n.CreateHandle(std::function<void(int)>()); }), L"fn");
}

TYPED_TEST(NotificationTest, ASubscriberMayDropItsOwnHandleWhenAFlagWasGiven) {
    typename TestFixture::IntNotification n;
    bool removed = false;
    auto handle = std::make_unique<Utils::NotificationHandle>();
    std::vector<int> after;
    // The lambda's captures must stay usable after the subscription is gone.
    auto big = std::make_shared<std::vector<int>>(100, 7);
    *handle = n.CreateHandle(
        [&handle, big, &after](int) {
            // Destroys the handle of the subscription that is running now. The next line still
            // reads the captured vector, so the callable has to survive until it returns.
            handle.reset();
            after.push_back(big->at(99));
        },
        &removed);
    auto other = n.CreateHandle([&after](int v) { after.push_back(v); });
    n.Notify(5);
    EXPECT_TRUE(removed);
    // The 7 comes from big->at(99) in the first subscriber and the 5 from the second, so the walk
    // went on past the removed entry. The later Notify(6) reaches just the second one.
    EXPECT_EQ(after, (std::vector<int>{7, 5}));
    EXPECT_EQ(n.Size(), 1u);
    n.Notify(6);
    EXPECT_EQ(after, (std::vector<int>{7, 5, 6}));
}

TYPED_TEST(NotificationTest, ASubscriberDroppedByAnEarlierOneIsNotCalled) {
    typename TestFixture::IntNotification n;
    bool removed = false;
    // Declared before both subscriptions because the first callback captures it by reference; it
    // is filled in once the second subscription exists.
    Utils::NotificationHandle second;
    int secondCalls = 0;
    auto first = n.CreateHandle([&](int) { second.Reset(); });
    second = n.CreateHandle([&](int) { ++secondCalls; }, &removed);
    n.Notify(0);
    EXPECT_TRUE(removed);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(n.Size(), 1u);
}

TYPED_TEST(NotificationTest, AThrowingSubscriberEndsTheWalkAndLeavesTheListUsable) {
    typename TestFixture::IntNotification n;
    int later = 0;
    auto a = n.CreateHandle([](int) { throw std::runtime_error("subscriber"); });
    auto b = n.CreateHandle([&](int) { ++later; });
    EXPECT_THROW(n.Notify(0), std::runtime_error);
    EXPECT_EQ(later, 0);
    // Reset would be refused if the exception had left the list in read-only mode, so this step
    // also shows that the walk's state was undone.
    a.Reset();
    n.Notify(0);
    EXPECT_EQ(later, 1);
}

TYPED_TEST(NotificationTest, WalksOverAnEmptyListDoNothing) {
    typename TestFixture::IntNotification n;
    n.Notify(1);
    // An empty visitor is harmless here because there is no entry to call it for. With one
    // subscriber the same call ends in boost::bad_function_call.
    n.ForeachItem({});
    auto h = n.CreateHandle([](int) {});
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { n.ForeachItem({}); }), L"boost::bad_function_call");
    int visited = 0;
    n.ForeachItem([&](auto*) { ++visited; });
    EXPECT_EQ(visited, 1);
}

using UnsafeInts = Utils::Notification<int, Unsafe>;

// The statement runs in a child process, since dropping the handle without a flag ends the
// process. The parent checks the exit code and the error output.
TEST(NotificationDeathTest, DroppingTheLastHandleDuringAWalkWithoutAFlagIsFatal) {
    EXPECT_EXIT(
        {
            UnsafeInts n;
            auto handle = std::make_unique<Utils::NotificationHandle>();
            *handle = n.CreateHandle([&handle](int) { handle.reset(); });
            n.Notify(0);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), ">>>\nRead only mode\n<<<");
}

TEST(NotificationThreadSafe, AnotherThreadWaitsForTheDeliveryToEnd) {
    Utils::Notification<int, Safe> n;
    std::promise<void> inDelivery;
    std::promise<void> finishDelivery;
    // Both threads append to this vector without a lock of its own; the notification's lock keeps
    // the two appends apart.
    std::vector<std::string> journal;
    auto h = n.CreateHandle([&](int) {
        inDelivery.set_value();
        finishDelivery.get_future().wait_for(std::chrono::seconds(10));
        journal.push_back("delivered");
    });
    auto delivery = std::async(std::launch::async, [&] { n.Notify(0); });
    // Waits until the callback is running, so the subscriber thread starts while the delivery
    // holds the lock. The ten-second limits keep a broken lock from hanging the test run.
    ASSERT_EQ(inDelivery.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto subscriber = std::async(std::launch::async, [&] {
        auto late = n.CreateHandle([](int) {});
        journal.push_back("subscribed");
    });
    // A timeout is the expected result: CreateHandle must still be blocked, because the callback
    // has not been allowed to finish.
    EXPECT_EQ(subscriber.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    finishDelivery.set_value();
    ASSERT_EQ(subscriber.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    delivery.get();
    EXPECT_EQ(journal, (std::vector<std::string>{"delivered", "subscribed"}));
}

struct EventBase {};
struct IncBy1 : EventBase {};
struct IncBy10 : EventBase {};

// Two IncBy1 events and one IncBy10 give 1 + 10 + 1 = 12. Asking twice for the same type yields
// the same notification object, and an event type without subscribers leaves the counter alone.
TEST(NotificationGroup, DeliversEachEventTypeToItsOwnSubscribers) {
    Utils::NotificationGroup<EventBase> group;
    int counter = 0;
    auto h10 = group.CreateHandle<IncBy10>([&](IncBy10) { counter += 10; });
    auto h1 = group.CreateHandle<IncBy1>([&](IncBy1) { counter += 1; });
    group.Notify(IncBy1());
    group.Notify(IncBy10());
    group.Notify(IncBy1());
    EXPECT_EQ(counter, 12);
    EXPECT_EQ(&group.Get<IncBy1>(), &group.Get<IncBy1>());
    EXPECT_EQ(group.StoreCount(), 2u);
    struct Unheard : EventBase {};
    group.Notify(Unheard());
    EXPECT_EQ(counter, 12);
}

}  // namespace
