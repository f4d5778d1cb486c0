/*
 * Relays texts between one WebSocket and its subscribers, and turns the socket's callbacks into
 * events that are notified directly, inside the callback. Outgoing texts go through SendFrame to
 * the socket; incoming ones go from WsOnData to the users and, once reporting is on, are counted
 * so the peer can be told the running total. A failure arrives as texts handed back through
 * WsOnUnsent and as an error through WsOnError, and m_errorText records whether the error has been
 * handled yet. The backlog flag is shared by the users' question and the socket's event, so that
 * each change is told once.
 */
#include "VelorinVdi/Common/WsTranspClient.h"

#include <cstdint>
#include <string>
#include <utility>

#include "ObLogV2/ObLogTraceV2.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/CloseReasonText.h"
#include "VelorinVdi/Common/WsErrorText.h"
#include "VelorinVdi/Ws2VirtCh/FramesTaken.h"

namespace VelorinVdi::Common {

namespace {

// Close code of an end the bridge itself chose (a failure, an exit): going away.
constexpr std::uint16_t c_closeGoingAway = 1001;

}  // namespace

WsTranspClient::WsTranspClient(ObLogV2::Log& parentLog, int port, bool breakThreadOnError)
    : WsTranspClient(parentLog, ObWebSock::WebSockOptions(port), breakThreadOnError) {}

WsTranspClient::WsTranspClient(ObLogV2::Log& parentLog, const ObWebSock::WebSockOptions& options,
                               bool breakThreadOnError)
    : iCore::MsgObject(NotOwned),
      m_log(parentLog, "WsSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid),
      m_breakThreadOnError(breakThreadOnError),
      m_readMessageMax(options.m_readMessageMax),
      m_ws(*this, options) {}

WsTranspClient::~WsTranspClient() = default;

Utils::NotificationHandle WsTranspClient::Subscribe(const Subscriber& fn) { return m_notify.CreateHandle(fn); }

bool WsTranspClient::IsConnected() { return m_ws.GetState() == ObWebSock::WebSocket::sConnected; }

// Notifies nothing itself, and does nothing when the socket is not connected.
void WsTranspClient::EndConnection(const std::string& reason) {
    if (IsConnected()) m_ws.CloseWithFrame(c_closeGoingAway, CloseReasonText(reason));
}

bool WsTranspClient::SendBacklogFull() {
    if (!m_ws.BacklogFull()) return false;
    // The connection's own event then changes nothing; its drain, or its failure, is told.
    m_backlogFull = true;
    return true;
}

void WsTranspClient::Send(const std::wstring& text) { SendFrame(ObWebSock::WsData(text)); }

void WsTranspClient::SendUtf8(std::string text) { SendFrame(ObWebSock::WsData::FromUtf8(std::move(text))); }

void WsTranspClient::SendFrame(const ObWebSock::WsData& frame) {
    if (!IsConnected()) {
        // The text is dropped here with no EvRefused; the run in the log is its only trace.
        m_sendsWhileDown.Add("Sending in a wrong state", "Sending in a wrong state");
        return;
    }
    m_ws.Send(frame);
}

void WsTranspClient::WsOnConnected(ObWebSock::WebSocket&) {
    m_everConnected = true;
    m_notify.Notify(EvState{true});
}

void WsTranspClient::WsOnData(ObWebSock::WebSocket&, const ObWebSock::WsData& data) {
    if (!data.IsText()) {
        ObLogV2::Tracer::Trace(ESS_LOCATION, true, m_log, ObLogV2::TagLogTraceOnce(), "wrong data-type");
        return;
    }
    // Users get the text before it is counted, so the total never includes one not yet handed to
    // them.
    m_notify.Notify(EvData(data));
    if (!m_reportTaken) return;
    ++m_framesRead;
    // With a step of 10, say, and 20 last reported, the 29th text returns here and the 30th goes
    // on to post a report.
    if (m_framesRead - m_framesReported < Ws2VirtCh::c_framesTakenStep) return;
    // One word for all the texts of a turn: a burst read at once costs one frame back.
    if (std::exchange(m_reportPosted, true)) return;
    PostLambda([this] { ReportTaken(); });
}

void WsTranspClient::ReportFramesTaken() { m_reportTaken = true; }

// A peer that reads nothing would otherwise have a word a turn pile up in the queue until the
// connection fails at its bound.
void WsTranspClient::ReportTaken() {
    // Cleared before the early returns, or no later text could post a report again.
    m_reportPosted = false;
    if (!IsConnected()) return;
    if (m_reportInFlight) {
        // Skipping a word loses nothing, since each carries the total: if 20 and 30 are reached
        // while 10 is still being written, the next word tells the latest count.
        m_reportDue = true;
        return;
    }
    m_reportDue = false;
    m_framesReported = m_framesRead;
    m_reportInFlight = true;
    // Only this frame's write is told: the texts between words cost nothing more.
    m_ws.SendTellingWritten(ObWebSock::WsData::FromUtf8(Ws2VirtCh::FramesTakenText(m_framesRead)),
                            [this] { OnReportWritten(); });
}

void WsTranspClient::OnReportWritten() {
    m_reportInFlight = false;
    if (m_reportDue) ReportTaken();
}

void WsTranspClient::WsOnError(ObWebSock::WebSocket&, const ObWebSock::WsError& error) {
    const std::wstring text = L"Client error: " + WsErrorText(error);
    m_log.Add(WsEndLogTag(error), L"{}", text);
    // From here on WsOnUnsent refuses late texts itself, as the gathered ones are flushed just
    // once, below.
    m_errorText = text;
    // The exchange empties the member before the call, so the callback cannot run twice.
    if (!m_everConnected && m_neverConnected) std::exchange(m_neverConnected, {})(error.m_refusedStatus);
    Refuse(std::exchange(m_unsent, {}), text);
    m_notify.Notify(EvError{text, error.m_peerClosed});
    if (m_backlogFull) {
        m_backlogFull = false;
        m_notify.Notify(EvBacklog{false});  // nothing waits for this connection any more
    }
    m_notify.Notify(EvState{false});
    // Last, so the users have heard every event of the failure before their thread is told to
    // stop.
    if (m_breakThreadOnError) {
        m_log.Add(ObLogV2::TagInfo(), "going to break thread...");
        getMsgThread().Stop();
    }
}

void WsTranspClient::WsOnBacklog(ObWebSock::WebSocket&, bool full) {
    if (full == m_backlogFull) return;  // told already, by SendBacklogFull
    m_backlogFull = full;
    m_notify.Notify(EvBacklog{full});
}

void WsTranspClient::WsOnUnsent(ObWebSock::WebSocket&, const std::vector<ObWebSock::WsData>& texts) {
    m_unwrittenTexts.Add("Texts were not written before the connection failed",
                         std::to_string(texts.size()) + " texts were not written before the connection failed",
                         texts.size());
    if (m_errorText) {
        Refuse(texts, *m_errorText);
    } else {
        // No error text to give as the reason yet: WsOnError refuses these together.
        m_unsent.insert(m_unsent.end(), texts.begin(), texts.end());
    }
}

void WsTranspClient::Refuse(std::vector<ObWebSock::WsData> texts, const std::wstring& errorText) {
    if (texts.empty()) return;
    const std::wstring reason = L"the connection to the peer failed before they were written: " + errorText;
    // The size is read before the texts are moved into the event.
    m_refusals.Add(texts.size(), reason,
                   std::to_string(texts.size()) + " texts for the peer are refused: " + Utils::WideToUtf8(reason));
    m_notify.Notify(EvRefused{std::move(texts), reason});
}

}  // namespace VelorinVdi::Common
