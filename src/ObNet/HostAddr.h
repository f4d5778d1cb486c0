#pragma once

// The address value of every network endpoint: a host text (numeric IPv4/IPv6 or a name),
// an optional service text (what stood before "://") and a port (-1: none).
//
// Usage:
//     ObNet::HostAddr a(ObNet::HostAddr::LoopbackV4, 10120);   // "127.0.0.1:10120"
//     auto b = ObNet::HostAddr::Make(hostFromConfig, portFromConfig);  // refuses bad ports
//     if (!b) Report(b.Msg());

#include <cstdint>
#include <string>

#include "Utils/Result.h"

namespace boost::asio::ip {
class address;
}

namespace ObNet {

class HostAddr {
public:
    struct Addr {
        // Splits at "://": "ws://h" gives service "ws" and host "h"; no piece or more than
        // two pieces throws ESS::Exception "<text> is an incorrect address".
        explicit Addr(const std::string& text);
        explicit Addr(const boost::asio::ip::address& address);
        Addr() = default;

        bool operator==(const Addr&) const = default;

        std::string host;
        std::string service;
    };

    enum SpecHost : std::int32_t { LoopbackV4 = 0, LoopbackV6 = 1, BroadcastV4 = 2, AnyV4 = 3, AnyV6 = 4 };

    // The empty address: no host, no service, port -1.
    HostAddr() = default;
    // The constructors below assert IsConsistent(): callers pass checked values. Ports
    // from outside input go through Make, which refuses them with an error instead.
    HostAddr(SpecHost host, std::int32_t port);
    HostAddr(const std::string& host, std::int32_t port);
    HostAddr(const boost::asio::ip::address& address, std::int32_t port);

    // A validating factory for host and port texts of configuration or a command line:
    // a bad address text or a port outside 0..65535 is an error result, never a stop.
    static Utils::ResultTx<HostAddr, std::wstring> Make(const std::string& host, std::int64_t port);
    static Utils::ResultTx<HostAddr, std::wstring> Make(SpecHost host, std::int64_t port);
    // The same with the port as decimal text (no sign, no blanks).
    static Utils::ResultTx<HostAddr, std::wstring> Make(const std::string& host, const std::string& portText);

    static std::string SpecHost2Str(SpecHost host);

    bool IsEmpty() const;
    bool IsConsistent() const;
    // "host:port", or "<empty>" for the empty address; the service is not shown.
    std::string ToString() const;

    bool operator==(const HostAddr& other) const {
        return address.service == other.address.service && port == other.port && address.host == other.address.host;
    }

    Addr address;
    std::int32_t port = -1;
};

}  // namespace ObNet
