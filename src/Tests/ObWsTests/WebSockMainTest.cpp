/*
 * Runs a WebSocket server and its clients on one message thread and lets both ends of each
 * connection send and check a series of reproducible packets. Exec() owns the shared state and
 * waits for the thread; the run object creates the clients once the server listens, and adds a
 * server-side end per accepted connection. Each end reports completion or failure to the run
 * object, which stops the thread by a posted message. Endless mode ends by key or timeout instead.
 * The verdict is settled in Finish(), after the thread has ended.
 */
#include "Tests/ObWsTests/WebSockMainTest.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WebSockStats.h"
#include "ObWebSock/WebSocket.h"
#include "ObWebSock/WebSocketSrv.h"
#include "Platform/BuildSlowdown.h"
#include "Platform/Console.h"
#include "Tests/ObWsTests/WsTestPacket.h"
#include "Utils/FmtCout.h"
#include "Utils/Random.h"
#include "Utils/StringUtils.h"
#include "Utils/TimeFormat.h"
#include "iCore/ThreadRunnerFunc.h"

namespace ObWsTests {

namespace {

using namespace ObWebSock;

// The two sets below initialise these fields by position, so a new or moved field changes the
// meaning of their numbers.
struct MainTestParams {
    int m_minDelayMs;
    int m_maxDelayMs;
    int m_minPacketSize;
    int m_maxPacketSize;
    int m_clientCount;
    int m_packetsPerConnection;
    int m_minBurst;
    int m_maxBurst;
    int m_timeoutFactor;
    int m_explicitTimeoutMs;
    bool m_useExplicitTimeout;

    // The normal set gives 4 x 16 x 300 = 19200 ms, the huge one 16 x 16 x 900 = 230400 ms, each
    // times c_buildSlowdown. One-packet bursts with the longest pauses take 16 x 300 = 4800 ms, so
    // the factor leaves room for the transfer.
    int TimeLimitMs() const {
        if (m_useExplicitTimeout) return m_explicitTimeoutMs;
        return m_timeoutFactor * m_packetsPerConnection * m_maxDelayMs * Platform::c_buildSlowdown;
    }
};

// 32 clients and their 32 server ends send 16 packets each, 1024 in all; the huge set makes 256,
// of between 256 KiB and 8 MiB.
constexpr MainTestParams c_normalParams{100, 300, 1, 92160, 32, 16, 1, 3, 4, 0, false};
constexpr MainTestParams c_hugeParams{300, 900, 262144, 8388608, 8, 16, 1, 3, 16, 0, false};

constexpr int c_gracefulStopBudgetMs = 20000;
constexpr int c_gracefulStopStepMs = 200;

// Lives in Exec() and is written on the run's thread; Exec() reads it after joining that thread,
// so the fields need no locking.
struct MainTestState {
    bool m_endless = false;
    int m_timeoutSec = 0;
    bool m_passed = false;
    std::wstring m_failureText;
    std::uint64_t m_packetsSent = 0;
    std::uint64_t m_packetsReceived = 0;
    bool m_stopRequested = false;
    std::chrono::steady_clock::time_point m_startTime = std::chrono::steady_clock::now();

    // Equal counts pass unless a failure text was left, which lets an endless run pass without
    // completion reports. Otherwise the counts go in front of the text: 1024 sent and 1020
    // received after a timeout give "Pack send '1024' != '1020' resv, Test failed with timeout."
    void Finish() {
        if (m_packetsSent == m_packetsReceived) {
            m_passed = m_failureText.empty();
            return;
        }
        m_passed = false;
        m_failureText = fmt::format(L"Pack send '{}' != '{}' resv{}", m_packetsSent, m_packetsReceived,
                                    m_failureText.empty() ? std::wstring() : L", " + m_failureText);
    }

