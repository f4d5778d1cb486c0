#include "VelorinVdi/Common/Manager.h"

#include <algorithm>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

#include "AppUtils/DebugMode.h"
#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "MbProtocol/MbProto.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"
#include "UtilsHL/RegEx.h"
#include "VelorinVdi/Common/CfgParams.h"
#include "VelorinVdi/Common/MessageDataCheck.h"
#include "VelorinVdi/Common/PlatformInfo.h"
#include "VelorinVdi/Common/TunnelText.h"
#include "VelorinVdi/Common/VdiLeg.h"
#include "VelorinVdi/Common/WsLeg.h"
#include "VelorinVdi/ExtCmd/ExtCmdHandler.h"
#include "VelorinVdi/VirtChTunnel/TunnelRecords.h"

namespace VelorinVdi::Common {

namespace {

using MediaBridgeControl::TranspState;

// "vchSendData" refuses more repeats than the configuration allows.
class VchSendDataError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

std::size_t WaitBound(int configured) { return static_cast<std::size_t>(std::max(configured, 0)); }

}  // namespace

Manager::Manager(const ManagerEnv& env) : Manager(env, Timing()) {}

Manager::Manager(const ManagerEnv& env, const Timing& timing)
    : iCore::MsgObject(NotOwned),
      m_env(env),
      m_isServer(env.isServer),
      m_log(&env.log),
      m_zipSizeThreshold(g_cfgParams->m_velVdiVChZipSizeThreshold),
      m_discDelayMs(0),
      m_timing(timing),
      m_waiting(WaitBound(g_cfgParams->m_velVdiMediaWaitMaxCount), WaitBound(g_cfgParams->m_velVdiMediaWaitMaxBytes)) {
    if (env.extCmdPort) {
        m_extCmdHandler = std::make_unique<ExtCmd::ExtCmdHandler>(*m_log, *env.extCmdPort);
        m_extCmdHandler->RegisterCommand(
            L"vchSendData", [this](const ExtCmd::ExtCmdHandler::Args& args) { return ExtCmdVchSendData(args); });
    }
    const std::string& filter = g_cfgParams->m_velVdiTxDataFilter;
    if (!filter.empty()) {
        m_txFilter = boost::make_shared<boost::wregex>(UtilsHL::CreateRegEx(Utils::AnsiToWide(filter)));
        m_log->Add(ObLogV2::TagWarning(), "TX filter '{}'", filter);
    }
    m_discDelayMs = g_cfgParams->m_velVdiDiscDelayMs;
    m_vdiLeg = std::make_unique<VdiLeg>(m_isServer, *m_log, *this, m_env.transpFn);
    m_wsLeg = std::make_unique<WsLeg>(*m_log, *this, m_env.wsTransp, WsLeg::ConfiguredPacing(), m_timing);
    m_wsLeg->Transp().WatchTextsOut([this] {
        if (std::exchange(m_dataWrittenPosted, true)) return;
        PostLambda([this] { DataWritten(); });  // once per turn of the queue, outside the transport's calls
    });
    PostLambda([this] {
        OnWsConnected();
        MarkLink();
    });
    if (AppUtils::IsDebugMode())
        m_log->Add(ObLogV2::TagInfo(), L"Platform info: {}", PlatformInfoText(GetPlatformInfo()));
}

Manager::~Manager() {
    if (m_wsLeg) m_wsLeg->Transp().WatchTextsOut({});  // the transport outlives the hub
    if (m_vdiLeg) {
        m_log->Add(ObLogV2::TagInfo(), L"VDI leg: {}", m_vdiLeg->GetTranspInfo().m_statistics);
    } else {
        m_log->Add(ObLogV2::TagInfo(), "VDI leg: {}", "N/A");
    }
    m_extCmdHandler.reset();
    m_txFilter.reset();
    m_vdiLeg.reset();
    m_wsLeg.reset();
}

void Manager::WsOnData(const Ws2VirtCh::Message& msg) {
    // A line per message: only when tracing (the text is made only then).
    if (m_log->Active(ObLogV2::TagLogTrace().Level())) m_log->Add(ObLogV2::TagLogTrace(), "WsData: {}", msg.Info());
    ESS_ASSERT(m_wsLeg);
    m_peerErrors.End();
    m_lastPeerMessage = Now();
    if (msg.As<Ws2VirtCh::MsgRequestExit>()) {
        m_log->Add(ObLogV2::TagInfo(), "request MsgThread exit");
        // Said on the console as every other end of the process is.
        if (m_env.statusFn) m_env.statusFn("going to exit by request_exit...");
        if (m_exitFn) {
            m_exitFn("exit requested");
            return;
        }
        m_wsLeg->Transp().EndConnection("exit requested");  // a close frame, not a dropped connection
        getMsgThread().Stop();
    } else if (const auto send = msg.As<Ws2VirtCh::MsgSend>()) {
        ProcessSend(*send);
    } else if (msg.As<Ws2VirtCh::MsgRequestInfo>()) {
        SendRequestInfo();
    } else {
        m_unknown.Add("unknown WS message", "unknown WS message: " + msg.Info());
    }
}

// The peer reads slower than the far side sends: the far side is held back.
void Manager::WsBacklog(bool full) {
    if (full == m_peerFull) return;  // held at the mark already
    PeerBacklog(full, full ? "WebSocket backlog full: receiving from the channel held" : "");
}

// Asked where a text is handed to the peer's transport, not left to its backlog event: until
// that event's turn comes, the channel's reads already under way (up to a mebibyte, thousands
// of small messages) and the answers of a link's end would follow the mark into the
// transport's queue, and past its hard bound, which fails the peer's connection.
void Manager::PeerAtMark() {
    if (m_peerFull || !m_wsLeg->Transp().SendBacklogFull()) return;
    PeerBacklog(true, "WebSocket backlog at its mark: receiving from the channel held");
}

// Room again goes to the answers that wait first; the channel goes on only if they leave the
// queue below its mark.
void Manager::PeerBacklog(bool full, std::string_view line) {
    m_peerFull = full;
    if (!full) SendHeldAnswers();
    if (m_peerFull != m_channelHeld) HoldChannel(m_peerFull, line);
    UpdatePeerHold();
}

// A peer that reads a little slower than the far side sends takes the hold on and off many
// times a second: a run of holds is one line, and its count once it has ended.
void Manager::HoldChannel(bool hold, std::string_view line) {
    m_channelHeld = hold;
    m_vdiLeg->HoldReceive(hold);
    if (hold) {
        m_channelHolds.Add("WebSocket backlog held the channel", line);
        return;
    }
    if (m_log->Active(ObLogV2::TagLogTrace().Level())) {
        m_log->Add(ObLogV2::TagLogTrace(), "WebSocket backlog drained: receiving from the channel resumed");
    }
    m_lastDrain = Now();
    if (!m_holdRunCheckArmed) CheckHoldRunAfter(c_holdRunQuietMs);
}

// One check armed at a time, however fast the hold flaps.
void Manager::CheckHoldRunAfter(int delayMs) {
    m_holdRunCheckArmed = true;
    const boost::function<void()> check = [this] {
        m_holdRunCheckArmed = false;
        if (m_channelHeld) return;  // its drain arms the next check
        const auto quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - m_lastDrain).count();
        if (quietMs < c_holdRunQuietMs) {
            CheckHoldRunAfter(static_cast<int>(c_holdRunQuietMs - quietMs));
            return;
        }
        m_channelHolds.End();
        m_log->Add(ObLogV2::TagInfo(),
                   "WebSocket backlog drained: receiving from the channel resumed (no hold for {} s)",
                   c_holdRunQuietMs / 1000);
    };
    RunAfter(delayMs, check);
}

