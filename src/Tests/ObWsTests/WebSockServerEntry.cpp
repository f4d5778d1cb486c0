// The run mode "WebSocketServer": an echo server that sends every message back unchanged on
// the connection it came from.
//     velorin-vdi /entry WebSocketServer [port [host [true [seconds]]]]
// It listens on 127.0.0.1:1234 unless told otherwise and runs until a key is pressed (only
// when standard input is a terminal), SIGINT or SIGTERM arrives, the server fails, or the
// given number of seconds has passed. Exit code 0 after a clean stop, 1 after a server
// error, 2 for bad parameters.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ESS/Exceptions.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WebSocket.h"
#include "ObWebSock/WebSocketSrv.h"
#include "Platform/Console.h"
#include "Platform/Sleep.h"
#include "Tests/ObWsTests/WebSockServerEntry.h"
#include "Tests/ObWsTests/WsRunModeArgs.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "Utils/LexicalCastV2.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace ObWebSock;

constexpr std::size_t c_maxConnections = 64;
constexpr std::size_t c_maxMessageBytes = 16 * 1024 * 1024;  // the sample client sends 8 MiB
constexpr std::size_t c_logChars = 64;
constexpr int c_pollMs = 50;

std::atomic<bool> g_stopSignal{false};

extern "C" void OnStopSignal(int) { g_stopSignal = true; }

// SIGINT and SIGTERM ask for a clean stop while it exists.
class StopSignals {
public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        ::sigemptyset(&action.sa_mask);
        g_stopSignal = false;
        ::sigaction(SIGINT, &action, &m_oldInt);
        ::sigaction(SIGTERM, &action, &m_oldTerm);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

struct RunState {
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_failed{false};
};

class WebSocketSrvOwner : public IWebSockSrvEvents, public IWebSockEvents, public iCore::MsgObject {
public:
    WebSocketSrvOwner(const ObWsTests::PeerArgs& args, RunState& state, const ObWsTests::EchoConnectionFn& onConnection)
        : iCore::MsgObject(ThreadOwned),
          m_state(state),
          m_onConnection(onConnection),
          m_log(ObLog::Root(), "WebSocketSrvOwner", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid) {
        WebSockSrvOptions options;
        options.m_listenAddr = args.m_addr;
        options.m_serverName = "Corvale WebSocketSrv";
        options.m_readMessageMax = c_maxMessageBytes;
        if (args.m_tls) options.m_sslCfg = SockSrvSslConfig::Create();  // refused by the server: reported below
        m_srv = std::make_unique<WebSocketSrv>(*this, options);
    }

    ~WebSocketSrvOwner() override {
        m_sockets.clear();
        m_srv.reset();
        m_state.m_ended = true;
    }

private:
    void WsOnStartListen(WebSocketSrv&, const ObNet::HostAddr& addr) override {
        m_log.Add(ObLogV2::TagInfo(), "Start listerning: {}", ObWsTests::AddrText(addr));
        Utils::FmtCout::Instance().Write("listening on " + addr.ToString());
    }

    void WsOnNewConnection(WebSocketSrv&, WebSockHandle& handle) override {
        m_log.Add(ObLogV2::TagInfo(), "New connection");
        if (m_sockets.size() >= c_maxConnections) {
            // Left unclaimed: the server closes it when its waiting time is up.
            m_log.Add(ObLogV2::TagWarning(), "{} connections are open: a new one is not taken", m_sockets.size());
            return;
        }
        m_sockets.push_back(std::make_unique<WebSocket>(*this, handle));
    }

    void WsOnServerError(WebSocketSrv&, const WsError& error) override {
        m_log.Add(ObLogV2::TagInfo(), L"Server error: {}", error.ToString());
        Utils::FmtCout::Instance().Write(L"Server error: " + error.ToString());
        m_state.m_failed = true;
        PostLambda([this] { getMsgThread().Stop(); });
    }

    void WsOnConnected(WebSocket& socket) override {
        const SockAddrInfo info = *socket.GetAddrInfo();
        m_log.Add(ObLogV2::TagInfo(), "Socket connected ({})",
                  fmt::format("local: {}; remote: {}", info.m_local.ToString(), info.m_remote.ToString()));
        if (m_onConnection) m_onConnection(info.m_local, info.m_remote);
    }