    std::wstring ResultText() const {
        std::wstring text = m_passed ? L"passed" : fmt::format(L"failed: {}", m_failureText);
        text += fmt::format(L"; packets send {}, recv {}", m_packetsSent, m_packetsReceived);
        text += fmt::format(L"\noverall test time: {}ms", Utils::ElapsedMs(m_startTime));
        text += L"\n" + Utils::AnsiToWide(WebSockStats().ToString(true));
        return text;
    }
};

struct TranspParams {
    MainTestState* m_state;
    const MainTestParams* m_params;
};

using CompletedFn = std::function<void(const WsTestResult&)>;

// One end of one connection: sends the packet series in bursts and checks its peer's.
class WsTestTransp : public iCore::MsgObject, public IWebSockEvents {
public:
    WsTestTransp(const TranspParams& tp, WebSockHandle& handle, const CompletedFn& completedFn)
        : iCore::MsgObject(NotOwned), m_isServerSide(true), m_completedFn(completedFn), m_tp(tp),
          m_socket(*this, handle) {
        ESS_ASSERT(completedFn);
    }

    WsTestTransp(const TranspParams& tp, const WebSockOptions& options, const CompletedFn& completedFn)
        : iCore::MsgObject(NotOwned), m_isServerSide(false), m_completedFn(completedFn), m_tp(tp),
          m_socket(*this, options) {
        ESS_ASSERT(completedFn);
    }

    bool IsServerSide() const { return m_isServerSide; }

private:
    const MainTestParams& Params() const { return *m_tp.m_params; }
    MainTestState& State() const { return *m_tp.m_state; }

    void Report(bool passed, const std::wstring& text) { m_completedFn(WsTestResult{passed, text}); }

    void WsOnConnected(WebSocket& socket) override {
        if (m_connected) return Report(false, L"Socket is already connected.");
        if (&socket != &m_socket) return Report(false, L"Socket owner address mismatch in WsOnConnected().");
        m_connected = true;
        ScheduleNextBurst();
    }

    void ScheduleNextBurst() {
        // After a stop request no further burst is planned, which lets the received count catch up
        // with the sent one.
        if (State().m_stopRequested) return;
        if (m_sentCount >= static_cast<std::uint32_t>(Params().m_packetsPerConnection) && !State().m_endless) return;
        // The normal set draws 0 to 200 and adds 100, a pause of 100 to 300 ms.
        const int pause = Params().m_minDelayMs +
                          static_cast<int>(m_random.Next(Params().m_maxDelayMs - Params().m_minDelayMs + 1));
        const bool endless = State().m_endless;
        if (pause > 0) {
            RunDelayed([this, endless] { SendBurst(endless); }, pause, false);
        } else {
            PostLambda([this, endless] { SendBurst(endless); });
        }
    }

    void SendBurst(bool endless) {
        std::uint32_t n = Params().m_minBurst + m_random.Next(Params().m_maxBurst - Params().m_minBurst + 1);
        // With 15 of 16 sent, a drawn 3 becomes 1. The subtraction cannot wrap, since a burst
        // outside endless mode is planned only while m_sentCount is below the quota.
        if (!endless) n = std::min(n, static_cast<std::uint32_t>(Params().m_packetsPerConnection) - m_sentCount);
        for (std::uint32_t i = 0; i < n; ++i) {
            const WsData packet = MakeTestPacket(m_sentCount, Params().m_minPacketSize, Params().m_maxPacketSize);
            // Counted before Send(), so the received total cannot run ahead of the sent one.
            ++State().m_packetsSent;
            m_socket.Send(packet);
            ++m_sentCount;
        }
        // The peer's last packet may have arrived before our own last was sent, so completion is
        // tested after sending as well as after receiving.
        CheckCompleted();
        ScheduleNextBurst();
    }

    void WsOnData(WebSocket& socket, const WsData& data) override {
        if (&socket != &m_socket) return Report(false, L"Socket owner address mismatch in WsOnData().");
        if (m_recvCount >= static_cast<std::uint32_t>(Params().m_packetsPerConnection) && !State().m_endless) {
            return Report(false, L"More packages came to WsOnData() than expected.");
        }
        // The expected packet is rebuilt from its index and the size range, so no copy of the sent
        // data is needed, and a lost or swapped packet shows at once.
        if (!(data == MakeTestPacket(m_recvCount, Params().m_minPacketSize, Params().m_maxPacketSize))) {
            return Report(false, fmt::format(L"Wrong socket data came for data index: {} \n", m_recvCount));
        }
        ++m_recvCount;
        ++State().m_packetsReceived;
        CheckCompleted();
    }

