/*
 * Builds the check a client runs on its connection's two addresses; the answer is a text saying
 * why to refuse, or nothing when the server passes. The closure validates the addresses, looks up
 * the accounts behind the server's sockets, and leaves the verdict to ServerFault. An unusable
 * address, a listener not found and a failed look-up each give a text too, so doubt counts as
 * refusal.
 */
#include "AppVdi/WinService/ServiceServerCheck.h"

#include <arpa/inet.h>

#include <exception>

#include <fmt/format.h>

#include "AppVdi/WinService/FindProcByPort.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/StringUtils.h"

namespace AppVdi::WinService {

namespace {

bool Trusted(std::uint32_t uid, std::uint32_t ownUid) { return uid == 0 || uid == ownUid; }

}  // namespace

namespace details {

std::optional<std::string> ServerFault(const Win32::ServerAccounts& accounts, std::uint32_t ownUid,
                                       const std::string& server) {
    // Has to come first, as the next test dereferences m_listener.
    if (!accounts.m_listener) {
        return fmt::format("no listening socket is seen at {}: the service's listener cannot be told", server);
    }
    if (!Trusted(*accounts.m_listener, ownUid)) {
        return fmt::format("the socket listening at {} is of uid {}, not the service's (root's) nor this account's",
                           server, *accounts.m_listener);
    }
    // An empty m_acceptedBy passes on the listener's account alone. With ownUid 1000, listener 0
    // and acceptor 1001, the listener passes and this test refuses.
    if (accounts.m_acceptedBy && !Trusted(*accounts.m_acceptedBy, ownUid)) {
        return fmt::format("the connection to {} was accepted by uid {}, not by the service (root) nor this account",
                           server, *accounts.m_acceptedBy);
    }
    return std::nullopt;
}

}  // namespace details

ObWebSock::ServerCheck ServiceServerCheck(std::uint32_t ownUid) {
    return [ownUid](const ObNet::HostAddr& ours, const ObNet::HostAddr& server) -> std::optional<std::string> {
        const std::string where = server.address.host + ":" + std::to_string(server.port);
        const std::optional<std::uint32_t> ourAddr = Ipv4HostAddress(ours.address.host);
        const std::optional<std::uint32_t> serverAddr = Ipv4HostAddress(server.address.host);
        // The port ranges are tested before the casts below, which would turn 65536 into port 0
        // and look up another connection.
        if (!ourAddr || !serverAddr || ours.port < 0 || ours.port > 0xFFFF || server.port < 0 || server.port > 0xFFFF) {
            return "the server " + where + " is not an IPv4 one: its listener cannot be told";
        }
        try {
            const Win32::ServerAccounts accounts =
                Win32::ServerOfConnection(*ourAddr, htons(static_cast<std::uint16_t>(ours.port)), *serverAddr,
                                          htons(static_cast<std::uint16_t>(server.port)));
            return details::ServerFault(accounts, ownUid, where);
        } catch (const std::exception& e) {
            return "the listener at " + where +
                   " cannot be told: " + Utils::WideToUtf8(Utils::ExceptionInfo(e).m_messageText);
        }
    };
}

}  // namespace AppVdi::WinService
