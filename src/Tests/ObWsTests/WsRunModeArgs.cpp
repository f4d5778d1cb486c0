/*
 * Turns the positional parameters of a run mode into an address and a TLS flag, and formats
 * addresses for the log. ParsePeerArgs reads each parameter through GetArg, so a missing one and
 * an empty one look alike and select a default.
 */
#include "Tests/ObWsTests/WsRunModeArgs.h"

#include <fmt/format.h>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"

namespace ObWsTests {

namespace {

constexpr int c_defaultPort = 1234;

}  // namespace

std::string GetArg(const Utils::ArgStringList& args, std::size_t i) {
    if (args.size() <= i) return std::string();
    ObLog::Root().Add(ObLogV2::TagInfo(), "Arg[{}]: {}\n", i, args[i]);
    return args[i];
}

std::optional<PeerArgs> ParsePeerArgs(const Utils::ArgStringList& args, ObNet::HostAddr::SpecHost defaultHost) {
    const std::string port = GetArg(args, 0);
    const std::string host = GetArg(args, 1);
    const std::string tls = GetArg(args, 2);

    PeerArgs result;
    // Exactly these two spellings count: "True" or "1" leaves TLS off without an error.
    result.m_tls = tls == "true" || tls == "TRUE";
    // An empty port drops even a given host and takes defaultHost with 1234; port "8080" with no
    // host becomes defaultHost's text plus "8080".
    const auto addr = port.empty()
                          ? ObNet::HostAddr::Make(defaultHost, c_defaultPort)
                          : ObNet::HostAddr::Make(host.empty() ? ObNet::HostAddr::SpecHost2Str(defaultHost) : host,
                                                  port);
    if (!addr) {
        Utils::FmtCout::Instance().Write(L"error: bad address: " + addr.Msg());
        return std::nullopt;
    }
    result.m_addr = *addr;
    return result;
}

std::string AddrText(const ObNet::HostAddr& addr) {
    return fmt::format("Host: {} Service: {} Port: {}", addr.address.host, addr.address.service, addr.port);
}

}  // namespace ObWsTests
