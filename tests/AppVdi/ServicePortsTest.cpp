// What the host service serves as its ports: the sockets a service manager hands it, checked
// against its configuration; and whom its own clients talk to.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppVdi/WinService/ServiceServerCheck.h"
#include "AppVdi/WinService/ServiceSockets.h"
#include "Support/ThrownText.h"
#include "Utils/StringUtils.h"

namespace {

using AppVdi::WinService::ServiceSockets;
using AppVdi::WinService::ServiceSocketsFrom;

// Each call makes its own descriptor object, so two sockets never share a pointer and a test can
// tell by the pointer which one went where. The port is just the number given here.
Platform::HandedSocket Handed(const std::string& name, std::uint16_t port) {
    return {name, std::make_shared<const Platform::UniqueFd>(), port};
}

TEST(ServiceSockets, EachHandedSocketServesItsListenerWhereTheConfigurationAgrees) {
    const Platform::HandedSocket desktop = Handed("desktop", 10120), user = Handed("user", 10119),
                                 keyValue = Handed("keyvalue", 10118);
    // The two numbers are the desktop port and then the key-value port. None is passed for 'user',
    // so its 10119 has nothing to agree with.
    const ServiceSockets all = ServiceSocketsFrom({{desktop, user, keyValue}, ""}, 10120, 10118);
    // These compare pointers: the very descriptor handed in must come back under its own name, not
    // another one swapped in.
    EXPECT_EQ(all.m_desktop, desktop.m_fd);
    EXPECT_EQ(all.m_user, user.m_fd);
    EXPECT_EQ(all.m_keyValue, keyValue.m_fd);
    // Some handed, the others bound by the service; a configured port of 0 takes any.
    const ServiceSockets some = ServiceSocketsFrom({{user}, ""}, 0, 0);
    EXPECT_EQ(some.m_desktop, nullptr);
    EXPECT_EQ(some.m_user, user.m_fd);
    // For 'desktop' a configured 0 accepts the handed 10120; for 'keyvalue' a 0 means there is no
    // store, and a handed socket is refused (see the cases below).
    EXPECT_EQ(ServiceSocketsFrom({{desktop}, ""}, 0, 0).m_desktop, desktop.m_fd);
    // Configured ports alone demand nothing: with no socket handed and no error text, the result
    // is three null pointers and no throw.
    const ServiceSockets none = ServiceSocketsFrom({}, 10120, 10118);
    EXPECT_FALSE(none.m_desktop || none.m_user || none.m_keyValue);
}

TEST(ServiceSockets, WhatTheServiceCannotServeAsConfiguredIsAStartError) {
    // Stands before every reason, also before an error that already came with the handed result,
    // as in the first case.
    const std::string prefix = "the service manager's sockets: ";
    const struct {
        Platform::HandedSocketsResult handed;
        int jsPort, kvPort;
        std::string why;
    } cases[] = {
        {{{}, "the descriptor 3 handed as 'desktop' is not listening"},
         10120,
         10118,
         "the descriptor 3 handed as 'desktop' is not listening"},
        {{{Handed("desktop", 10121)}, ""},
         10120,
         10118,
         "the socket handed as 'desktop' listens on port 10121, VelVdiWebSocketListenPort names 10120: the socket "
         "unit and service_config.ini must agree"},
        {{{Handed("keyvalue", 10119)}, ""},
         10120,
         10118,
         "the socket handed as 'keyvalue' listens on port 10119, VelKeyValueSrvPort names 10118: the socket unit "
         "and service_config.ini must agree"},
        {{{Handed("keyvalue", 10118)}, ""},
         10120,
         0,
         "a socket is handed as 'keyvalue' (port 10118), and VelKeyValueSrvPort is 0 (no key-value store)"},
        {{{Handed("unknown", 10120)}, ""},
         10120,
         10118,
         "a socket is handed as 'unknown' (port 10120): the service takes 'desktop', 'user' and 'keyvalue'"},
        {{{Handed("user", 10119), Handed("user", 10117)}, ""},
         10120,
         10118,
         "more than one socket is handed as 'user'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The whole text is compared, so a reworded message must be changed here too. The result
        // is discarded because only the throw counts.
        EXPECT_EQ(Testing::ThrownText([&] { static_cast<void>(ServiceSocketsFrom(c.handed, c.jsPort, c.kvPort)); }),
                  Utils::Utf8ToWide(prefix + c.why));
    }
}

TEST(ServiceServerCheck, OnlyAListenerOfRootOrOfTheClientsOwnAccountIsTalkedTo) {
    using AppVdi::WinService::details::ServerFault;
    const std::string at = "127.0.0.1:10118";
    const struct {
        // The listening socket's uid, then the accepting one's. An unknown listener is a fault,
        // while an unknown acceptor passes if the listener is root's or the account's own.
        Win32::ServerAccounts accounts;
        // The uid of the client's own account. Being root widens nothing: with 0 here, a listener
        // of uid 65534 is still refused.
        std::uint32_t own;
        std::optional<std::string> fault;
    } cases[] = {
        {{0, std::nullopt}, 1000, std::nullopt},  // the service's, not accepted yet
        {{0, 0}, 1000, std::nullopt},
        {{1000, 1000}, 1000, std::nullopt},  // a service the account runs itself
        {{0, 0}, 0, std::nullopt},
        {{65534, std::nullopt},
         1000,
         "the socket listening at 127.0.0.1:10118 is of uid 65534, not the service's (root's) nor this account's"},
        {{65534, 65534},
         0,
         "the socket listening at 127.0.0.1:10118 is of uid 65534, not the service's (root's) nor this account's"},
        {{0, 65534},
         1000,
         "the connection to 127.0.0.1:10118 was accepted by uid 65534, not by the service (root) nor this account"},
        {{std::nullopt, std::nullopt},
         1000,
         "no listening socket is seen at 127.0.0.1:10118: the service's listener cannot be told"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.value_or("passes"));
        // Compares optionals, so a fault where none is expected fails just as a missing one does.
        EXPECT_EQ(ServerFault(c.accounts, c.own, at), c.fault);
    }
}

}  // namespace
