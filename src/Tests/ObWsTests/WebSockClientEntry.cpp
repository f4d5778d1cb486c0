// The run mode "WebSocketClient": sends eight messages of different kinds and sizes (up to
// 8 MiB) to an echo server and expects each back unchanged and in order.
//     velorin-vdi /entry WebSocketClient [port [host [true]]]
// Exit code 0 when every echo came back, 1 otherwise (2 for bad parameters).

#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WebSockStats.h"
#include "ObWebSock/WebSocket.h"
#include "Tests/ObWsTests/WsRunModeArgs.h"
#include "Tests/ObWsTests/WsTestPacket.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "Utils/Random.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace ObWebSock;

// A run that gets no answer ends as failed after this long (the largest echo of 8 MiB
// takes well under a second on loopback).
constexpr int c_runLimitMs = 60000;

// Set on the socket thread and read by the entry function after that thread has ended; it lives
// outside WebSocketOwner because the object is gone by then.
std::atomic<bool> g_testPassed{false};

struct MessageSpec {
    bool m_text;
    std::uint64_t m_length;
};

// Sent and checked in this order, text and binary mixed; the largest, 8388608, is 8 MiB (8 x 1024
// x 1024).
constexpr MessageSpec c_messages[] = {
    {true, 32}, {false, 8388608}, {true, 1024}, {true, 32768}, {false, 256}, {false, 1024}, {false, 131072}, {true, 4194304},
};

// ThreadOwned hands the object's lifetime to its message thread, which is why it is created with a
// bare new and its pointer is not kept.
class WebSocketOwner : public IWebSockEvents, public iCore::MsgObject {
public:
    explicit WebSocketOwner(const ObWsTests::PeerArgs& args)
        : iCore::MsgObject(ThreadOwned),
          m_log(ObLog::Root(), "WebSocketOwner", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
          m_url(args.m_tls ? ObNet::HostAddr("wss://" + args.m_addr.address.host, args.m_addr.port) : args.m_addr) {
        m_log.Add(ObLogV2::TagInfo(), "Url: {}:{}", m_url.address.host, m_url.port);
        WebSockOptions options(m_url.port);
        options.m_serverAddr = m_url;
        m_socket = std::make_unique<WebSocket>(*this, options);
        // JoinThread() waits without a limit, so this delayed failure is what ends a run whose
        // server stays silent.
        RunDelayed([this] { Fail(L"no complete answer within the run's time limit"); }, c_runLimitMs, false);
    }

    ~WebSocketOwner() override {
        // The socket goes first, so that the statistics are read after its destruction.
        m_socket.reset();
        m_log.Add(ObLogV2::TagInfo(), "WorkStats {}", WebSockStats().ToString(false));
    }

private:
    void WsOnConnected(WebSocket& socket) override {
        const SockAddrInfo info = *socket.GetAddrInfo();
        m_log.Add(ObLogV2::TagInfo(), "Socket connected ({})",
                  fmt::format("local: {}; remote: {}", info.m_local.ToString(), info.m_remote.ToString()));
        m_log.Add(ObLogV2::TagInfo(), "Sending text data to server...");
        Utils::Random random(1);
        for (const MessageSpec& spec : c_messages) {
            m_sendData.push_back(spec.m_text ? ObWsTests::MakeTextData(random, spec.m_length)
                                             : ObWsTests::MakeBinaryData(random, spec.m_length));
        }
        // Sending starts once the whole list is built: WsOnData() compares with its elements and
        // takes its size, eight, as the end mark.
        for (const WsData& data : m_sendData) socket.Send(data);
    }

    // Echoes are matched by arrival order alone, so a lost or swapped one shows as a difference at
    // its position.
    void WsOnData(WebSocket&, const WsData& data) override {
        if (m_recvIndex >= m_sendData.size()) return Fail(L"an echo after the last message");
        if (!(data == m_sendData[m_recvIndex])) return Fail(fmt::format(L"echo {} differs from the message sent", m_recvIndex));
        if (++m_recvIndex == m_sendData.size()) {
            g_testPassed = true;
            StopThread();
        }
    }

    void WsOnError(WebSocket&, const WsError& error) override { Fail(error.ToString()); }

    // g_testPassed is not touched here: it stays false unless the last echo has already matched.
    void Fail(const std::wstring& text) {
        m_log.Add(ObLogV2::TagError(), L"Error: {}", text);
        Utils::FmtCout::Instance().Write(L"Error: " + text);
        StopThread();
    }

    // Stopping goes through a message, so the current socket callback returns before the thread
    // ends and the socket is destroyed.
    void StopThread() {
        PostLambda([this] { getMsgThread().Stop(); });
    }

    ObLogV2::Log m_log;
    ObNet::HostAddr m_url;
    std::unique_ptr<WebSocket> m_socket;
    std::vector<WsData> m_sendData;
    std::size_t m_recvIndex = 0;
};

int RunWebSocketClientEntry(const Utils::ArgStringList& args) {
    const std::optional<ObWsTests::PeerArgs> params = ObWsTests::ParsePeerArgs(args, ObNet::HostAddr::LoopbackV4);
    if (!params) return 2;
    Utils::FmtCout::Instance().Write(std::string("started..."));
    // Cleared for each run, because the flag is static and may hold the result of an earlier one
    // in this process.
    g_testPassed = false;
    {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WebSocketThread");
        iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) {
            ObLog::Root().Add(ObLogV2::TagInfo(), "Launching WebSocketThread");
            new WebSocketOwner(*params);
        });
        static_cast<void>(runner.JoinThread());  // no run time-out: true once the thread has ended
    }
    const bool passed = g_testPassed;
    Utils::FmtCout::Instance().Write(fmt::format("test is completed, result '{}'", passed ? "success" : "failed"));
    return passed ? 0 : 1;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("WebSocketClient", RunWebSocketClientEntry, true);

}  // namespace
