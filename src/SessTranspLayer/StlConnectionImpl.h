#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "SessTranspLayer/IStlTransport.h"
#include "SessTranspLayer/StlConfig.h"
#include "SessTranspLayer/StlEvents.h"
#include "SessTranspLayer/StlPacketSerializer.h"
#include "SessTranspLayer/StlStatistics.h"
#include "Utils/Fsm.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTimerEx.h"

namespace SessTranspLayer {

// The connection behind StlConnection: its session, packets, timers and state machine.
// One pass of receiving: every complete packet a chunk brings is checked and handled in
// order, until none is left or the session closes.
class StlConnectionImpl : public IStlTransport2Owner, public iCore::MsgObject {
public:
    OBMETA_SMART_ENUM(St, stInitialCli, stInitialSrv, stWaitConnected, stConnected, stWaitDisc, stWaitTranspCli);

    StlConnectionImpl(const StlConfig& config, ObLogV2::Log& parentLog, IStl2Owner& owner, IStlTransport& transport);
    ~StlConnectionImpl() override;

    void Connect();
    void Disconnect();
    void SendData(const Utils::ByteArray& data);
    // False from the session's close on, also while its Disconnected notice runs.
    bool IsConnected() const { return m_currSession && m_fsm.GetState() == St::stConnected; }
    std::uint64_t SrcId() const { return m_srcId; }
    StlStatistics GetStatistics() const { return m_stats; }
    Utils::ByteArray GetRawPacket(const Utils::ByteArray& data) { return GetRawPacketToSend(data, StlCmd::cmdData, false); }
    void HoldReceiving(bool held);

    // IStlTransport2Owner
    void OnTransportConnected() override;
    void OnTransportData(const Utils::ByteArray& data) override;
    void OnTransportError(const std::wstring& reason) override;

private:
    using EvBase = Events::EvBase;
    using Fsm = Utils::Fsm<EvBase, St::Value>;

    struct Session {
        std::uint32_t m_sessionId = 0;
        std::uint16_t m_txNum = 0;
        std::uint16_t m_rxNum = 0;
        std::uint64_t m_dstId = 0;
    };

    struct SessionEnv {
        SessionEnv(iCore::MsgThread& thread, const StlConfig& config);

        iCore::MsgTimerEx m_pingTimer;
        std::map<int, int> m_answerOf;                                // request command -> answer
        std::map<int, std::unique_ptr<iCore::MsgTimerEx>> m_answerTimers;  // by answer command
        StlPacketSerializer m_serializer;
    };

    bool IsClientMode() const { return m_config.m_mode == 1; }
    std::string StateName() const { return St(m_fsm.GetState()).ToString(); }
    void FillClientTable();
    void FillServerTable();

    // Running events.
    void LogEvent(const EvBase& ev);
    void RunEvent(const EvBase& ev);
    void PostEvent(std::shared_ptr<EvBase> ev);
    void OnStateChanged(St::Value prev, St::Value next);
    void OnNoTransition(const EvBase& ev);

    // Packets.
    Utils::ByteArray GetRawPacketToSend(const Utils::ByteArray& data, StlCmd::Value cmd, bool logIt);
    void SendCmd(StlCmd::Value cmd, const Utils::ByteArray& data = Utils::ByteArray());
    void TransmitRaw(const Utils::ByteArray& raw);
    // Whether the session may go on reading after this reader result.
    bool HandleParseResult(StlPacketSerializer::ParseResult& result);
    void ProcessRxPacket(const StlPacket& packet);
    bool CheckRxPacket(const StlPacket& packet);
    bool SrvPrcInitialPacket(const StlPacket& packet);
    bool CliPrcInitialPacket(const StlPacket& packet);
    void DispatchRxPacket(const StlPacket& packet);
    void BeginDiscFlow(DiscCause cause);

    // Sessions and timers.
    void NewSession();
    void CloseSession(DiscCause cause);
    void NotifyConnected();
    void StartPingTimer();
    void RestartRxPingTimer();
    void StopAnswerTimers();
    void OnRespTimeout();
    void OnPingTick();
    void OnRxPingTimeout();
    void OnFragmentTimeout();
    void TimeHalfReadPacket();
    void StartAnswerTimer(int answer);
    void KeepAliveWhileHeld();
    void OnHeldKeepalive();
    void StopKeepalive();

    // Actions of the state machine.
    void StartCliSession();
    void CliOnConnected();
    void StartDiscFlow();
    void OnDiscPack();
    void OnRxData(const Events::EvRxData& ev);
    // Posts a notice to the owner behind those still queued.
    void QueueNotice(std::function<void()> notice);
    void OnDisconnected();
    void CliRestartOrRetrySession(const Events::EvErr& ev);
    void SrvOnConnect();
    void SrvOnPing();
    void SrvOnErr(const Events::EvErr& ev);

    const StlConfig m_config;
    const std::uint64_t m_srcId;
    IStl2Owner& m_owner;
    IStlTransport& m_transport;
    StlStatistics m_stats;
    ObLogV2::Log m_log;
    ObLogV2::Tag m_tagPacket{"packet", 16};
    ObLogV2::Tag m_tagState{"state", 16};
    ObLogV2::Tag m_tagFsmEv{"FsmEv", 16};
    ObLogV2::Tag m_tagFsmWarning{"FsmWarning", 16};
    ObLogV2::Tag m_tagFsmErr{"FsmErr", 16};
    Fsm m_fsm;
    std::unique_ptr<Session> m_currSession;
    std::unique_ptr<SessionEnv> m_env;
    iCore::MsgTimerEx m_fragTimer;
    // A server whose reading is held answers the client's liveness check on its own clock.
    iCore::MsgTimerEx m_keepaliveTimer;
    bool m_receivingHeld = false;  // the transport reads nothing for now: no packet is timed
    bool m_keepaliveRunning = false;
    bool m_heldSinceKeepalive = false;  // reading was held at some time since the last keepalive
    std::set<int> m_awaitedAnswers;     // answers of requests sent, by command, not received yet
    int m_queuedNotices = 0;  // owner notices posted and not yet run
};

}  // namespace SessTranspLayer
