#pragma once

// One peer of the throughput tool on its message thread: holds a media-bridge-control
// transport, opens a session (an Exchange) each time the transport connects, sends as fast
// as the window allows, prints the open session every 30 s and, when destroyed, every
// finished session that sent anything. The thread owns the peer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MediaBridgeControl/MbcTransport.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "Tests/TranspTests/TranspTestExchange.h"
#include "Tests/TranspTests/TranspTestPacket.h"
#include "Tests/TranspTests/TranspTestSession.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTimerEx.h"

namespace TranspTests {

using TranspFactory = std::function<std::unique_ptr<MediaBridgeControl::IMbcTransp>(
    ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events)>;

struct PeerSettings {
    std::string m_name;  // "Srv" or "Client": the prefix of its console lines
    std::uint64_t m_payloadSize = 512;
    bool m_stream = false;    // the transport keeps no packet boundaries (TCP): cut them here
    bool m_recreate = false;  // a transport that went down is replaced
};

// What the entry learns once the thread has stopped.
struct RunState {
    std::atomic<bool> m_failed{false};
};

class Peer : public iCore::MsgObjectThreadOwned, public MediaBridgeControl::IMbcTranspEvents {
public:
    static constexpr int c_reportMs = 30000;
    // A transport that failed for good (a port in use) is made again after this, not at
    // once: an immediate retry would spin.
    static constexpr int c_recreateAfterFatalMs = 1000;

    Peer(const PeerSettings& settings, TranspFactory factory, RunState& state);
    ~Peer() override;

    // The figures of the open session so far, when one is open (for measurements).
    std::optional<Session> OpenSession() const;

private:
    struct Current {
        Current(MediaBridgeControl::IMbcTransp& transp, const PeerSettings& settings, const ObLogV2::Log& log,
                iCore::MsgThread& thread)
            : m_exchange(transp, settings.m_payloadSize, log), m_stream(settings.m_payloadSize), m_timer(thread) {}

        Exchange m_exchange;
        PacketStream m_stream;
        iCore::MsgTimerEx m_timer;
    };

    void OnStateChanged() override;
    void OnRecvData(const Utils::ByteArray& data) override;

    void CreateTransp();
    void OnPacket(const Utils::ByteArray& packet);
    void SendNext();
    void CloseSession();
    void PrintSession();
    void Print(const std::wstring& text);
    // A broken precondition: reported, and the run ends with a failure.
    void Fail(const std::wstring& text);

    PeerSettings m_settings;
    ObLogV2::Log m_log;
    TranspFactory m_createFn;
    RunState& m_state;
    std::vector<Session> m_sessions;  // finished ones, in closing order
    std::unique_ptr<MediaBridgeControl::IMbcTransp> m_transp;
    std::unique_ptr<Current> m_curr;  // uses m_transp: declared after it, destroyed before
};

}  // namespace TranspTests
