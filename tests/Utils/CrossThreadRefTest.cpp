#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Platform/WaitForever.h"
#include "Support/AssertionCatcher.h"
#include "Support/Latch.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/WorkerThread.h"

namespace {

constexpr std::uint32_t c_noLimit = Platform::c_waitForever;

// An owner living on a worker thread: closures posted to it are queued there.
struct QueueOwner {
    std::unique_ptr<Utils::IWorkerThread> m_worker = Utils::CreateBackgroundThread("Owner");
    void Sync() { EXPECT_TRUE(m_worker->ExecSync([] {}, c_noLimit)); }
    Platform::ThreadId Id() {
        Platform::ThreadId id = 0;
        EXPECT_TRUE(m_worker->ExecSync([&id] { id = Platform::GetCurrentThreadID(); }, c_noLimit));
        return id;
    }
};

// An owner whose post function stalls until released, then runs the closure inline.
struct StallingOwner {
    Testing::Latch m_entered;
    Testing::Latch m_release;
};

}  // namespace

template <>
struct Utils::CtRefImpl::PostProvider<QueueOwner> {
    static PostFn Make(QueueOwner& owner) {
        return [&owner](const Closure& fn) { owner.m_worker->Exec(fn); };
    }
};

template <>
struct Utils::CtRefImpl::PostProvider<StallingOwner> {
    static PostFn Make(StallingOwner& owner) {
        return [&owner](const Closure& fn) {
            owner.m_entered.Open();
            owner.m_release.Wait();
            fn();
        };
    }
};

namespace {

using Host = Utils::CtRefImpl::CrossThreadRefHostEx<1>;
using FreeHost = Utils::CtRefImpl::CrossThreadRefHostEx<0>;
using IntRef = Utils::CtRefImpl::CrossThreadRef<std::function<void(int)>>;
using VoidRef = Utils::CtRefImpl::CrossThreadRef<std::function<void()>>;

// A host made, used and destroyed on its owner's thread, as the owner would.
class OwnedHost {
public:
    explicit OwnedHost(QueueOwner& owner) : m_owner(owner) {
        EXPECT_TRUE(m_owner.m_worker->ExecSync([this] { m_host = std::make_unique<Host>(m_owner); }, c_noLimit));
    }
    ~OwnedHost() { Destroy(); }

    template <class F>
    auto MakeRef(F f, const std::function<void()>& onRefLost = {}) {
        decltype(m_host->CreateRef(f, onRefLost)) ref;
        EXPECT_TRUE(m_owner.m_worker->ExecSync([&] { ref = m_host->CreateRef(f, onRefLost); }, c_noLimit));
        return ref;
    }

    void Destroy() {
        EXPECT_TRUE(m_owner.m_worker->ExecSync([this] { m_host.reset(); }, c_noLimit));
    }

    std::unique_ptr<Host>& Get() { return m_host; }

private:
    QueueOwner& m_owner;
    std::unique_ptr<Host> m_host;
};

TEST(CrossThreadRef, CallsRunOnTheOwnersThreadOnlyWhileTheHostLives) {
    QueueOwner owner;
    OwnedHost host(owner);
    std::atomic<int> sum{0};
    std::atomic<Platform::ThreadId> ranOn{0};
    IntRef ref = host.MakeRef([&](int n) {
        sum += n;
        ranOn = Platform::GetCurrentThreadID();
    });

    EXPECT_TRUE(ref(5));
    owner.Sync();
    EXPECT_EQ(sum.load(), 5);
    EXPECT_EQ(ranOn.load(), owner.Id());

    host.Destroy();
    EXPECT_FALSE(ref(7));
    owner.Sync();
    EXPECT_EQ(sum.load(), 5);
    EXPECT_TRUE(ref.HostDestroyed());
    EXPECT_TRUE(ref.HostDestroyedResult().Empty());
}

TEST(CrossThreadRef, TheRefLostHandlerRunsOnceForAllCopiesAndNeverAfterTheHost) {
    QueueOwner owner;
    OwnedHost host(owner);
    std::atomic<int> lost{0};
    {
        VoidRef ref = host.MakeRef([] {}, [&lost] { ++lost; });
        std::thread copier([ref] {
            VoidRef again = ref;
            std::function<void()> asFunction = again.AsFunction();
        });
        copier.join();
        owner.Sync();
        EXPECT_EQ(lost.load(), 0);
    }
    owner.Sync();
    EXPECT_EQ(lost.load(), 1);

    VoidRef late = host.MakeRef([] {}, [&lost] { ++lost; });
    host.Destroy();
    late = VoidRef(false);  // the last copy goes after the host: the post is refused
    owner.Sync();
    EXPECT_EQ(lost.load(), 1);
}

// The owner drops the last copy, then destroys its host and the state the handler uses
// before the handler's turn comes on its thread.
TEST(CrossThreadRef, ARefLostHandlerQueuedBeforeTheHostDiedIsDropped) {
    QueueOwner owner;
    OwnedHost host(owner);
    std::atomic<int> lost{0};
    auto state = std::make_unique<int>(0);
    VoidRef ref = host.MakeRef([] {}, [&lost, pState = state.get()] {
        ++lost;
        ++*pState;
    });

    Testing::Latch release;
    owner.m_worker->Exec([&] {
        release.Wait();
        host.Get().reset();
        state.reset();
    });
    ref = VoidRef(false);  // the last copy: the handler is queued behind the destruction
    release.Open();
    owner.Sync();
    EXPECT_EQ(lost.load(), 0);
}

TEST(CrossThreadRef, ACallQueuedBeforeTheHostDiedIsDroppedWhenItRuns) {
    QueueOwner owner;
    OwnedHost host(owner);
    std::atomic<int> calls{0};
    IntRef ref = host.MakeRef([&calls](int) { ++calls; });

    Testing::Latch release;
    owner.m_worker->Exec([&] {
        release.Wait();
        host.Get().reset();  // on the owner's thread, ahead of the queued call
    });
    EXPECT_TRUE(ref(1));  // queued behind the destruction
    release.Open();
    owner.Sync();
    EXPECT_EQ(calls.load(), 0);
}

TEST(CrossThreadRef, TextArgumentsAreCopiedWhenTheCallIsMade) {
    QueueOwner owner;
    OwnedHost host(owner);
    std::string got;
    Utils::CtRefImpl::CrossThreadRef<std::function<void(const std::string&)>> ref =
        host.MakeRef([&got](const std::string& s) { got = s; });

    Testing::Latch release;
    owner.m_worker->Exec([&release] { release.Wait(); });
    char buffer[8];
    std::strcpy(buffer, "abc");
    EXPECT_TRUE(ref(buffer));
    std::strcpy(buffer, "xyz");  // before the call runs
    release.Open();
    owner.Sync();
    EXPECT_EQ(got, "abc");
}

TEST(CrossThreadRef, DestroyWaitsForAPostFunctionRunningOnAnotherThread) {
    StallingOwner owner;
    auto host = std::make_unique<FreeHost>(owner);
    std::atomic<int> calls{0};
    VoidRef ref = host->CreateRef([&calls] { ++calls; });

    std::thread caller([&] { EXPECT_TRUE(ref()); });
    ASSERT_TRUE(owner.m_entered.Wait());

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        host->Destroy();
        destroyed = true;
    });
    ASSERT_TRUE(Testing::Eventually([&] { return !ref.Alive(); }));  // the destruction has begun ...
    EXPECT_FALSE(Testing::Eventually([&] { return destroyed.load(); }, std::chrono::milliseconds(50)));  // ... and waits
    owner.m_release.Open();
    destroyer.join();
    caller.join();
    EXPECT_EQ(calls.load(), 0);  // ran after the destruction began: found the host dead
    EXPECT_FALSE(ref());
}

