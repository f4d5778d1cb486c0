#pragma once

// The least of the host-address value the sockets need: a host text, an optional service
// text and a port, with the special hosts. The full address type (text parsing with a
// default host, the library-address constructor) lives beside it in the host-address files;
// this one keeps the same names and meaning so the two merge into one.

#include <cstdint>
#include <string>

namespace ObNet {

class HostAddr {
public:
    enum SpecHost : std::int32_t { LoopbackV4 = 0, LoopbackV6 = 1, BroadcastV4 = 2, AnyV4 = 3, AnyV6 = 4 };

    struct Addr {
        Addr() = default;
        // "service://host" or "host"; empty pieces are dropped; none or more than two pieces
        // throw ESS::Exception "<text> is an incorrect address".
        explicit Addr(const std::string& text);

        bool operator==(const Addr& other) const = default;

        std::string host;
        std::string service;
    };

    // The empty address (no host, no service, port -1).
    HostAddr() = default;
    HostAddr(SpecHost host, std::int32_t port);
    HostAddr(const std::string& host, std::int32_t port);

    static std::string SpecHost2Str(SpecHost host);

    bool IsEmpty() const;
    bool IsConsistent() const;
    // "host:port", or "<empty>" for the empty address.
    std::string ToString() const;

    bool operator==(const HostAddr& other) const = default;

    Addr address;
    std::int32_t port = -1;
};

}  // namespace ObNet
