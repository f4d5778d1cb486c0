#pragma once

// How the UDP log output cuts a line into datagrams, and which target texts it accepts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ObLogUdp {

inline constexpr std::size_t c_udpLogPieceBytes = 512;
inline constexpr std::string_view c_udpLogMoreMarker = "[...]";

// Pieces of at most 512 bytes of the UTF-8 line, each but the last followed by "[...]";
// none for an empty line. Cut at byte positions (a character may be split).
std::vector<std::string> SplitLogDatagrams(std::string_view utf8Line);

// A target text "host:port" split at its last ':'.
struct UdpLogTarget {
    std::string m_host;
    std::int32_t m_port = 0;
};

// The target, or nothing with *reason set: no ':', an empty host, or a port that is not
// a decimal number from 0 to 65535.
std::optional<UdpLogTarget> ParseUdpLogTarget(const std::string& text, std::string* reason);

// Whether the host is a numeric IPv4 loopback address (127.0.0.0/8): the only targets to
// which the output sends its plain text unless told otherwise.
bool IsLoopbackV4Host(const std::string& host);

}  // namespace ObLogUdp