    // m_completed keeps the success report to one per end; the run object counts these reports
    // against the number of ends.
    void CheckCompleted() {
        if (m_completed || State().m_endless) return;
        const auto quota = static_cast<std::uint32_t>(Params().m_packetsPerConnection);
        if (m_sentCount < quota || m_recvCount < quota) return;
        m_completed = true;
        Report(true, L"");
    }

    void WsOnError(WebSocket& socket, const WsError& error) override {
        const std::wstring mismatch = &socket != &m_socket ? L"Socket owner address mismatch in WsOnError().\n" : L"";
        Report(false, mismatch + error.ToString());
    }

    bool m_connected = false;
    bool m_completed = false;
    bool m_isServerSide;
    // The same seed in every end: all draw from one sequence of pauses and burst sizes, and each
    // run repeats it.
    Utils::Random m_random{1};
    CompletedFn m_completedFn;
    TranspParams m_tp;
    std::uint32_t m_sentCount = 0;
    std::uint32_t m_recvCount = 0;
    WebSocket m_socket;  // last: destroyed first
};

// The run: a server on the loopback address and its clients, on the run's thread.
class WebSockMainTest : public IWebSockSrvEvents, public iCore::MsgObject {
public:
    WebSockMainTest(MainTestState& state, const MainTestParams& params)
        : iCore::MsgObject(ThreadOwned),
          m_log(ObLog::Root(), "WebSockMainTest", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
          m_state(&state),
          m_params(params) {
        WebSockSrvOptions options;
        // Port 0 lets the system choose; WsOnStartListen() brings the real port, and the clients
        // are not created before that.
        options.m_listenAddr = ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0);
        options.m_serverName = "WebSocketSrv";
        m_server = std::make_unique<WebSocketSrv>(*this, options);
        m_state->m_passed = false;
        if (m_state->m_endless) {
            RunDelayed([this] { PollConsole(); }, 500, true);
            if (m_state->m_timeoutSec != 0) {
                const int ms = static_cast<int>(static_cast<std::uint32_t>(m_state->m_timeoutSec) * 1000u);
                if (ms > 0) {
                    RunDelayed([this] { RequestStop(c_gracefulStopBudgetMs); }, ms, false);
                } else {
                    PostLambda([this] { RequestStop(c_gracefulStopBudgetMs); });
                }
            }
        } else {
            const int ms = m_params.TimeLimitMs();
            if (ms > 0) {
                RunDelayed([this] { OnTimeout(); }, ms, false);
            } else {
                PostLambda([this] { OnTimeout(); });
            }
        }
    }

    ~WebSockMainTest() override {
        // The transports and then the server are destroyed before the statistics are taken, so a
        // socket still counted has outlived its owner; the text added for it makes Finish() fail
        // the run even if every packet arrived.
        m_transports.clear();
        m_server.reset();
        const WebSockStats stats;
        if (!stats.m_valid || stats.m_sockets != 0) {
            m_state->m_passed = false;
            m_state->m_failureText += Utils::AnsiToWide(fmt::format("\n{} \n", stats.ToString(false)));
        }
        m_log.Add(ObLogV2::TagInfo(), "{}", stats.ToString(true));
    }

private:
    void WsOnStartListen(WebSocketSrv&, const ObNet::HostAddr& addr) override {
        m_log.Add(ObLogV2::TagInfo(), "Start listening");
        WebSockOptions options(addr.port);
        m_transports.reserve(2 * static_cast<std::size_t>(m_params.m_clientCount));
        for (int i = 0; i < m_params.m_clientCount; ++i) {
            m_transports.push_back(std::make_unique<WsTestTransp>(Tp(), options, CompletedFnOf()));
        }
    }