// A refusal goes on its run; once the runs have gone c_refusalRunQuietMs without one, they are
// over and their counts are written.
void Manager::NoteRefusal() {
    m_lastRefusal = Now();
    if (!m_refusalCheckArmed) CheckRefusalRunsAfter(c_refusalRunQuietMs);
}

void Manager::CheckRefusalRunsAfter(int delayMs) {
    m_refusalCheckArmed = true;
    RunAfter(delayMs, [this] {
        m_refusalCheckArmed = false;
        const auto quietMs = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - m_lastRefusal).count();
        if (quietMs < c_refusalRunQuietMs) {
            CheckRefusalRunsAfter(static_cast<int>(c_refusalRunQuietMs - quietMs));
            return;
        }
        m_refusedSends.End();
        m_refusedData.End();
    });
}

void Manager::RunAfter(int delayMs, const boost::function<void()>& fn) {
    if (m_timing.m_runDelayed) {
        m_timing.m_runDelayed(delayMs, fn);
    } else {
        PostDelayed(fn, delayMs, false);
    }
}

bool Manager::Settled() const {
    return m_vdiLeg->TrackedData() == 0 && m_vdiLeg->HeldRefusals() == 0 && m_waiting.Count() == 0 &&
           m_unwrittenData.empty();
}

std::chrono::steady_clock::time_point Manager::Now() const {
    return m_timing.m_clock ? m_timing.m_clock() : std::chrono::steady_clock::now();
}

