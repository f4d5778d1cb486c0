#pragma once

// The bridge's WebSocket client to a local port: one connection, no reconnection. With
// breakThreadOnError, a connection failure also stops the transport's message thread (a
// process that lives for this one connection ends with it). Texts the failed connection took
// but never wrote are refused to the users (EvRefused, just before the failure's EvError;
// one that met the failure before it was heard, alone after it): nothing keeps them.
// A message object: made, used and destroyed on its thread; events are delivered directly
// from the connection's callbacks on that thread.
//
// Usage (on a message thread):
//     VelorinVdi::Common::WsTranspClient client(log, port, true);
//     auto sub = client.Subscribe([](VelorinVdi::Common::IWsTransp::Event ev) { ... });

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ObLogV2/FailureRun.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/WebSocket.h"
#include "VelorinVdi/Common/IWsTransp.h"
#include "VelorinVdi/Common/RefusalRun.h"
#include "VelorinVdi/Common/WsTranspEvents.h"
#include "iCore/MsgObject.h"

namespace VelorinVdi::Common {

class WsTranspClient : public iCore::MsgObject, public IWsTransp, public ObWebSock::IWebSockEvents {
public:
    // Connects at once to 127.0.0.1:port.
    WsTranspClient(ObLogV2::Log& parentLog, int port, bool breakThreadOnError);
    // Connects at once as the options say.
    WsTranspClient(ObLogV2::Log& parentLog, const ObWebSock::WebSockOptions& options, bool breakThreadOnError);
    ~WsTranspClient() override;

    WsTranspClient(const WsTranspClient&) = delete;
    WsTranspClient& operator=(const WsTranspClient&) = delete;

    // IWsTransp
    void Send(const std::wstring& text) override;
    void SendUtf8(std::string text) override;
    [[nodiscard]] Utils::NotificationHandle Subscribe(const Subscriber& fn) override;
    bool IsConnected() override;
    std::size_t ReadMessageMax() const override { return m_readMessageMax; }
    void HoldReceive(bool hold) override { m_ws.HoldReading(hold); }
    bool SendBacklogFull() override;
    // A close frame (1001) with the reason, behind what was sent.
    void EndConnection(const std::string& reason) override;
    // From now on the peer is told, after a turn in which the texts read reached another
    // Ws2VirtCh::c_framesTakenStep, how many have been read and handed to the users
    // (Ws2VirtCh::FramesTakenText), which take each on as they get it: a service's user
    // process tells the service what it may stop waiting for. One word at a time waits to be
    // written (a peer that reads nothing meanwhile gets the latest once it reads again).
    // Before the connection's first text.
    void ReportFramesTaken();
    // Runs once, before the failure's events, if the connection fails before it was ever
    // made: with the server's HTTP status where it refused the upgrade (its reason is in the
    // error's text), else 0. A process that lives for this connection says why it had none.
    using NeverConnectedFn = std::function<void(int refusedStatus)>;
    void OnNeverConnected(NeverConnectedFn fn) { m_neverConnected = std::move(fn); }

private:

    // ObWebSock::IWebSockEvents
    void WsOnConnected(ObWebSock::WebSocket& socket) override;
    void WsOnData(ObWebSock::WebSocket& socket, const ObWebSock::WsData& data) override;
    void WsOnError(ObWebSock::WebSocket& socket, const ObWebSock::WsError& error) override;
    void WsOnBacklog(ObWebSock::WebSocket& socket, bool full) override;
    void WsOnUnsent(ObWebSock::WebSocket& socket, const std::vector<ObWebSock::WsData>& texts) override;

    void SendFrame(const ObWebSock::WsData& frame);
    void ReportTaken();
    void OnReportWritten();
    void Refuse(std::vector<ObWebSock::WsData> texts, const std::wstring& errorText);

    ObLogV2::Log m_log;
    bool m_breakThreadOnError;
    bool m_everConnected = false;
    NeverConnectedFn m_neverConnected;
    bool m_backlogFull = false;
    std::size_t m_readMessageMax;
    // Handed back by the failing connection, refused with its error, which comes next.
    std::vector<ObWebSock::WsData> m_unsent;
    std::optional<std::wstring> m_errorText;  // once the connection has failed
    bool m_reportTaken = false;
    bool m_reportPosted = false;
    bool m_reportInFlight = false;   // a word waits to be written
    bool m_reportDue = false;        // behind the word that waits to be written
    std::uint64_t m_framesRead = 0;  // texts read and handed to the users
    std::uint64_t m_framesReported = 0;  // as the last word told
    ObWebSock::WebSocket m_ws;
    WsTranspNotification m_notify;
    // The users decide how often these happen: one line per run (one connection, one run).
    ObLogV2::FailureRun m_sendsWhileDown{m_log, ObLogV2::TagWarning()};
    RefusalRun m_refusals{m_log, "Texts for the peer are refused"};
    // Texts the failed connection hands back, one at a time for each sent after its failure
    // until its error is told: one line for them all.
    ObLogV2::FailureRun m_unwrittenTexts{m_log, ObLogV2::TagInfo()};
};

}  // namespace VelorinVdi::Common
