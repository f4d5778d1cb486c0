#pragma once

#include <cstdint>
#include <memory>

#include "SessTranspLayer/IStlTransport.h"
#include "SessTranspLayer/StlConfig.h"
#include "SessTranspLayer/StlStatistics.h"
#include "Utils/ByteArray.h"

namespace ObLogV2 {
class Log;
}

namespace SessTranspLayer {

class StlConnectionImpl;

// One end (client or server) of a session over a byte transport: numbered packets inside
// a session, a handshake, pings from the client, time-outs, and a new session after any
// loss, corruption or reordering (the client opens it by itself). Nothing is resent.
// Lives on the message thread that constructs it; every call is made there.
//
// Usage:
//     StlConnection conn(config, parentLog, owner, transport);  // a client starts connecting
//     conn.SendData(payload);  // one cmdData packet, cut into chunks of m_maxPacketSize
class StlConnection {
public:
    // A config with m_maxPacketSize 0 throws ESS::Exception.
    StlConnection(const StlConfig& config, ObLogV2::Log& parentLog, IStl2Owner& owner, IStlTransport& transport);
    ~StlConnection();
    StlConnection(const StlConnection&) = delete;
    StlConnection& operator=(const StlConnection&) = delete;

    void Connect();
    void Disconnect();
    // Outside a session, or above m_maxPayloadSize: logged and dropped.
    void SendData(const Utils::ByteArray& data);
    // False from a session's close on, also inside its Disconnected notice.
    bool IsConnected() const;
    std::uint64_t SrcId() const;
    StlStatistics GetStatistics() const;
    // The bytes of the next cmdData packet of the current session, not sent; the packet
    // number is used up. Requires a session.
    Utils::ByteArray GetRawPacket(const Utils::ByteArray& data);
    // The transport reads nothing for a while (true) or reads again (false), for as long as
    // its user likes: meanwhile neither a half-read packet nor an answer is timed (on release
    // each has the whole time again); a server answers the client's pings ahead (a cmdPong
    // at once and every half response time, until a period after the release), and a client
    // goes on pinging. So the peer sees a live session all along. Outside a session (also
    // from the Disconnected notice on) the hold is only noted, for the next session.
    void HoldReceiving(bool held);

private:
    std::unique_ptr<StlConnectionImpl> m_impl;
};

}  // namespace SessTranspLayer
