#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/UniqueFd.h"

namespace Testing {

// A plain UDP socket on 127.0.0.1 with a port of the system's choosing, for tests that
// check what a component sends: each Receive takes one datagram or gives up after the
// time-out.
class UdpReceiver {
public:
    static constexpr std::chrono::milliseconds c_patience{10000};

    UdpReceiver() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_fd.Valid() && bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }

    // 0 when the socket could not be made.
    std::uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // The next datagram, or nothing within the time-out.
    std::optional<std::string> Receive(std::chrono::milliseconds timeout = c_patience) {
        pollfd pfd{m_fd.Get(), POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        std::string buffer(65536, '\0');
        const ssize_t n = recv(m_fd.Get(), buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

    // Sends one datagram to 127.0.0.1:port.
    bool SendTo(std::uint16_t port, const std::string& bytes) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return sendto(m_fd.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    Platform::UniqueFd m_fd;
    std::uint16_t m_port = 0;
};

}  // namespace Testing
