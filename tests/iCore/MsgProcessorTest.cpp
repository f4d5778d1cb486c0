/*
 * Checks what a message processor does when a message throws. The processor passes a standard
 * exception to its error hooks in turn, and lets it escape to the caller unless a hook marked it
 * as handled. Two tests drive a local processor directly on the test's thread; the last goes
 * through a real thread's own processor and shows that its loop survives. Trackers owned by the
 * messages count whether each message was deleted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Utils/SafeRef.h"
#include "iCore/MsgProcessor.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadTestUtils.h"

namespace {

using iCore::MsgBase;
using iCore::MsgThread;
using iCoreTest::c_normal;
using iCoreTest::TestObj;
using iCoreTest::Tracker;

// All hooks of a case write to one shared vector, so its contents show both who was called and in
// which order.
struct Hook : iCore::IMsgProcessorErrorHook, Utils::SafeRefServer {
    Hook(std::vector<std::string>& calls, std::string name, bool handles)
        : m_calls(calls), m_name(std::move(name)), m_handles(handles) {}
    void OnMsgException(const std::exception& e, MsgBase* pMsg, bool& handled) override {
        // Gives entries such as \"h1:boom\". A null message would add a suffix that no expected
        // entry has, and so fail the comparison.
        m_calls.push_back(m_name + ":" + e.what() + (pMsg != nullptr ? "" : "(no message)"));
        // Sets the flag but does not clear it, so what an earlier hook handled stays handled when
        // a later one declines.
        if (m_handles) handled = true;
    }
    std::vector<std::string>& m_calls;
    std::string m_name;
    bool m_handles;
};

// A message that owns a tracker and throws what it is told to.
class Thrower : public TestObj {
public:
    using TestObj::TestObj;
    void ThrowRuntime(Tracker* /*p*/) { throw std::runtime_error("boom"); }
    void ThrowInt(Tracker* /*p*/) { throw 7; }
};

using ThrowMsg = iCore::MsgParam<Thrower*, void (Thrower::*)(Tracker*), Tracker*>;

TEST(MsgProcessorTest, EveryHookSeesTheExceptionAndOneHandlingItAbsorbsIt) {
    struct Case {
        const char* name;
        std::vector<bool> handles;
        bool absorbed;
    };
    const Case cases[] = {
        {"first handles", {true, false}, true},
        {"second handles", {false, true}, true},
        {"none handles", {false, false}, false},
        {"no hooks", {}, false},
    };
    // Messages are run here by a processor of the test's own; the thread only hosts the object.
    MsgThread thread("Hooks", c_normal, true, true);
    Thrower obj(thread);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        // Declared outside the inner scope, so the hooks outlive the processor that refers to
        // them.
        std::vector<std::unique_ptr<Hook>> hooks;
        for (std::size_t i = 0; i < c.handles.size(); ++i) {
            hooks.push_back(std::make_unique<Hook>(calls, "h" + std::to_string(i + 1), c.handles[i]));
        }
        std::atomic<int> deleted{0};
        bool escaped = false;
        {
            iCore::MsgProcessor processor;
            for (auto& hook : hooks) processor.AddErrorHook(Utils::SafeRef<iCore::IMsgProcessorErrorHook>(hook.get()));
            try {
                // The processor takes the message over. As the message owns its tracker, one
                // deletion is expected whether or not the exception escapes.
                processor.DoProcessMsg(new ThrowMsg(&obj, &Thrower::ThrowRuntime, new Tracker(&deleted), false));
            } catch (const std::runtime_error&) {
                escaped = true;
            }
            // The current message has to be cleared on the exception path as well.
            EXPECT_EQ(processor.CurrentMsg(), nullptr);
        }
        EXPECT_EQ(escaped, !c.absorbed);
        EXPECT_EQ(deleted.load(), 1);
        std::vector<std::string> expected;
        // For {true, false} this gives \"h1:boom\" and \"h2:boom\": handling by the first hook
        // does not keep the second from being called.
        for (std::size_t i = 0; i < c.handles.size(); ++i) expected.push_back("h" + std::to_string(i + 1) + ":boom");
        EXPECT_EQ(calls, expected);
    }
}

TEST(MsgProcessorTest, ANonStandardExceptionPassesTheHooksBy) {
    MsgThread thread("IntThrow", c_normal, true, true);
    Thrower obj(thread);
    std::vector<std::string> calls;
    Hook hook(calls, "h", true);
    std::atomic<int> deleted{0};
    {
        iCore::MsgProcessor processor;
        processor.AddErrorHook(Utils::SafeRef<iCore::IMsgProcessorErrorHook>(&hook));
        // An int is not a std::exception, which is what hooks receive, so even a hook that would
        // handle it gets no call.
        EXPECT_THROW(processor.DoProcessMsg(new ThrowMsg(&obj, &Thrower::ThrowInt, new Tracker(&deleted), false)), int);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(deleted.load(), 1);
}

TEST(MsgProcessorTest, AThreadGoesOnAfterAHandledException) {
    std::vector<std::string> calls;  // written on the thread; read after it was joined
    Hook hook(calls, "h", true);     // outlives the thread, whose processor refers to it
    MsgThread thread("Absorb", c_normal, true, true);
    thread.Processor().AddErrorHook(Utils::SafeRef<iCore::IMsgProcessorErrorHook>(&hook));
    auto* obj = new Thrower(thread);
    std::atomic<int> deleted{0};
    obj->PutMsgToThread(new ThrowMsg(obj, &Thrower::ThrowRuntime, new Tracker(&deleted), false), false);
    Testing::Latch after;
    // Queued behind the throwing message, so the latch opens only if the loop went on after the
    // exception.
    obj->PostLambda([&] { after.Open(); });
    EXPECT_TRUE(after.Wait());
    // Ends the thread before calls is read, since the hook writes to it there without a lock.
    thread.Wait(10000, true);
    delete obj;
    EXPECT_EQ(calls, (std::vector<std::string>{"h:boom"}));
    EXPECT_EQ(deleted.load(), 1);
}

}  // namespace