ObLogV2::FailureRun::Clock Manager::RunClock() const {
    return m_timing.m_clock ? ObLogV2::FailureRun::Clock(m_timing.m_clock) : ObLogV2::FailureRun::Clock();
}

// Data the peer's transport took but cannot deliver: its senders on the far side are told.
void Manager::WsDataRefused(const std::vector<std::int64_t>& originIds, const std::wstring& reason) {
    for (const std::int64_t id : originIds) RefuseData(id, reason);
}

// The channel takes less than the peer sends: the peer is held back.
void Manager::VchBacklog(bool full) {
    if (full == m_vchBacklog) return;
    m_log->Add(ObLogV2::TagInfo(), "channel backlog {}: receiving from the WebSocket {}", full ? "full" : "drained",
               full ? "held" : "resumed");
    m_vchBacklog = full;
    const unsigned backlog = ++m_vchBacklogGeneration;
    if (full) {
        RunAfter(c_peerHoldMaxMs, [this, backlog] { ReadPeerOn(backlog); });
    } else if (std::exchange(m_readingOn, false)) {
        m_log->Add(ObLogV2::TagInfo(), "channel backlog drained: {} bytes of sends were carried while the WebSocket "
                   "peer was read on", m_readOnBytes);
    }
    UpdatePeerHold();
}

// A peer held longer than a keep-alive client waits for its ping's answer would end its
// connection itself: past c_peerHoldMaxMs its messages are read on (its pings answered), its
// sends queued for the channel up to c_readOnMaxBytes (well below the bound at which the
// channel's queue fails its connection), and what the channel cannot carry past that is
// refused to it.
void Manager::ReadPeerOn(unsigned backlog) {
    if (!m_vchBacklog || backlog != m_vchBacklogGeneration) return;
    m_readingOn = true;
    m_readOnBytes = 0;
    m_log->Add(ObLogV2::TagWarning(),
               "channel backlog full for {} ms: the WebSocket peer is read on, its sends queued up to {} bytes and "
               "refused past them until the channel drains",
               c_peerHoldMaxMs, c_readOnMaxBytes);
    UpdatePeerHold();
}

// Sends the far side may not have handled before the link ended: never sent again.
void Manager::VchDataLost(const std::vector<std::int64_t>& ids, const std::wstring& reason) {
    AnswerSends(ids, reason);
    if (m_heldAnswers.Empty()) return;
    m_log->Add(ObLogV2::TagInfo(),
               "{} answers wait for room in the WebSocket peer's queue: its sends are held until they have gone",
               m_heldAnswers.Count());
}

// The far side has answered the sends of data that still waits here: delivered now, it would
// reach the peer after its sender heard it may not have been handled.
void Manager::VchUncountedAnswered(std::uint64_t connection) {
    std::deque<VirtChTunnel::Data> waiting = m_waiting.TakeAll();
    std::deque<ReceivedData> received = std::exchange(m_waitingReceived, {});
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (received[i].m_connection == connection) {
            ++dropped;
            continue;
        }
        static_cast<void>(m_waiting.Push(waiting[i]));  // it fitted before, beside more
        m_waitingReceived.push_back(received[i]);
    }
    if (dropped > 0) {
        m_log->Add(ObLogV2::TagWarning(),
                   "{} waiting data dropped: the link they came on ended, and the far side answers their sends", dropped);
    }
}

