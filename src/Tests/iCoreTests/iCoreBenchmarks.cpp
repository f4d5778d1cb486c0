#include "Tests/iCoreTests/iCoreBenchmarks.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/scoped_ptr.hpp>

#include "Platform/Sleep.h"
#include "Tests/iCoreTests/MsgBenchResult.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/ExeName.h"
#include "Utils/FileSystem.h"
#include "Utils/ManagedList.h"
#include "Utils/TimerBase.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThreadFn.h"

namespace {

// One end of a relay: each message makes the partner post the next one, so a pair keeps
// exactly one message in flight and every message costs a full post, wake-up and run.
class MsgBench : public iCore::MsgObject {
public:
    explicit MsgBench(iCore::MsgThread& thread) : MsgObject(thread, NotOwned) {}

    // On this object's thread.
    void SetPartner(MsgBench* pPartner) { m_partner.store(pPartner); }

    // From any thread; the message always goes to this object's own thread.
    void SendNext() {
        MsgBench* pPartner = m_partner.load();
        if (m_stopped.load() || pPartner == nullptr || pPartner->m_stopped.load()) return;
        if (!getMsgThread().IsRunning()) return;
        auto* pMsg = new iCore::MsgSimple<MsgBench*, void (MsgBench::*)()>(this, &MsgBench::OnMsg);
        // The owner may stop the thread between the check above and the put: the relay
        // then just ends.
        if (!TryPutMsgToThread(pMsg)) delete pMsg;
    }

    void OnStop() {
        getMsgThread().Stop();
        m_stopped.store(true);
    }

private:
    void OnMsg() {
        MsgBench* pPartner = m_partner.load();
        if (pPartner != nullptr) pPartner->SendNext();  // no partner: the relay ends here
    }

    // Both are read by the partner's thread in the two-thread run.
    std::atomic<MsgBench*> m_partner{nullptr};
    std::atomic<bool> m_stopped{false};
};

// Posts the stop message, then stops and joins the bench's thread.
void StopBench(MsgBench& bench) {
    bench.PutMsgToThread(new iCore::MsgSimple<MsgBench*, void (MsgBench::*)()>(&bench, &MsgBench::OnStop), false);
    bench.getMsgThread().Wait(10000, true);
}

// Sleeps in 100 ms steps, so that the measuring thread does not compete with the relay
// for the processor; returns the measured time, which the rate is computed from.
std::uint32_t WaitElapsed(std::uint32_t ms) {
    Utils::TimerTicks timer;
    timer.Start();
    while (timer.Elapsed() < ms) Platform::SleepMs(100);
    return timer.Elapsed();
}

// A relay pair on each of m_threads threads of its own.
struct Benchmark {
    class MsgSendingThread : public iCore::MsgThread {
    public:
        MsgSendingThread()
            : MsgThread("MsgSendingThread", Platform::Thread::Priority::BelowNormal, true, true),
              m_bench1(*this),
              m_bench2(*this) {}

        // A run that failed before its stop leaves the relay going: it must end before the
        // benches go, or one of them would post to the other while it is destroyed.
        ~MsgSendingThread() {
            if (IsRunning()) Wait(10000, true);
        }

        MsgBench m_bench1;
        MsgBench m_bench2;
        std::int32_t m_msgCount = 0;
    };

    std::string Run(iCoreTests::FirstFailure& failure);

