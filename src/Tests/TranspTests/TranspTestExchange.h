#pragma once

// The packet exchange of one open session of a throughput peer, without threads: numbers
// its data packets, keeps at most c_window of them unconfirmed, confirms what it receives
// (on its next data packet, or with a confirmation-only packet when its own window is shut
// and more than c_confirmAfter received packets wait) and counts both directions.
//
// Usage (on the peer's thread):
//     TranspTests::Exchange ex(transp, payloadSize, log);
//     while (ex.SendNext()) {}   // the peer posts each step instead, to serve its queue between
//     if (ex.OnPacket(packet) == TranspTests::Exchange::Recv::WindowOpen) ... post SendNext

#include <cstdint>

#include "ObLogV2/ObLogNodeV2.h"
#include "Tests/TranspTests/TranspTestPacket.h"
#include "Tests/TranspTests/TranspTestSession.h"
#include "Utils/ByteArray.h"

namespace MediaBridgeControl {
class IMbcTransp;
}

namespace TranspTests {

constexpr int c_window = 8;
constexpr int c_confirmAfter = 3;

class Exchange {
public:
    enum class Recv { Short, WindowOpen, WindowShut };

    // The session starts now; the transport must outlive the exchange.
    Exchange(MediaBridgeControl::IMbcTransp& transp, std::uint64_t payloadSize, const ObLogV2::Log& log);

    // Free places in the send window.
    int HowManyPacketsCanSend() const;
    // Builds, sends and counts one packet.
    void Send(PacketType type);
    // One step of the send loop: a data packet when the window allows; true when one went.
    bool SendNext();
    // A packet from the peer. Short: under the header's 8 bytes, nothing counted.
    // WindowOpen: the caller should go on sending. WindowShut: nothing to send now (a due
    // confirmation-only packet has gone already).
    Recv OnPacket(const Utils::ByteArray& packet);

    const Session& GetSession() const { return m_session; }

private:
    MediaBridgeControl::IMbcTransp& m_transp;
    std::uint64_t m_payloadSize;
    const ObLogV2::Log& m_log;
    std::int32_t m_sentNum = -1;
    std::int32_t m_peerConf = -1;
    std::int32_t m_recvNum = -1;
    std::int32_t m_sentConf = -1;
    Session m_session;
};

}  // namespace TranspTests