// Two hosts whose references notify each other, destroyed at the same time on two
// threads: nobody holds a lock while calling out, so neither waits for the other.
TEST(CrossThreadRef, HostsNotifyingEachOtherAreDestroyedConcurrently) {
    struct Inline : Utils::CtRefImpl::InlinePostOwner {} owner;
    for (int round = 0; round < 200; ++round) {
        FreeHost a(owner);
        FreeHost b(owner);
        std::atomic<int> told{0};
        VoidRef fromA = a.CreateRef([] {});
        VoidRef fromB = b.CreateRef([] {});
        fromA.NotifyOnHostDestroyed(b.CreateRef([&told] { ++told; }));
        fromB.NotifyOnHostDestroyed(a.CreateRef([&told] { ++told; }));

        Testing::Latch go;
        std::thread x([&] {
            go.Wait();
            a.Destroy();
        });
        std::thread y([&] {
            go.Wait();
            b.Destroy();
        });
        go.Open();
        x.join();
        y.join();
        EXPECT_LE(told.load(), 1);  // the later of the two finds the other's host gone
    }
}

TEST(CrossThreadRef, ANotificationRegisteredDuringDestructionIsGivenExactlyOnce) {
    struct Inline : Utils::CtRefImpl::InlinePostOwner {} owner;
    FreeHost notifyHost(owner);
    for (int round = 0; round < 200; ++round) {
        FreeHost host(owner);
        VoidRef ref = host.CreateRef([] {});
        std::atomic<int> told{0};
        VoidRef notify = notifyHost.CreateRef([&told] { ++told; });
        Testing::Latch go;
        std::thread registrar([&] {
            go.Wait();
            ref.NotifyOnHostDestroyed(notify);
        });
        go.Open();
        host.Destroy();
        registrar.join();
        EXPECT_EQ(told.load(), 1);
    }
}

TEST(CrossThreadRef, EmptyReferencesFollowTheirHandler) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { VoidRef()(); }), L"No handler, access to empty ref");
    EXPECT_FALSE(VoidRef(false)());
    int handled = 0;
    VoidRef counted([&handled](const Utils::IVirtualDestroy&) { ++handled; });
    EXPECT_FALSE(counted());
    EXPECT_FALSE(counted.AsFunction());
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(catcher.Catch([] { VoidRef(false).HostDestroyedResult(); }), L"HostDestroyed()");
}

TEST(CrossThreadRef, AThreadBoundHostIsUsedOnItsThreadOnly) {
    struct Inline : Utils::CtRefImpl::InlinePostOwner {} owner;
    Host host(owner);
    std::optional<std::wstring> failure;
    std::thread([&] {
        Testing::AssertionCatcher catcher;
        failure = catcher.Catch([&] { host.Destroy(); });
    }).join();
    EXPECT_EQ(failure, L"Current()");
    EXPECT_FALSE(host.Destroyed());
}

}  // namespace
