// The "/ObNet/" self-check group ("UdpTest", "TcpTest") and the run mode "ObNetTest" that
// runs the same two checks: many data loops at once on one message thread, each pushing
// its own stream through the sockets, within a time limit.

#include <atomic>
#include <cstdint>


#include "ESS/Raise.h"
#include "ObNet/NetThread.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"
#include "Tests/ObNetTests/DataLoopTest.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "Utils/ManagedList.h"
#include "iCore/ThreadRunner.h"

namespace {

using ObNetTests::DataLoopTest;
using ObNetTests::TestParams;

constexpr std::int32_t c_groupOrder = -94;
constexpr int c_pollMs = 50;

// All loops of one run, on the runner's thread; completes the run when every loop has
// received its whole stream.
class IpSocketTest : public iCore::MsgObject {
public:
    IpSocketTest(iCore::IThreadRunner& runner, TestParams& params)
        : iCore::MsgObject(runner.GetThread(), NotOwned), m_completionFlag(&runner.DoneFlag()) {
        params.m_completionFlag = m_completionFlag;
        for (int i = 0; i < params.m_loopCount; ++i)
            m_loops.Add(new DataLoopTest(runner.GetThread(), [this] { OnLoopDone(); }, params));
    }

private:
    void OnLoopDone() {
        ++m_doneCount;
        // Called from inside a loop's delivery: the loops are deleted by a later message.
        if (m_doneCount == static_cast<int>(m_loops.Size())) PostLambda([this] { Finish(); });
    }

    void Finish() {
        m_completionFlag->exchange(1);
        m_loops.Resize(0);
    }

    std::atomic<std::int32_t>* m_completionFlag;
    Utils::ManagedList<DataLoopTest> m_loops{true, false};
    int m_doneCount = 0;
};

void RunLoops(const char* threadName, int runTimeoutMs, TestParams& params) {
    iCore::ThreadRunner runner(runTimeoutMs);
    const bool timeoutOk = runner.Run<IpSocketTest>(threadName, params, &params, c_pollMs);
    // The next check starts with a new network thread, unless someone else (a UDP log
    // direction, say) still uses this one.
    static_cast<void>(ObNet::NetThread::TryDestroy(true));
    TUT_ASSERT(timeoutOk);
    if (params.m_exception) ESS::Raise(ESS::TutException(*params.m_exception));
}

void UdpTest() {
    TestParams params;
    params.m_loopCount = 100;
    params.m_seed = 0;
    params.m_maxBlockSize = 6144;
    params.m_totalSize = 51200;
    params.m_sendPeriodMs = 50;
    params.m_testType = 1;
    RunLoops("TestUdp", 15000, params);
}

void TcpTest() {
    TestParams params;
    params.m_loopCount = 10;
    params.m_seed = 0;
    params.m_maxBlockSize = 1024000;
    params.m_totalSize = 5120000;
    params.m_sendPeriodMs = 50;
    params.m_testType = 0;
    RunLoops("TestTcp", 40000, params);
}

void RegisterNetTests() {
    TestFw2::Test::Register({nullptr, "/ObNet/", "UdpTest", UdpTest, c_groupOrder});
    TestFw2::Test::Register({nullptr, "/ObNet/", "TcpTest", TcpTest, c_groupOrder});
}

// A failed check throws out of here: the exit code is then the run-mode registry's.
int EntryNetTest(const Utils::ArgStringList& /*args*/) {
    Utils::FmtCout::Instance().Add("EntryNetTest");
    UdpTest();
    Utils::FmtCout::Instance().Add("UdpTest: OK");
    TcpTest();
    Utils::FmtCout::Instance().Add("TcpTest: OK");
    return 0;
}

const Utils::DelayInit::Functor g_groupRegistration(RegisterNetTests, "NetTests registration", 0);
const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("ObNetTest", EntryNetTest, true);

}  // namespace
