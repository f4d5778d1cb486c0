/*
 * Builds the texts that go into a handshake request and vets the options they come from.
 * RefuseHandshakeInput reports bad input as a reason to show, while CombineQueryParams asserts on
 * an empty key, so the vetting has to come first.
 */
#include "ObWebSock/details/WsBeastUtils.h"

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "ObWebSock/WebSockOptions.h"

namespace ObWebSock::details {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string PercentEncode(const std::string& text) {
    static constexpr char c_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte above 0x7F would be negative and its shifted value would
        // index before the table. The byte 0xC3 gives the digits at 12 and 3, so "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += c_hex[c >> 4];
            out += c_hex[c & 0x0F];
        }
    }
    return out;
}

bool HasCrOrLf(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string CombineQueryParams(const std::map<std::string, std::string>& params) {
    std::string result;
    for (const auto& p : params) {
        ESS_ASSERT(!p.first.empty());
        // The result is empty only before the first parameter, which therefore gets the '?' and
        // later ones the '&'.
        result += result.empty() ? '?' : '&';
        result += PercentEncode(p.first);
        result += '=';
        result += PercentEncode(p.second);
    }
    return result;
}

std::string MakeHostHeader(const ObNet::HostAddr& remote) {
    const std::string& host = remote.address.host;
    // A colon in the host marks an IPv6 address, whose own colons would blur into the port's:
    // "::1" with port 80 becomes "[::1]:80".
    if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, remote.port);
    return fmt::format("{}:{}", host, remote.port);
}

std::optional<std::string> RefuseHandshakeInput(const WebSockOptions& options) {
    // Either sign of TLS is enough to refuse.
    if (options.m_sslCfg || options.m_serverAddr.address.service == "wss") {
        return "TLS (wss) is not supported; the connection is not made in plain text instead";
    }
    for (const auto& [key, value] : options.m_queryParams) {
        if (key.empty()) return "query parameter with an empty name";
        if (HasCrOrLf(key) || HasCrOrLf(value)) return "query parameter with CR or LF: " + key;
    }
    for (const auto& [name, value] : options.m_extraHandshakeHeaders) {
        if (name.empty()) return "handshake header with an empty name";
        // A line break inside a header would end it early and let the rest be read as further
        // headers.
        if (HasCrOrLf(name) || HasCrOrLf(value)) return "handshake header with CR or LF: " + name;
    }
    return std::nullopt;
}

}  // namespace ObWebSock::details


namespace ObWebSock::details {

std::string AddrDetailsText(const ObNet::HostAddr& addr) {
    return fmt::format("Host: {} Service: {} Port: {}", addr.address.host, addr.address.service, addr.port);
}

}  // namespace ObWebSock::details
