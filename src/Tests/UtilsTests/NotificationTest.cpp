// The "Notifications" check: subscription lifetimes, the refusals of a walking list and
// the notification group, with both locking strategies.

#include <memory>

#include "ESS/Assert.h"
#include "ESS/ExceptionHook.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/Notification.h"
#include "Utils/NotificationGroup.h"

namespace UtilsTests {

class NotificationTest {
public:
    class BreakAbort : public ESS::HookRethrow {
    public:
        using ESS::HookRethrow::HookRethrow;
    };

    // Only the kept handles receive; handles may outlive their notification.
    template <class S>
    static void RunTestSingleUse() {
        int counter = 0;
        const auto add = [&counter](int value) { counter += value; };
        auto notification = std::make_unique<Utils::Notification<int, S>>();
        notification->CreateHandle(add);  // not kept: unsubscribes at once
        Utils::NotificationHandle kept = notification->CreateHandle(add);
        // Held apart, like an optional member (g++ 12 misreads std::optional of a handle here).
        auto held = std::make_unique<Utils::NotificationHandle>(notification->CreateHandle(add));
        notification->Notify(10);
        ESS_ASSERT(counter == 20);

        kept.Reset();
        notification.reset();
        held.reset();  // detached by now
    }

    // The list refuses a subscription during a walk, and a subscriber that drops its own
    // handle during a walk is reported through the flag.
    template <class S>
    static void RunTestJointUse() {
        ESS::ExceptionHookRethrow<BreakAbort> hook;
        {
            Utils::Notification<int, S> notification;
            bool ok = false;
            const Utils::NotificationHandle handle = notification.CreateHandle([&](int) {
                try {
                    notification.CreateHandle([](int) {});
                } catch (const BreakAbort&) {
                    ok = true;
                }
            });
            notification.Notify(0);
            TUT_ASSERT(ok);
        }
        {
            Utils::Notification<int, S> notification;
            bool failFlag = false;
            std::unique_ptr<Utils::NotificationHandle> handle;
            handle = std::make_unique<Utils::NotificationHandle>(
                notification.CreateHandle([&handle](int) { handle.reset(); }, &failFlag));
            notification.Notify(0);
            TUT_ASSERT(failFlag);
        }
    }

    class EventBase {};
    class IncBy10 : public EventBase {};
    class IncBy1 : public EventBase {};

    static void RunGroup() {
        Utils::NotificationGroup<EventBase> group;
        int counter = 0;
        const Utils::NotificationHandle by10 = group.CreateHandle<IncBy10>([&counter](IncBy10) { counter += 10; });
        const Utils::NotificationHandle by1 = group.CreateHandle<IncBy1>([&counter](IncBy1) { counter += 1; });
        group.Notify(IncBy1());
        group.Notify(IncBy10());
        group.Notify(IncBy1());
        TUT_ASSERT(counter == 12);
    }
};

void NotificationsTest() {
    using Unsafe = Utils::details::NotificationStrategyThreadUnsafe;
    using Safe = Utils::details::NotificationStrategyThreadSafe;
    NotificationTest::RunTestSingleUse<Unsafe>();
    NotificationTest::RunTestJointUse<Unsafe>();
    NotificationTest::RunTestSingleUse<Safe>();
    NotificationTest::RunTestJointUse<Safe>();
    NotificationTest::RunGroup();
}

}  // namespace UtilsTests
