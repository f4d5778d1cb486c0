#pragma once

#include <cstdint>
#include <string>

namespace ObNet {

// A "host:port" text split at its first ':'. Without ':' the whole text is the port and the
// host is defaultHost (an empty default throws ESS::Exception "Default IP is empty for
// <text>"); a port that is no integer throws BadLexicalCast.
struct Addr {
    Addr(const std::string& text, std::string defaultHost);

    std::string ip;
    std::int32_t port = -1;
};

}  // namespace ObNet
