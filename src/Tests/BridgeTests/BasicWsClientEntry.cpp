// The run mode "BasicWsClient": stands in for the desktop application on the bridge's local
// WebSocket. It logs every received message in a short form and answers the first three
// with one "send" message each, a quarter of a second later.
//     velorin-vdi /entry BasicWsClient [port]
// The port defaults to the configured VelVdiWebSocketListenPort. It runs until a key is
// pressed (exit code 0) or the connection fails (exit code 1); 2 for a bad port.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fmt/xchar.h>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObLogV2/ObLogTraceV2.h"
#include "ObWebSock/WebSocket.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"
#include "Tests/ToolArgs/PortArg.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/FmtCout.h"
#include "Utils/JsonNode.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/ServerEntryObj.h"
#include "VelorinVdi/Ws2VirtCh/Messages.h"
#include "VelorinVdi/Ws2VirtCh/Protocol.h"
#include "iCore/MsgObject.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using namespace ObWebSock;

constexpr int c_keyPollMs = 1000;
constexpr int c_replyDelayMs = 250;
constexpr int c_maxReplies = 3;

// A message the client does not describe; its own trace is of no use.
class MsgInfoError : public ESS::Exception, public ESS::INoStackTrace {
public:
    using ESS::Exception::Exception;
};

class WsClient : public iCore::MsgObjectThreadOwned, public IWebSockEvents {
public:
    WsClient(int port, std::atomic<bool>& failed)
        : m_log(ObLog::Root(), "WsClient", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
          m_ws(std::make_unique<WebSocket>(*this, WebSockOptions(port))),
          m_proto(std::make_unique<VelorinVdi::Ws2VirtCh::Protocol>(
              m_log, [this](const std::wstring& text) { ProtoSend(text); })),
          m_failed(failed) {
        PostLambda([this] { RunDelayed([this] { PollKey(); }, c_keyPollMs, true); });
        Utils::FmtCout::Instance().Write(std::string("press any key for exit..."));
    }

private:
    void PollKey() {
        if (Platform::GetKeyNoWait() <= 0) return;
        Utils::FmtCout::Instance().Write(std::string("going to exit..."));
        getMsgThread().Stop();
    }

    void WsOnConnected(WebSocket&) override { m_log.Add(ObLogV2::TagInfo(), "connected"); }

    void WsOnData(WebSocket&, const WsData& data) override {
        m_log.Add(ObLogV2::TagInfo(), L"Recv msg: {}", MsgInfo(data));
        if (m_replies < c_maxReplies) {
            PostLambda([this] { RunDelayed([this] { SendNextMsg(); }, c_replyDelayMs, false); });
            ++m_replies;
        }
    }

    void WsOnError(WebSocket&, const WsError& error) override {
        const std::wstring text = L"Client error: " + error.ToString();
        m_log.Add(ObLogV2::TagWarning(), L"{}", text);
        Utils::FmtCout::Instance().Write(text);
        Utils::FmtCout::Instance().Write(std::string("going to exit..."));
        m_failed = true;
        getMsgThread().Stop();
    }

    static std::wstring MsgInfo(const WsData& data) {
        try {
            if (!data.IsText()) ESS_THROW(MsgInfoError, "binary msg");
            const Utils::JsonNode node(data.GetTextMessage());
            return fmt::format(L"msg type '{}', data: {}", node[L"type"].ValueToString(), data.GetTextMessage());
        } catch (const std::exception& e) {
            return L"Can't parse msg with error: " + Utils::ExceptionInfo(e).ToString();
        }
    }

    void SendNextMsg() {
        const std::wstring text = fmt::format(L"blah {}", Platform::GetTickCount());
        m_proto->Send(VelorinVdi::Ws2VirtCh::MsgSend(text, std::wstring(), -1));
    }

    void ProtoSend(const std::wstring& text) {
        if (m_ws->GetState() != WebSocket::sConnected) {
            ObLogV2::Tracer::Trace(ESS_LOCATION, true, m_log, ObLogV2::TagLogTraceOnce(),
                                   "sending data to disconnected socket");
            return;
        }
        m_ws->Send(WsData(text));
    }

    ObLogV2::Log m_log;
    std::unique_ptr<WebSocket> m_ws;
    std::unique_ptr<VelorinVdi::Ws2VirtCh::Protocol> m_proto;  // reaches m_ws: made after it, gone before
    int m_replies = 0;  // replies scheduled so far
    std::atomic<bool>& m_failed;
};

int RunBasicWsClient(const Utils::ArgStringList& args) {
    const VelorinVdi::Common::ServerEntryObj entry(L"config.ini");
    // The configured port is only converted when it is the one used: the per-user server
    // reads the same key as a list.
    const std::optional<int> port =
        ToolArgs::PortArg(args.empty() ? VelorinVdi::Common::g_cfgParams->m_velVdiWebSocketListenPort : args.front(), 1);
    if (!port) return 2;
    std::atomic<bool> failed{false};
    {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WsClient");
        iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) { new WsClient(*port, failed); });
    }
    return failed ? 1 : 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("BasicWsClient", RunBasicWsClient, true);

}  // namespace
