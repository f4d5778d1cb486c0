/*
 * Builds host addresses from text, from a special host or from an Asio address, and checks their
 * ports. The constructors throw on malformed text and assert consistency, while the Make functions
 * report the same problems as an error result, which suits input that may be wrong. Host text is
 * split into an optional service and a host, and the other forms of Make end in the one taking
 * text and a numeric port.
 */
#include "ObNet/HostAddr.h"

#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "Utils/StringUtils.h"

namespace ObNet {

namespace {

constexpr std::int64_t c_maxPort = 65535;

std::vector<std::string> SplitAtSeparator(const std::string& text) {
    static constexpr std::string_view c_separator = "://";
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    while (true) {
        const std::size_t pos = text.find(c_separator, begin);
        const std::size_t end = pos == std::string::npos ? text.size() : pos;
        // Empty pieces are dropped: "://h" yields just "h", while "" and "://" yield nothing,
        // which the address constructor rejects.
        if (end > begin) pieces.push_back(text.substr(begin, end - begin));
        if (pos == std::string::npos) break;
        begin = pos + c_separator.size();
    }
    return pieces;
}

using MakeResult = Utils::ResultTx<HostAddr, std::wstring>;

MakeResult PortError(std::int64_t port) {
    return MakeResult(L"BadPort", ESS_LOCATION,
                      Utils::AnsiToWide(fmt::format("port {} is outside 0..{}", port, c_maxPort)));
}

}  // namespace

HostAddr::Addr::Addr(const std::string& text) {
    const std::vector<std::string> pieces = SplitAtSeparator(text);
    if (pieces.empty() || pieces.size() > 2) ESS_THROW(ESS::Exception, text + " is an incorrect address");
    if (pieces.size() == 1) {
        host = pieces[0];
    } else {
        service = pieces[0];
        host = pieces[1];
    }
}

HostAddr::Addr::Addr(const boost::asio::ip::address& address) {
    try {
        host = address.to_string();
    } catch (const boost::system::system_error&) {
        ESS_HALT("!ec");  // a library address always has a text form
    }
}

HostAddr::HostAddr(SpecHost host, std::int32_t port) : port(port) {
    address.host = SpecHost2Str(host);
    ESS_ASSERT(IsConsistent());
}

HostAddr::HostAddr(const std::string& host, std::int32_t port) : address(host), port(port) {
    ESS_ASSERT(IsConsistent());
}

HostAddr::HostAddr(const boost::asio::ip::address& addr, std::int32_t port) : address(addr), port(port) {
    ESS_ASSERT(IsConsistent());
}

MakeResult HostAddr::Make(const std::string& host, std::int64_t port) {
    // Checked in 64 bits before the narrowing cast below, which would otherwise turn 4294967376
    // into port 80.
    if (port < 0 || port > c_maxPort) return PortError(port);
    try {
        Addr parsed(host);
        HostAddr result;
        result.address = std::move(parsed);
        result.port = static_cast<std::int32_t>(port);
        return result;
    } catch (const ESS::Exception& e) {
        return MakeResult(L"BadAddress", ESS_LOCATION, e.Text());
    }
}

MakeResult HostAddr::Make(SpecHost host, std::int64_t port) {
    // Stops integers cast to the enumeration, on which SpecHost2Str would halt. The test relies on
    // these two being the lowest and highest enumerators.
    if (host < LoopbackV4 || host > AnyV6) return MakeResult(L"BadHost", ESS_LOCATION, L"unknown special host");
    return Make(SpecHost2Str(host), port);
}

MakeResult HostAddr::Make(const std::string& host, const std::string& portText) {
    // Digits only: no sign, no blanks, and short enough that the number cannot overflow.
    const bool digits = !portText.empty() && portText.size() <= 9 &&
                        portText.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return MakeResult(L"BadPort", ESS_LOCATION, L"port '" + Utils::AnsiToWide(portText) + L"' is no number");
    // "70000" passes the digit test and is turned down by the range check of the numeric form.
    return Make(host, std::stoll(portText));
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
    if (!address.service.empty()) return port != -1;
    // The unsigned cast lets one comparison cover both ends of the range: -1 becomes 4294967295
    // and fails. With a service, any port but -1 has already passed above.
    if (!address.host.empty()) return static_cast<std::uint32_t>(port) <= c_maxPort;
    return port == -1;
}

std::string HostAddr::ToString() const {
    // Any single field that is set is enough to print, consistent or not: port 80 without a host
    // gives ":80".
    if (port != -1 || !address.service.empty() || !address.host.empty()) return fmt::format("{}:{}", address.host, port);
    return "<empty>";
}

}  // namespace ObNet
