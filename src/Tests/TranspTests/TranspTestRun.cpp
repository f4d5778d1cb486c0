/*
 * Hosts the peers on a message thread and blocks the caller until that thread stops, either by a
 * key press or by a failing peer. The result comes from the flag that the peers share through
 * RunState.
 */
#include "Tests/TranspTests/TranspTestRun.h"

#include "Platform/Console.h"
#include "iCore/MsgObject.h"
#include "iCore/ThreadRunnerFunc.h"

namespace TranspTests {

namespace {

constexpr int c_keyPollMs = 500;

// Ends the run at a key press.
class KeyPoller : public iCore::MsgObjectThreadOwned {
public:
    KeyPoller() {
        PostLambda([this] { RunDelayed([this] { Poll(); }, c_keyPollMs, true); });
    }

private:
    void Poll() {
        // Zero or a negative result counts as no key, and polling goes on.
        if (Platform::GetKeyNoWait() > 0) getMsgThread().Stop();
    }
};

}  // namespace

int RunPeersUntilKey(const std::function<void(iCore::MsgThread&, RunState&)>& makePeers) {
    // Declared outside the runner's scope: the peers hold a reference to it, and it is read after
    // they are gone.
    RunState state;
    {
        const iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "TrTest");
        iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread& thread) {
            makePeers(thread, state);
            // No delete is needed, as the thread owns the object.
            new KeyPoller();
        });
    }
    return state.m_failed ? 1 : 0;
}

}  // namespace TranspTests
