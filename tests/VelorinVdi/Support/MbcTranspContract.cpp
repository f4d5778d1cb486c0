/*
 * Runs a transport that fails to connect, or has not connected yet, on a message thread of its own
 * and checks what its user gets to see. Run owns the log, the thread and the transport, and does
 * all its own work on the transport as blocking calls on that thread. Sink gathers the events in
 * an Observed guarded by a mutex, and the run functions return a copy of it for the two
 * parameterised tests. The calls go in a fixed order: make, wait if needed, read the state, send.
 */
#include "VelorinVdi/Support/MbcTranspContract.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace MbcContract {

namespace {

// The user of the transport, on the transport's thread; the test thread waits on it.
class Sink : public MediaBridgeControl::IMbcTranspEvents {
public:
    void OnStateChanged() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The pointer is set only once the factory has returned, so a null one here marks a change
        // that came too early.
        if (m_transp == nullptr) {
            ++m_observed.changesDuringFactory;
        } else {
            // The mutex is held during this call and is not recursive, so GetTranspInfo must not
            // lead back into OnStateChanged.
            m_observed.states.push_back(m_transp->GetTranspInfo().m_state.ToString());
        }
        m_cond.notify_all();
    }
    void OnRecvData(const Utils::ByteArray&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_observed.receivedChunks;
    }

    // Attaching null also clears madeTransport, so results have to be copied out before Run's
    // destructor detaches.
    void Attach(MediaBridgeControl::IMbcTransp* transp) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transp = transp;
        m_observed.madeTransport = transp != nullptr;
    }
    // The state, or any change inside the factory (which the checks report).
    bool WaitForState(const std::string& state, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before the first wait, so a state announced earlier is not
        // missed. Only the newest state counts, not one that was passed through.
        return m_cond.wait_for(lock, limit, [&] {
            return m_observed.changesDuringFactory > 0 ||
                   (!m_observed.states.empty() && m_observed.states.back() == state);
        });
    }
    Observed Get() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_observed;
    }
    void Set(const std::function<void(Observed&)>& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        fn(m_observed);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    MediaBridgeControl::IMbcTransp* m_transp = nullptr;
    Observed m_observed;
};

// A transport on a message thread of its own, under a captured log root.
class Run {
public:
    Run() {
        m_log.R().SetLevel(ObLogV2::LevelToMask(8), true);
        // Counting by tag as records are formatted lets Send compare the count before and after a
        // call.
        m_log.m_formatter->m_onFormat = [this](const ObLogV2::LogRecord& record) {
            if (record.m_tag == "Warning") ++m_warnings;
        };
    }
    ~Run() {
        // The transport has to go on the thread it lives on, so it is reset here while the runner
        // still exists, not left to the member destructors on the test thread.
        On([this] {
            m_transp.reset();
            m_sink.Attach(nullptr);
        });
    }

    void Make(const Factory& factory) {
        On([this, &factory] {
            // Making and attaching share one task: a change the factory posts to this thread can
            // run only after the sink has its pointer.
            m_transp = factory(m_log.R(), m_sink);
            m_sink.Attach(m_transp.get());
        });
    }
    // SendData, with the Warning records it wrote.
    void Send() {
        On([this] {
            if (!m_transp) return;
            // Failing to set up the link may already have logged warnings, so only the difference
            // counts: 2 before and 3 after give 1.
            const int before = m_warnings.load();
            bool threw = false;
            try {
                m_transp->SendData(Utils::ByteArray(std::string("contract")));
            } catch (...) {
                // The exception is kept as a result, so the test can report it instead of it
                // leaving the task.
                threw = true;
            }
            const int written = m_warnings.load() - before;
            m_sink.Set([&](Observed& o) {
                o.warningsBySend = written;
                o.sendThrew = threw;
            });
        });
    }
    void ReadStateAfterChanges() {
        On([this] {
            if (!m_transp) return;
            const std::string state = m_transp->GetTranspInfo().m_state.ToString();
            m_sink.Set([&](Observed& o) { o.stateAfterChanges = state; });
        });
    }

    Sink& GetSink() { return m_sink; }

private:
    void On(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }

    LogTesting::CapturedRoot m_log;
    std::atomic<int> m_warnings{0};
    Sink m_sink;
    iCore::MsgThread* m_thread = nullptr;
    // Declared after m_thread, whose nullptr initialiser would otherwise overwrite the pointer
    // stored by the start function. It is also destroyed before the sink and the log that work on
    // the thread uses.
    iCore::ThreadRunnerFunc m_runner{iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "MbcContract"),
                                     [this](iCore::MsgThread& thread) { m_thread = &thread; }};
    std::unique_ptr<MediaBridgeControl::IMbcTransp> m_transp;
};

}  // namespace

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Observed RunFailing(const Factory& failing, std::chrono::milliseconds waitLimit) {
    Run run;
    run.Make(failing);
    // A timeout is not reported here; it shows up in the checks as a missing or different state.
    if (run.GetSink().Get().madeTransport) run.GetSink().WaitForState("FatalError", waitLimit);
    run.ReadStateAfterChanges();
    run.Send();
    return run.GetSink().Get();
}

Observed RunNotConnected(const Factory& notConnected) {
    Run run;
    run.Make(notConnected);
    run.ReadStateAfterChanges();
    run.Send();
    return run.GetSink().Get();
}

TEST_P(MbcTranspContract, AFailedLinkIsATransportInFatalErrorAnnouncedAfterTheFactory) {
    const Observed o = RunFailing(GetParam().failing);
    ASSERT_TRUE(o.madeTransport) << "the factory returned no transport";
    EXPECT_EQ(o.changesDuringFactory, 0) << "OnStateChanged ran inside the factory";
    ASSERT_FALSE(o.states.empty()) << "no OnStateChanged";
    EXPECT_EQ(o.states.back(), "FatalError");
    EXPECT_EQ(o.stateAfterChanges, "FatalError");
}

TEST_P(MbcTranspContract, SendDataOutsideConnectedDropsWithAWarning) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "in FatalError" : "not connected yet");
        const Observed o = failing ? RunFailing(GetParam().failing) : RunNotConnected(GetParam().notConnected);
        ASSERT_TRUE(o.madeTransport) << "the factory returned no transport";
        // Had the link come up by now, the send checks below would say nothing about dropping.
        ASSERT_NE(o.stateAfterChanges, "Connected");
        EXPECT_FALSE(o.sendThrew);
        EXPECT_EQ(o.warningsBySend, 1);
        EXPECT_EQ(o.receivedChunks, 0);
    }
}

}  // namespace MbcContract