void Manager::ProcessSend(const Ws2VirtCh::MsgSend& msg) {
    if (m_txFilter) {
        // The filter is a wide expression: the text is made wide for it alone.
        const std::wstring data = msg.m_data.Wide();
        if (boost::regex_search(data, *m_txFilter)) {
            m_filterDrops.Add("TX filer drop data",
                              "TX filer drop data, len " + std::to_string(Utils::Utf16Length(data)));
            return;
        }
        m_filterDrops.End();
    }
    if (const auto refusal = MessageDataRefusal(msg.m_data)) {
        RefuseSend(msg.m_id, *refusal);
        return;
    }
    if (m_readingOn) {
        const std::size_t bytes = msg.m_data.Bytes().size();
        if (bytes > c_readOnMaxBytes - std::min(m_readOnBytes, c_readOnMaxBytes)) {
            RefuseSend(msg.m_id, L"the channel to the far side has taken too little for " +
                                     std::to_wstring(c_peerHoldMaxMs) + L" ms or longer, and " +
                                     std::to_wstring(m_readOnBytes) + L" bytes of sends wait for it");
            return;
        }
        m_readOnBytes += bytes;
    }
    // A link that has just come up may take data before its state change has reached this
    // thread: the marked status still goes ahead of it, so that the far side knows before its
    // first record that this side counts.
    MarkLink();
    try {
        // A forwarded send leaves the run of refusals alone: a far side that refuses each send
        // it is given would otherwise cost a line a send.
        if (m_vdiLeg->Send(ToVchData(msg, m_zipSizeThreshold, *m_log))) return;
    } catch (const MbProtocol::PayloadTooLarge& e) {
        // The far side would drop the packet unseen: the peer is told why instead.
        RefuseSend(msg.m_id, Utils::ExceptionInfo(e).m_messageText);
        return;
    }
    const std::string& reason = m_vdiLeg->LastRefusal();
    RefuseSend(msg.m_id, Utils::Utf8ToWide(reason.empty() ? "the link took nothing" : reason));
}

void Manager::RefuseSend(std::int64_t id, const std::wstring& reason) { AnswerSends({id}, reason); }

void Manager::AnswerSends(const std::vector<std::int64_t>& ids, const std::wstring& reason) {
    if (ids.empty()) return;
    for (const std::int64_t id : ids) {
        m_refusedSends.Add(1, reason, "Send " + std::to_string(id) + " is refused: " + Utils::WideToUtf8(reason));
    }
    NoteRefusal();
    m_heldAnswers.AddRefusals(ids, reason);
    SendHeldAnswers();
}

void Manager::WriteRefusal(std::int64_t id, const std::wstring& reason) {
    SendToPeer(Ws2VirtCh::MsgError(Ws2VirtCh::ErrKind::bad_state_for_send, L"bad state for send: " + reason, id));
}

// Behind the answers that wait, so that the peer reads what happened in the order it did.
void Manager::SendHubMessage(const boost::function<void()>& write) {
    if (m_heldAnswers.Empty()) {
        write();
        return;
    }
    m_heldAnswers.AddMessage(write);
}

void Manager::SendHeldAnswers() {
    while (!m_peerFull && !m_heldAnswers.Empty()) {
        m_heldAnswers.WriteNext([this](std::int64_t id, const std::wstring& reason) { WriteRefusal(id, reason); });
        PeerAtMark();
    }
    UpdatePeerHold();
}

// They answer the sends of a connection that has ended: nobody is there to read them.
void Manager::DropHeldAnswers(std::string_view why) {
    const std::size_t dropped = m_heldAnswers.Clear();
    if (dropped > 0) m_log->Add(ObLogV2::TagWarning(), "{} texts waiting for the WebSocket peer dropped: {}", dropped, why);
    UpdatePeerHold();
}

// A peer whose own messages back up (it reads slower than it sends) sends no more until they
// drain: otherwise its sends would run ahead of their answers by whatever the sockets between
// here and the far side absorb (hundreds of thousands of compressed records), all of them to
// be answered at a loss, and its answers would wait longer than the far side's stall limit.
void Manager::UpdatePeerHold() {
    m_wsLeg->HoldReceive((m_vchBacklog && !m_readingOn) || m_peerFull || !m_heldAnswers.Empty());
}

