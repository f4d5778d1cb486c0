// An example of a converter chain: a log of network events, with byte arrays shown as a
// short hexadecimal dump instead of their own ToString.

#include <concepts>
#include <string>
#include <vector>

#include <boost/algorithm/string/join.hpp>
#include <boost/variant.hpp>

#include "PfrToStr/PfrToStr.h"
#include "Tests/PfrToStrTests/PfrToStrChecks.h"
#include "Utils/ByteArray.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"

namespace {

struct RemotePeer {
    std::string m_host;
    int m_port;
};

namespace Client {

struct Connected {};

struct DataRecv {
    Utils::ByteArray m_data;
};

struct Error {
    std::wstring m_text;
};

}  // namespace Client

namespace Server {

struct Listening {
    int m_port;
};

struct Connected {
    RemotePeer m_peer;
};

struct DataRecv {
    RemotePeer m_peer;
    Utils::ByteArray m_data;
};

struct Disconnected {
    RemotePeer m_peer;
    std::wstring m_reason;
};

}  // namespace Server

using ClientEvent = boost::variant<Client::Connected, Client::DataRecv, Client::Error>;
using ServerEvent = boost::variant<Server::Listening, Server::Connected, Server::DataRecv, Server::Disconnected>;
using Event = boost::variant<ClientEvent, ServerEvent>;

// Only byte arrays themselves: a plain overload would also take whatever converts to one.
struct ConvByteArray {
    template <class T>
    requires std::same_as<T, Utils::ByteArray>
    static bool Convert(const T& data, std::wstring& out) {
        constexpr std::size_t c_shownBytes = 4;
        out = L"[" + Utils::AnsiToWide(data.ToString(c_shownBytes, 0)) + L"]";
        return true;
    }
};

using EventDump = PfrToStr::Config<PfrToStr::ExtraConvChain<ConvByteArray>>;

}  // namespace

namespace PfrToStrTests {

void NetworkEventDump() {
    const RemotePeer peer{"192.168.0.101", 5680};
    const std::vector<Event> events{
        ServerEvent{Server::Listening{80}},
        ServerEvent{Server::Connected{peer}},
        ClientEvent{Client::Connected{}},
        ServerEvent{Server::DataRecv{peer, Utils::ByteArray(std::string("request..."))}},
        ClientEvent{Client::DataRecv{Utils::ByteArray(std::string("response..."))}},
        ServerEvent{Server::Disconnected{peer, L"remote peer is disconnected"}},
    };
    const std::vector<std::wstring> texts = PfrToStr::ToStrings<EventDump>(events, PfrToStr::Options{});
    Utils::FmtCout::Instance().Write(boost::algorithm::join(texts, L"\n"));
}

}  // namespace PfrToStrTests
