/*
 * Builds, checks and prints host address values. A host given as text is first split into service
 * and host, while a special host is stored directly as its numeric text. Both constructors that
 * take a port then assert the consistency rule that ties port, host and service together.
 */
#include "ObNet/HostAddrLite.h"

#include <vector>

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"

namespace ObNet {

HostAddr::Addr::Addr(const std::string& text) {
    static const std::string c_separator = "://";
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(c_separator, from);
        const std::string piece = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string::npos) break;
        from = at + c_separator.size();
    }
    if (pieces.empty() || pieces.size() > 2) ESS_THROW(ESS::Exception, text + " is an incorrect address");
    if (pieces.size() == 1) {
        host = pieces[0];
    } else {
        service = pieces[0];
        host = pieces[1];
    }
}

HostAddr::HostAddr(SpecHost host, std::int32_t port) : port(port) {
    address.host = SpecHost2Str(host);
    ESS_ASSERT(IsConsistent());
}

HostAddr::HostAddr(const std::string& host, std::int32_t port) : address(host), port(port) {
    ESS_ASSERT(IsConsistent());
}

std::string HostAddr::SpecHost2Str(SpecHost host) {
    switch (host) {
    case LoopbackV4: return "127.0.0.1";
    case LoopbackV6: return "::1";
    case BroadcastV4: return "255.255.255.255";
    case AnyV4: return "0.0.0.0";
    case AnyV6: return "::";
    }
    ESS_HALT("Wrong enum");
}

bool HostAddr::IsEmpty() const { return address.host.empty() && address.service.empty() && port == -1; }

bool HostAddr::IsConsistent() const {
    // With a service text the port only has to differ from -1; its range is not checked here.
    if (!address.service.empty()) return port != -1;
    // The cast turns a negative port into a huge number (-1 becomes 4294967295), so one comparison
    // enforces both ends of 0..65535.
    if (!address.host.empty()) return static_cast<std::uint32_t>(port) <= 65535;
    return port == -1;
}

std::string HostAddr::ToString() const {
    if (IsEmpty()) return "<empty>";
    return fmt::format("{}:{}", address.host, port);
}

}  // namespace ObNet