void Manager::SendRequestInfo() {
    const PlatformInfo platform = GetPlatformInfo();
    const std::wstring vdiInfo = m_vdiLeg->m_vdiInfo ? m_vdiLeg->m_vdiInfo->m_description : std::wstring();
    SendHubMessage([this, vdiInfo, platform] {
        SendToPeer(Ws2VirtCh::MsgResponseInfo(vdiInfo, platform.VendorDeviceModel, platform.PlatformOsName,
                                              platform.PlatformArch, platform.PlatformOsFull));
    });
}

template <class T>
void Manager::SendToPeer(const T& msg) {
    Ws2VirtCh::Protocol* proto = m_wsLeg->Proto();
    if (proto == nullptr) {
        m_peerErrors.Add("Send is ignored", "Send is ignored, protocol is null");
        return;
    }
    proto->Send(msg);
}

void Manager::VchPack(const MbProtocol::Packet& packet) {
    if (m_log->Active(ObLogV2::TagLogTrace().Level())) {  // a line per packet: only when tracing
        m_log->Add(ObLogV2::TagLogTrace(), "VchPack: {}", packet.ToString(false));
    }
    if (const auto data = packet.As<VirtChTunnel::Data>()) {
        const ReceivedData received = m_vdiLeg->CurrentData();
        if (m_wsLeg->Transp().IsConnected()) {
            // The run of refused data goes on: the transport may still refuse this one (a
            // full reconnect buffer does, after this call); it ends once data is written.
            DeliverWaiting();
            Deliver(*data, received);
            PeerAtMark();
        } else {
            DataWithoutPeer(*data, received);
        }
    } else if (const auto refused = packet.As<VirtChTunnel::DataRefused>()) {
        RefuseSend(refused->m_id, Utils::Utf8ToWide(refused->m_reason));
    } else if (const auto status = packet.As<VirtChTunnel::RemoteSideStatus>()) {
        m_remoteConnected = status->m_connected;
        SendTranspState(false);
    } else {
        m_unknown.Add("Unknown packet", "Unknown packet: " + packet.ToString(false));
    }
}

void Manager::DataWithoutPeer(const VirtChTunnel::Data& data, const ReceivedData& received) {
    // The desktop application's side holds nothing: a new connection starts clean.
    if (m_isServer || m_peerLost) {
        RefuseData(data.m_id, m_peerLost ? *m_peerLost : NoPeerReason(L"the desktop application is not connected"),
                   received);
        return;
    }
    // Not counted taken while it waits: a crash now must not lose it unseen.
    if (m_waiting.Push(data)) {
        m_waitingReceived.push_back(received);
        if (m_waiting.Count() == 1) m_log->Add(ObLogV2::TagInfo(), "Data waits for the media process to connect");
        return;
    }
    // The figures change from one refusal to the next; the run is the reason's without them.
    const std::wstring runReason =
        NoPeerReason(L"the media process is not connected") + L" and no more data may wait for it";
    RefuseData(data.m_id,
               runReason + L" (" + std::to_wstring(m_waiting.Count()) + L" messages, " +
                   std::to_wstring(m_waiting.Bytes()) + L" bytes wait; at most " +
                   std::to_wstring(m_waiting.MaxCount()) + L" and " + std::to_wstring(m_waiting.MaxBytes()) + L")",
               received, runReason);
}

// Written to the peer's socket, the record counts as taken; one that cannot be unpacked is
// refused, so that a corrupt one costs neither the others nor its sender's answer.
void Manager::Deliver(const VirtChTunnel::Data& data, const ReceivedData& received) {
    try {
        SendToPeer(FromVchData(data, *m_log));
    } catch (const std::exception& e) {
        RefuseData(data.m_id, L"the data cannot be unpacked: " + Utils::ExceptionInfo(e).m_messageText, received);
        return;
    }
    const IWsTransp& transp = m_wsLeg->Transp();
    const std::uint64_t text = transp.TextsTaken();
    if (text > transp.TextsOut()) {
        m_unwrittenData.push_back({text, received});
        return;
    }
    m_vdiLeg->DataDone(received);
}

void Manager::DataWritten() {
    m_dataWrittenPosted = false;
    const std::uint64_t out = m_wsLeg->Transp().TextsOut();
    if (m_unwrittenData.empty() || m_unwrittenData.front().m_text > out) return;
    while (!m_unwrittenData.empty() && m_unwrittenData.front().m_text <= out) {
        m_vdiLeg->DataDone(m_unwrittenData.front().m_received);
        m_unwrittenData.pop_front();
    }
    m_vdiLeg->TellTaken();
}

