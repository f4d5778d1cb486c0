#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Utils/StatisticElement.h"

namespace ObWebSock {

namespace details {

using StatElement = Utils::StatisticElement<std::uint64_t, std::uint64_t, std::uint32_t>;

// Process-wide counters of the WebSocket layer. The creation counters only grow.
struct DetailStats {
    std::uint64_t m_servers = 0;          // "Srv"
    std::uint64_t m_clientSockets = 0;    // "RegularWs"
    std::uint64_t m_acceptedSockets = 0;  // "IncomingWs"
    StatElement m_sentText;               // bytes per message
    StatElement m_sentBinary;
    StatElement m_recvText;
    StatElement m_recvBinary;
    std::int32_t m_sockets = 0;  // engine sockets alive now

    // "Srv: S; RegularWs: R; IncomingWs: I\n" and the four elements' lines.
    std::string ToString() const;
};

// Runs fn under the statistics' lock (held for the whole call).
void UpdateStats(const std::function<void(DetailStats&)>& fn);

}  // namespace details

// A consistent copy of every counter, taken under one lock.
struct WebSockStats {
    WebSockStats();

    // "(bad)" when not valid, else "OK" or "leaked sockets N"; with details a line break and
    // the counters' text follow.
    std::string ToString(bool details) const;

    std::int32_t m_sockets = 0;
    bool m_valid = false;
    details::DetailStats m_details;
};

}  // namespace ObWebSock
