/*
 * Keeps one process-wide set of counters behind a lock, made on first use. UpdateStats changes
 * them in place, while a WebSockStats copies them out and can then be formatted without the lock.
 */
#include "ObWebSock/WebSockStats.h"

#include <fmt/format.h>

#include "Platform/Mutex.h"
#include "Utils/Mutexed.h"

namespace ObWebSock {

namespace details {

namespace {

// The mutex is recursive, so a function run by UpdateStats may call UpdateStats again on the same
// thread.
Utils::Mutexed<DetailStats, Platform::MutexRecursive>& Instance() {
    // Never destroyed: sockets may still count down while static objects go at exit.
    static auto* s_pStats = new Utils::Mutexed<DetailStats, Platform::MutexRecursive>();
    return *s_pStats;
}

}  // namespace

std::string DetailStats::ToString() const {
    return fmt::format("Srv: {}; RegularWs: {}; IncomingWs: {}\n{}\n{}\n{}\n{}", m_servers, m_clientSockets,
                       m_acceptedSockets, m_sentText.ToString("SendText"), m_sentBinary.ToString("SendBin"),
                       m_recvText.ToString("RecvText"), m_recvBinary.ToString("RecvBin"));
}

void UpdateStats(const std::function<void(DetailStats&)>& fn) {
    auto access = Instance().Lock();
    fn(*access);
}

}  // namespace details

WebSockStats::WebSockStats() {
    {
        auto access = details::Instance().Lock();
        m_details = *access;
        m_sockets = access->m_sockets;
    }
    m_valid = true;
}

std::string WebSockStats::ToString(bool details) const {
    if (!m_valid) return "(bad)";
    // Any count other than zero reads as a leak, so with 2 sockets still in use this gives "leaked
    // sockets 2".
    std::string text = m_sockets != 0 ? fmt::format("leaked sockets {}", m_sockets) : "OK";
    if (details) text += "\n" + m_details.ToString();
    return text;
}

}  // namespace ObWebSock