void Manager::DeliverWaiting() {
    if (m_waiting.Count() == 0) return;
    m_log->Add(ObLogV2::TagInfo(), "{} waiting data go to the WebSocket peer", m_waiting.Count());
    const std::deque<ReceivedData> received = std::exchange(m_waitingReceived, {});
    std::size_t i = 0;
    for (const VirtChTunnel::Data& data : m_waiting.TakeAll()) Deliver(data, received[i++]);
    m_vdiLeg->TellTaken();
    PeerAtMark();
}

void Manager::RefuseData(std::int64_t id, const std::wstring& reason, const ReceivedData& received,
                         const std::wstring& runReason) {
    m_refusedData.Add(1, runReason.empty() ? reason : runReason,
                      "Data " + std::to_string(id) + " is refused: " + Utils::WideToUtf8(reason));
    NoteRefusal();
    VirtChTunnel::DataRefused refused;
    refused.m_id = id;
    refused.m_reason = Utils::WideToUtf8(reason);
    // Not sent with the link down (the far side reports that itself), nor to a far side that
    // does not know the record; held by the leg while the far side has not said which it is.
    m_vdiLeg->RefuseData(refused, received);
}

std::wstring Manager::NoPeerReason(const std::wstring& text) const {
    return m_peerError ? text + L" (" + *m_peerError + L")" : text;
}

bool Manager::TellFailure(const std::wstring& info) {
    Ws2VirtCh::Protocol* proto = m_wsLeg->Proto();
    if (proto == nullptr || !m_wsLeg->Transp().IsConnected()) return false;
    proto->Send(Ws2VirtCh::MsgError(Ws2VirtCh::ErrKind::generic, info, std::nullopt));
    return true;
}

void Manager::LocalPeerLost(const std::wstring& reason) {
    m_peerLost = reason;
    const std::deque<ReceivedData> received = std::exchange(m_waitingReceived, {});
    std::size_t i = 0;
    for (const VirtChTunnel::Data& data : m_waiting.TakeAll()) RefuseData(data.m_id, reason, received[i++]);
    m_vdiLeg->TellTaken();
}

bool Manager::IsVchConnected() { return m_vdiLeg->GetTranspInfo().m_state == TranspState::Connected; }

void Manager::SendTranspState(bool onlyIfConnected) {
    m_resuming = false;
    // Nobody to tell while no application is connected: the next one hears the state as it
    // connects.
    if (!m_wsLeg->Transp().IsConnected()) return;
    const bool connected = IsVchConnected();
    if (onlyIfConnected && !connected) return;
    SendHubMessage([this, connected, remote = m_remoteConnected] {
        SendToPeer(Ws2VirtCh::MsgTranspState(connected, remote, false));
    });
}

void Manager::VchState(const MediaBridgeControl::TranspStateInfo& info) {
    m_log->Add(ObLogV2::TagInfo(), L"VchState: {}", info.ToString());
    const bool prevRemoteConnected = m_remoteConnected;
    if (m_env.vdiEndFn) {
        if (info.m_state == TranspState::FatalError) m_env.vdiEndFn(VdiFatalErr());
        if (info.m_state == TranspState::Disconnected) m_env.vdiEndFn(VdiDisc());
    }
    const bool connected = IsVchConnected();
    if (m_env.statusFn) m_env.statusFn(std::string("VDI connected: ") + (connected ? "true" : "false"));
    if (connected) m_refusedSends.End();  // a link come up starts its own run of refusals
    if (connected && m_wsLeg->Transp().IsConnected()) SendRemoteSideStatus();
    MarkLink();
    if (!connected) m_remoteConnected = false;
    UpdateTranspState(prevRemoteConnected);
}