    void WsOnData(WebSocket& socket, const WsData& data) override {
        if (data.IsText()) {
            m_log.Add(ObLogV2::TagInfo(), L"Text msg received: {}", data.GetTextMessage().substr(0, c_logChars));
        } else {
            const Utils::ByteArray& bytes = data.GetBinaryData();
            m_log.Add(ObLogV2::TagInfo(), "Binary msg received: [{}] {{ {} }}", bytes.Size(), bytes.ToString(c_logChars));
        }
        m_log.Add(ObLogV2::TagInfo(), "Echo the message");
        socket.Send(data);
    }

    void WsOnError(WebSocket& socket, const WsError& error) override {
        WebSocket* pSocket = &socket;
        PostLambda([this, pSocket] {
            auto it = std::find_if(m_sockets.begin(), m_sockets.end(), [pSocket](const auto& p) { return p.get() == pSocket; });
            if (it != m_sockets.end()) m_sockets.erase(it);
        });
        if (error.m_type == WsErrorType(WsErrorType::ClosedError)) {
            // Run modes run only with the debug marker: the text is always shown.
            m_log.Add(ObLogV2::TagInfo(), L"Socket is closed{}", L": " + error.ToString());
        } else {
            m_log.Add(ObLogV2::TagError(), L"Error: {}", error.ToString());
        }
    }

    RunState& m_state;
    ObWsTests::EchoConnectionFn m_onConnection;
    ObLogV2::Log m_log;
    std::unique_ptr<WebSocketSrv> m_srv;
    std::vector<std::unique_ptr<WebSocket>> m_sockets;
};

int RunWebSocketServerEntry(const Utils::ArgStringList& args) { return ObWsTests::RunWebSocketEchoServer(args, {}); }

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("WebSocketServer", RunWebSocketServerEntry, true);

}  // namespace

int ObWsTests::RunWebSocketEchoServer(const Utils::ArgStringList& args, const EchoConnectionFn& onConnection) {
    const std::optional<ObWsTests::PeerArgs> params = ObWsTests::ParsePeerArgs(args, ObNet::HostAddr::LoopbackV4);
    if (!params) return 2;
    const std::string secondsText = ObWsTests::GetArg(args, 3);
    const auto seconds = secondsText.empty() ? std::optional<std::uint32_t>(0)
                                             : LexicalCastOpt<std::uint32_t>(secondsText);
    if (!seconds || *seconds > 86400) {
        Utils::FmtCout::Instance().Write("error: bad run time '" + secondsText + "' (seconds, 0..86400)");
        return 2;
    }
    const bool keys = ::isatty(STDIN_FILENO) == 1;
    Utils::FmtCout::Instance().Write(std::string(keys ? "Echo server is started, press any key to exit..."
                                                      : "Echo server is started, SIGINT or SIGTERM stops it..."));
    const StopSignals signals;
    RunState state;
    {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WebSocketThread");
        iCore::MsgThread* pThread = nullptr;
        iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread& thread) {
            ObLog::Root().Add(ObLogV2::TagInfo(), "Launching WebSocketThread");
            pThread = &thread;
            new WebSocketSrvOwner(*params, state, onConnection);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
        // The console, the signals and the server's own end are watched here, between
        // short waits: none of them can wake this thread directly.
        while (!state.m_ended && !g_stopSignal && !(keys && Platform::GetKeyNoWait() > 0) &&
               (*seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
            Platform::SleepMs(c_pollMs);
        }
        try {
            iCore::MsgThreadFn(*pThread, [pThread] { pThread->Stop(); });
        } catch (const ESS::Exception&) {
            // The thread ended by itself meanwhile (after a server error): nothing to stop.
        }
        static_cast<void>(runner.JoinThread());  // no run time-out: true once the thread has ended
        ObLog::Root().Add(ObLogV2::TagInfo(), "Finished WebSocketThread");
    }
    Utils::FmtCout::Instance().Write(std::string("done"));
    return state.m_failed ? 1 : 0;
}
