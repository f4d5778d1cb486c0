#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppVdi/Client/ClientAddresses.h"
#include "Support/ThrownText.h"
#include "Utils/StringUtils.h"

namespace {

using namespace AppVdi::Client;

TEST(ClientAddresses, TheMediaServerListensWhereConfigured) {
    struct Case {
        std::optional<std::string> configured;
        std::string addr;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "127.0.0.1:0"},
        {"10120", "127.0.0.1:10120"},
        {"ws://127.0.0.1:10120", "127.0.0.1:10120"},
        {"WS://10121", "127.0.0.1:10121"},
        {"0.0.0.0:10120", "0.0.0.0:10120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured.value_or("<absent>"));
        EXPECT_EQ(MediaListenAddr(c.configured).ToString(), c.addr);
    }
}

// Every documented form of the media address: the command port is its port + 5, none where
// the system picks the port.
TEST(ClientAddresses, TheCommandPortFollowsTheMediaAddress) {
    struct Case {
        std::optional<std::string> configured;
        std::optional<int> port;
    };
    // The forms differ but the sum is the same: 10130 + 5 = 10135 whatever the host. 65530 is the
    // last port that leaves room.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"10120", 10125},
        {"127.0.0.1:0", std::nullopt},
        {"0.0.0.0:0", std::nullopt},
        {"0", std::nullopt},
        {"ws://127.0.0.1:10120", 10125},
        {"0.0.0.0:10130", 10135},
        {"65530", 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured.value_or("<absent>"));
        EXPECT_EQ(EndpointExtCmdPort(c.configured), c.port);
    }
}

TEST(ClientAddresses, AnAddressTheClientCannotUseIsRefused) {
    struct Case {
        std::function<void()> fn;
        std::wstring text;
    };
    // TLS is refused in any spelling, and also with port 0, where there would be no command port
    // to work out. A server address needs its host: a bare port, enough for the media address, is
    // refused.
    const std::vector<Case> cases = {
        {[] { MediaListenAddr("Wss://127.0.0.1:10120"); },
         L"VelVdiWebSocketListenPort 'Wss://127.0.0.1:10120': TLS (wss) is not supported by the media WebSocket server"},
        {[] { MediaListenAddr("ws://127.0.0.1:port"); }, L"VelVdiWebSocketListenPort 'ws://127.0.0.1:port': "},
        {[] { EndpointExtCmdPort("ws:"); }, L"VelVdiWebSocketListenPort 'ws:': "},
        {[] { EndpointExtCmdPort("127.0.0.1:65531"); },
         L"VelVdiWebSocketListenPort '127.0.0.1:65531': the external-command port 65536 is out of range 0..65535"},
        {[] { EndpointExtCmdPort("wss://127.0.0.1:0"); }, L"VelVdiWebSocketListenPort 'wss://127.0.0.1:0': TLS"},
        {[] { ServerAddr(std::string("10119"), std::nullopt); }, L"server address '10119': host:port expected"},
        {[] { ServerAddr(std::nullopt, std::string("10119")); }, L"VelVdiCliTcpServer '10119': host:port expected"},
        {[] { ServerAddr(std::string("127.0.0.1:70000"), std::nullopt); }, L"server address '127.0.0.1:70000': "},
    };
    for (const Case& c : cases) {
        const std::wstring thrown = Testing::ThrownText(c.fn);
        SCOPED_TRACE(Utils::WideToUtf8(thrown));
        // Only the start is compared, so rows ending in ": " leave the detail that follows open.
        EXPECT_EQ(thrown.rfind(c.text, 0), 0u);
    }
}

TEST(ClientAddresses, TheCommandLineNamesTheServerBeforeTheConfiguration) {
    // With both given, the first argument wins. Its errors say "server address", those of the
    // second name the setting.
    EXPECT_EQ(ServerAddr(std::string("127.0.0.1:1"), std::string("127.0.0.2:2"))->ToString(), "127.0.0.1:1");
    EXPECT_EQ(ServerAddr(std::nullopt, std::string("127.0.0.2:2"))->ToString(), "127.0.0.2:2");
    EXPECT_FALSE(ServerAddr(std::nullopt, std::nullopt));
    // An empty setting counts as none, not as a malformed address.
    EXPECT_FALSE(ServerAddr(std::nullopt, std::string()));
}

}  // namespace
