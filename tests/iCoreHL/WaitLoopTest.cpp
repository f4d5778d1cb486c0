/*
 * Tests the wait loop: which sources it is given, what it logs, and what a break does to its waits
 * and its thread. LoopRun sets up a loop on its own message thread, sends it calls there, and
 * collects its log lines and breaks under one mutex for the test to compare. Most cases use fake
 * sources completed by hand; the last two use a pipe as standard input and a real chain of
 * processes. A test waits for a break or for the thread's stop before it compares, because both
 * happen on another thread.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/ProcExec.h"
#include "Support/FakeWaitable.h"
#include "Support/Latch.h"
#include "Support/StdinFrom.h"
#include "Support/TempDir.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"
#include "iCoreHL/iCoreWaitLoop.h"

namespace {

using namespace iCoreHL;

// The loop on a message thread of its own, owned by an object the thread destroys at its
// stop; the loop's lines and breaks are read back on that thread.
class LoopRun {
public:
    explicit LoopRun(bool breakThread)
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "Loop"), [this, breakThread](iCore::MsgThread& t) {
              // Runs on the new thread. Wait dereferences m_thread straight after construction, so
              // both pointers must be set by the time the runner's constructor returns.
              m_thread = &t;
              new Owner(*this, breakThread);
          }) {}

    void Wait(WaitItemList items) {
        // The blocking call lets the lambda take items by reference and move from them, and the
        // loop's first log line is there when Wait returns.
        iCore::MsgThreadFnBlocked(*m_thread, [&] { m_owner->m_loop->Wait(std::move(items)); });
    }
    // Queued without waiting, hence the copy of type; a test follows it with WaitForBreaks or
    // Stopped.
    void Break(WaitEventType type) { iCore::MsgThreadFn(*m_thread, [this, type] { m_owner->m_loop->Break(type); }); }
    void DestroyLoop() {
        iCore::MsgThreadFnBlocked(*m_thread, [this] { m_owner->m_loop.reset(); });
    }
    // Copies under the lock, on the caller's thread, as the loop's thread may be appending
    // meanwhile.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<WaitEventType> Breaks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_breaks;
    }
    // Opens when the thread has destroyed what it owns: it has stopped.
    Testing::Latch& Stopped() { return m_stopped; }
    // True once at least n breaks came; further ones show only when the test compares the whole
    // list.
    bool WaitForBreaks(std::size_t n) {
        return Testing::Eventually([&] { return Breaks().size() >= n; });
    }

private:
    struct Owner : iCore::MsgObject {
        Owner(LoopRun& run, bool breakThread) : MsgObject(ThreadOwned), m_run(run) {
            m_loop = std::make_unique<iCoreWaitLoop>(iCoreWaitLoopParams{
                [&run](const std::string& line) {
                    std::lock_guard<std::mutex> lock(run.m_mutex);
                    run.m_lines.push_back(line);
                },
                breakThread,
                [&run](WaitEventType type) {
                    std::lock_guard<std::mutex> lock(run.m_mutex);
                    run.m_breaks.push_back(type);
                }});
            run.m_owner = this;
        }
        ~Owner() override {
            // The loop goes before the latch opens, not after it with the other members, so a test
            // that has seen Stopped can check at once that the waits were broken.
            m_loop.reset();
            m_run.m_stopped.Open();
        }
        LoopRun& m_run;
        std::unique_ptr<iCoreWaitLoop> m_loop;
    };

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<WaitEventType> m_breaks;
    Testing::Latch m_stopped;
    Owner* m_owner = nullptr;
    iCore::MsgThread* m_thread = nullptr;
    // Declared last: the thread it starts uses the members above, which must exist, with their
    // initial nulls already set, before it runs and must outlive it.
    iCore::ThreadRunnerFunc m_runner;
};

// The test keeps a share of each state, so it can complete a wait and still read m_broken after
// the loop has destroyed the waitable.
WaitItemList FakeItems(const std::vector<std::pair<WaitEventType, std::shared_ptr<Testing::FakeWaitable::State>>>& fakes) {
    WaitItemList items;
    for (const auto& [type, shared] : fakes) items.push_back(WaitItem{type, std::make_unique<Testing::FakeWaitable>(shared, true)});
    return items;
}

TEST(WaitItems, EachAskedSourceInOrder) {
    struct Case {
        WaitItems asked;
        std::vector<WaitEventType> types;
    };
    // The last case fixes the order: parent comes before keyboard when both are asked for.
    const std::vector<Case> cases = {
        {{}, {}},
        {{.keyboard = true}, {WaitEventType::Keyboard}},
        {{.parent = true}, {WaitEventType::Parent}},
        {{.parent = true, .keyboard = true}, {WaitEventType::Parent, WaitEventType::Keyboard}},
    };
    for (const Case& c : cases) {
        const WaitItemList items = GetWaitItems(c.asked);
        std::vector<WaitEventType> types;
        for (const WaitItem& item : items) {
            EXPECT_TRUE(item.m_wait);
            types.push_back(item.m_type);
        }
        EXPECT_EQ(types, c.types);
    }
}

TEST(WaitLoop, AnEmptyListOnlyLogs) {
    LoopRun run(false);
    run.Wait({});
    EXPECT_EQ(run.Lines(), std::vector<std::string>{"Start waiting iCoreWaitLoop, breakThread 'false' callback 'not empty', Items: "});
}

TEST(WaitLoop, AFiredSourceBreaksEachTimeAndTheThreadGoesOnWithoutBreakThread) {
    LoopRun run(false);
    const auto key = std::make_shared<Testing::FakeWaitable::State>();
    const auto parent = std::make_shared<Testing::FakeWaitable::State>();
    run.Wait(FakeItems({{WaitEventType::Parent, parent}, {WaitEventType::Keyboard, key}}));
    key->Complete();
    // Waiting for the first break before asking for the second makes the order Keyboard,
    // RequestExit certain.
    ASSERT_TRUE(run.WaitForBreaks(1));
    run.Break(WaitEventType::RequestExit);
    ASSERT_TRUE(run.WaitForBreaks(2));
    EXPECT_EQ(run.Breaks(), (std::vector<WaitEventType>{WaitEventType::Keyboard, WaitEventType::RequestExit}));
    EXPECT_EQ(run.Lines(), (std::vector<std::string>{
                               "Start waiting iCoreWaitLoop, breakThread 'false' callback 'not empty', Items: Parent,Keyboard",
                               "Break by 'Keyboard' event", "Break by 'RequestExit' event"}));
    EXPECT_FALSE(run.Stopped().IsOpen());
    // One source's break leaves the others waiting: the parent's wait is broken only when the loop
    // is destroyed.
    EXPECT_FALSE(parent->m_broken);
    run.DestroyLoop();  // breaks the waits still running, and calls back no more
    EXPECT_TRUE(parent->m_broken);
    EXPECT_EQ(run.Breaks().size(), 2u);
}

TEST(WaitLoop, ABreakStopsTheThreadWhenSetUpSo) {
    LoopRun run(true);
    // Never completed, so the requested break alone can stop the thread.
    const auto parent = std::make_shared<Testing::FakeWaitable::State>();
    run.Wait(FakeItems({{WaitEventType::Parent, parent}}));
    run.Break(WaitEventType::RequestExit);
    ASSERT_TRUE(run.Stopped().Wait());
    EXPECT_TRUE(parent->m_broken);
    EXPECT_EQ(run.Breaks(), std::vector<WaitEventType>{WaitEventType::RequestExit});
}


TEST(WaitLoop, AByteOnStandardInputIsAKeyAndItsEndIsNone) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Testing::StdinFrom in(fds[0]);
    LoopRun run(true);
    run.Wait(GetWaitItems({.keyboard = true}));
    // The write end stays open until the thread has stopped, so the byte is the only event the
    // loop can see.
    ASSERT_EQ(::write(fds[1], "k", 1), 1);
    ASSERT_TRUE(run.Stopped().Wait());
    EXPECT_EQ(run.Breaks(), std::vector<WaitEventType>{WaitEventType::Keyboard});
    ::close(fds[1]);

    // With its write end closed and nothing written, this pipe gives end of input at the first
    // read.
    int ended[2];
    ASSERT_EQ(::pipe2(ended, O_CLOEXEC), 0);
    ::close(ended[1]);
    Testing::StdinFrom atItsEnd(ended[0]);
    LoopRun idle(false);
    idle.Wait(GetWaitItems({.keyboard = true}));
    idle.Break(WaitEventType::RequestExit);  // comes after anything the end of input would have caused
    ASSERT_TRUE(idle.WaitForBreaks(1));
    EXPECT_EQ(idle.Breaks(), std::vector<WaitEventType>{WaitEventType::RequestExit});
    ::close(ended[0]);
    ::close(fds[0]);
}

TEST(WaitLoop, TheEndOfTheParentProcessBreaksTheLoop) {
    Testing::TempDir dir;
    const std::string file = (dir / "waiter.txt").string();
    const auto middle = Platform::StartProcExec(Utils::Utf8ToWide(VDI_WAIT_LOOP_HELPER), {L"middle", Utils::Utf8ToWide(file)}, {});
    ASSERT_TRUE(middle.m_proc) << Utils::WideToUtf8(middle.m_error);
    // The middle process exits only after the waiter has begun waiting, so its end is the event
    // the waiter's loop must notice.
    ASSERT_TRUE(middle.m_proc->Wait(20000));
    std::string text;
    // The waiter is no child of this process, so its last line in the file is the sign that it has
    // finished. The file is read afresh each time; while it does not exist, the text is just
    // empty.
    const bool ended = Testing::Eventually([&] {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
        return text.find("waiter ends") != std::string::npos;
    });
    ASSERT_TRUE(ended) << text;
    // The callback is 'empty' because the waiter passes none; breakThread alone ends its thread,
    // and only then is the last line written.
    EXPECT_EQ(text,
              "Start waiting iCoreWaitLoop, breakThread 'true' callback 'empty', Items: Parent\n"
              "Break by 'Parent' event\n"
              "waiter ends\n");
}

}  // namespace