    void WsOnNewConnection(WebSocketSrv&, WebSockHandle& handle) override {
        m_log.Add(ObLogV2::TagInfo(), "New connection");
        int serverSide = 0;
        // Server-side ends are limited to the number of clients, because completion is measured
        // against all entries of the list.
        for (const auto& t : m_transports) serverSide += t->IsServerSide() ? 1 : 0;
        if (serverSide >= m_params.m_clientCount) {
            m_state->m_failureText = L"Too many server connections.";
            return StopThread();
        }
        m_transports.push_back(std::make_unique<WsTestTransp>(Tp(), handle, CompletedFnOf()));
    }

    void WsOnServerError(WebSocketSrv&, const WsError& error) override {
        m_log.Add(ObLogV2::TagInfo(), L"Error: {}", error.ToString());
        m_state->m_failureText = error.ToString();
        StopThread();
    }

    void OnTranspCompleted(const WsTestResult& result) {
        if (!result.m_passed) {
            m_state->m_failureText = result.m_text;
            return StopThread();
        }
        if (m_completedCount >= m_transports.size()) {
            m_state->m_failureText = L"Completed more sockets than exist.";
            return StopThread();
        }
        // Every client is listed from the start of listening and completes only with packets from
        // its server end, so the count reaches the size when all ends are through, 64 in the
        // normal set.
        if (++m_completedCount == m_transports.size()) {
            m_state->m_passed = true;
            StopThread();
        }
    }

    void OnTimeout() {
        m_state->m_failureText = L"Test failed with timeout.";
        StopThread();
    }

    void PollConsole() {
        if (Platform::GetKeyNoWait() > 0) {
            Utils::FmtCout::Instance().Write(std::string("exit, wait..."));
            RequestStop(c_gracefulStopBudgetMs);
        }
    }

    // Called with 20000, then 19800 and so on down to 200, with a check 200 ms after each call.
    // Equal counts stop the run early; at 200 nothing is left of the budget and it stops anyway,
    // after about 20 s, and Finish() fails it if the counts still differ.
    void RequestStop(int budgetMs) {
        m_state->m_stopRequested = true;
        RunDelayed(
            [this, budgetMs] {
                if (m_state->m_packetsSent != m_state->m_packetsReceived && budgetMs - c_gracefulStopStepMs > 0) {
                    return RequestStop(budgetMs - c_gracefulStopStepMs);
                }
                m_state->m_endless = false;
                StopThread();
            },
            c_gracefulStopStepMs, false);
    }

    // Posted because callers may be inside a transport's or the server's callback, and the end of
    // the thread destroys both.
    void StopThread() {
        PostLambda([this] { getMsgThread().Stop(); });
    }

    TranspParams Tp() { return TranspParams{m_state, &m_params}; }
    CompletedFn CompletedFnOf() {
        return [this](const WsTestResult& result) { OnTranspCompleted(result); };
    }

    ObLogV2::Log m_log;
    MainTestState* m_state;
    std::size_t m_completedCount = 0;
    MainTestParams m_params;
    std::unique_ptr<WebSocketSrv> m_server;
    std::vector<std::unique_ptr<WsTestTransp>> m_transports;
};

}  // namespace

WsTestResult Exec(const MainTestOptions& options) {
    MainTestState state;
    state.m_endless = options.m_endless;
    state.m_timeoutSec = options.m_timeoutSec;
    const MainTestParams& params = options.m_alternative ? c_hugeParams : c_normalParams;
    {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WebSocketThread");
        // state and params are captured by reference, which holds because JoinThread() returns
        // after the thread has ended.
        iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) { new WebSockMainTest(state, params); });
        static_cast<void>(runner.JoinThread());  // no run time-out: true once the thread has ended
    }
    // Settled after the join, because the run object's destructor may still add a failure text.
    state.Finish();
    return WsTestResult{state.m_passed, L"Websocket client/server test: " + state.ResultText() + L"\n"};
}

}  // namespace ObWsTests