void Manager::UpdateTranspState(bool prevRemoteConnected) {
    const bool connected = IsVchConnected();
    if (m_discDelayMs > 0 && !connected && !m_resuming) {
        m_resuming = true;
        m_savedRemoteConnected = prevRemoteConnected;
        if (m_wsLeg->Transp().IsConnected()) {
            SendHubMessage([this, prevRemoteConnected] {
                SendToPeer(Ws2VirtCh::MsgTranspState(true, prevRemoteConnected, true));
            });
        }
        const unsigned generation = ++m_resumingGeneration;
        RunAfter(m_discDelayMs, [this, generation] { EndResuming(generation); });
        return;
    }
    if (m_resuming && connected) m_remoteConnected = m_savedRemoteConnected;
    SendTranspState(false);
}

void Manager::EndResuming(unsigned generation) {
    if (m_resuming && generation == m_resumingGeneration) SendTranspState(false);
}

void Manager::WsState(const IWsLegEvents::StateInfo& info) {
    m_log->Add(ObLogV2::TagInfo(), L"WsState: {}", info.ToString());
    if (m_env.statusFn) m_env.statusFn("WebSocket state: " + info.m_state.ToString());
    if (info.m_state == State::Connected) {
        DropHeldAnswers("a new connection numbers its messages anew");
        m_wsDown = false;
        m_peerLost.reset();
        m_peerError.reset();
        m_refusedData.End();  // a new peer: data is no longer refused for the last one's end
        OnWsConnected();
        DeliverWaiting();
        SendRemoteSideStatus();
    } else if (info.m_state == State::Disconnected) {
        // The far side hears why with each refusal, until a peer is back.
        if (!info.m_reason.empty()) m_peerError = info.m_reason;
        m_wsDown = true;
        DropHeldAnswers("its connection has ended");
        // Its queue went with its connection: the next peer's sends are not held for it.
        if (m_peerFull) PeerBacklog(false, "");
        SendRemoteSideStatus();
    } else if (info.m_state == State::ProtoErr) {
        m_peerErrors.Add("WS protocol error", "WS protocol error: " + Utils::WideToUtf8(info.m_reason));
    }
}

void Manager::OnWsConnected() {
    if (!m_wsLeg->Transp().IsConnected()) return;
    if (m_isServer) SendVdiStatus(m_vdiLeg->m_vdiInfo);
    SendTranspState(true);
}

// Each connection starts with a status, also while no peer is connected: its mark tells the
// far side at once that this side counts the data records it takes.
void Manager::MarkLink() {
    if (!m_vdiLeg->StatusSent() && IsVchConnected()) SendRemoteSideStatus();  // the cheap test first: per send
}

void Manager::SendRemoteSideStatus() {
    if (!IsVchConnected()) return;
    VirtChTunnel::RemoteSideStatus status;
    status.m_connected = !m_wsDown && m_wsLeg->Transp().IsConnected();
    static_cast<void>(m_vdiLeg->Send(status));  // a refusal is logged by the leg; the next change sends again
}

void Manager::SendVdiStatus(const boost::optional<VdiCommon::VdiInfo>& info) {
    ESS_ASSERT(m_isServer);
    const bool detected = info && info->m_mode == VdiCommon::VMware;
    const std::wstring description = detected ? info->m_description : std::wstring();
    const bool isMsRdp = detected && info->m_isMsRdp;
    SendHubMessage([this, detected, description, isMsRdp] {
        SendToPeer(Ws2VirtCh::MsgStatus(detected, description, isMsRdp));
    });
}

std::wstring Manager::ExtCmdVchSendData(const std::vector<std::wstring>& args) {
    if (args.empty() || args.size() > 2) ESS_THROW(ESS::Exception, "expecting args: 'data' [repeatCount]");
    const int count = args.size() == 2 ? ::LexicalCast<int>(args[1]) : 1;
    // A count that sends nothing is refused, not answered "OK".
    if (count < 1) ESS_THROW(VchSendDataError, "repeatCount " + std::to_string(count) + " is below 1");
    const int maxCount = g_cfgParams->m_velVdiVchSendDataMaxRepeat;
    if (count > maxCount) {
        ESS_THROW(VchSendDataError, "repeatCount " + std::to_string(count) + " is above VelVdiVchSendDataMaxRepeat " +
                                        std::to_string(maxCount));
    }
    const Ws2VirtCh::MsgSend msg(args[0], L"", -1);
    for (int i = 0; i < count; ++i) ProcessSend(msg);
    return {};
}

}  // namespace VelorinVdi::Common