    std::int32_t m_threads;
    std::int32_t m_durationMs;
    std::int32_t m_elapsedMs;
    std::int32_t m_msgCount;
};

std::string Benchmark::Run(iCoreTests::FirstFailure& failure) {
    Utils::ManagedList<MsgSendingThread> threads(true, false, static_cast<std::size_t>(m_threads));
    for (std::int32_t i = 0; i < m_threads; ++i) {
        auto* pThread = new MsgSendingThread();
        threads.Add(pThread);
        failure.Watch(*pThread);
        pThread->m_bench1.SetPartner(&pThread->m_bench2);
        pThread->m_bench2.SetPartner(&pThread->m_bench1);
        pThread->m_bench1.SendNext();
    }
    m_elapsedMs = static_cast<std::int32_t>(WaitElapsed(static_cast<std::uint32_t>(m_durationMs)));
    for (std::size_t i = 0; i < threads.Size(); ++i) {
        MsgSendingThread& thread = *threads[i];
        StopBench(thread.m_bench1);  // relay messages still queued are discarded
        thread.m_msgCount = thread.GetStats().msgProcessed;
        m_msgCount += thread.m_msgCount;
    }
    const std::string name =
        std::to_string(m_threads) + " threads benchmark (testing message sending in the framework of each thread) ";
    const std::string result = iCoreTests::FormatBenchResult(name, m_elapsedMs, m_msgCount);
    threads.Clear();
    return result;
}

// A thread holding one relay end, which is created and deleted on the thread itself.
class BenchThread : public iCore::MsgThread {
public:
    BenchThread(Platform::Thread::Priority priority, iCoreTests::FirstFailure& failure)
        : MsgThread("iCoreBenchmarkMulti", priority, false, false) {
        failure.Watch(*this);
        Run();
        iCore::MsgThreadFnBlocked(*this, [this] { m_bench.reset(new MsgBench(*this)); });
    }

    ~BenchThread() {
        // Only when a step failed: the bench still goes on its own thread, so the thread's
        // end-of-run leak check stays quiet.
        if (m_bench && IsRunning()) iCore::MsgThreadFnBlocked(*this, [this] { m_bench.reset(); });
    }

    boost::scoped_ptr<MsgBench> m_bench;
};

// The relay crosses between two threads on every message, so each one includes waking a
// sleeping thread.
std::string TwoThreadsBenchmark(int durationMs, iCoreTests::FirstFailure& failure) {
    BenchThread threadA(Platform::Thread::Priority::BelowNormal, failure);
    BenchThread threadB(Platform::Thread::Priority::Lowest, failure);
    iCore::MsgThreadFnBlocked(threadA, [&] { threadA.m_bench->SetPartner(threadB.m_bench.get()); });
    iCore::MsgThreadFnBlocked(threadB, [&] {
        threadB.m_bench->SetPartner(threadA.m_bench.get());
        threadB.m_bench->SendNext();
    });
    const auto elapsed = static_cast<int>(WaitElapsed(static_cast<std::uint32_t>(durationMs)));
    iCore::MsgThreadFnBlocked(threadA, [&] { threadA.m_bench->SetPartner(nullptr); });
    iCore::MsgThreadFnBlocked(threadB, [&] { threadB.m_bench->SetPartner(nullptr); });
    std::int32_t countB = 0;
    std::int32_t countA = 0;
    iCore::MsgThreadFnBlocked(threadB, [&] {
        threadB.m_bench.reset();
        countB = threadB.GetStats().msgProcessed;
    });
    iCore::MsgThreadFnBlocked(threadA, [&] {
        threadA.m_bench.reset();
        countA = threadA.GetStats().msgProcessed;
    });
    return iCoreTests::FormatBenchResult("2 threads benchmark (testing message sending between threads)", elapsed,
                                         countB + countA);
}

}  // namespace

namespace iCoreTests {

void BenchmarksTest() {
    RunScenario([](FirstFailure& failure) {
        const std::filesystem::path path = Utils::ExeName::GetFolder() / "MsgBenchmarks.txt";
        (void)Utils::RemoveFile(path);  // a missing file is no error
        Benchmark single{1, 750, 0, 0};
        AppendResultLine(path, single.Run(failure));
        AppendResultLine(path, TwoThreadsBenchmark(750, failure));
        Benchmark perThread{2, 750, 0, 0};
        AppendResultLine(path, perThread.Run(failure));
    });
}

}  // namespace iCoreTests
