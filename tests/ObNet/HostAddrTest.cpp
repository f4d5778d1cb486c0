/*
 * Checks how network addresses are taken apart, validated, compared, printed and turned into
 * Boost.Asio endpoints. HostAddr holds an optional service, a host and a port; its constructors
 * assert that these are consistent, whereas Make reports bad input through its result. Unusable
 * address text raises an ESS::Exception in HostAddr::Addr. The last test covers the simpler
 * ObNet::Addr, which splits "ip:port" and falls back on a default host.
 */
#include "ObNet/HostAddr.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ESS/Exceptions.h"
#include "ObNet/Addr.h"
#include "ObNet/HostAddr2BoostEndpoint.h"
#include "Support/AssertionCatcher.h"
#include "Utils/BadLexicalCast.h"

namespace {

using ObNet::HostAddr;

TEST(HostAddrTest, SplitsServiceAndHostAtTheSeparator) {
    struct Case {
        std::string text;
        std::string service;
        std::string host;
    };
    const Case cases[] = {
        {"ws://127.0.0.1", "ws", "127.0.0.1"},
        {"://127.0.0.1", "", "127.0.0.1"},
        {"127.0.0.1", "", "127.0.0.1"},
        {"ws://", "", "ws"},
        {"::1", "", "::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const HostAddr::Addr addr(c.text);
        EXPECT_EQ(addr.service, c.service);
        EXPECT_EQ(addr.host, c.host);
    }
}

TEST(HostAddrTest, RefusesTextsWithoutHostOrWithThreePieces) {
    // The first three texts leave no piece at all and the last leaves three; only one or two are
    // accepted.
    for (const std::string text : {"", "://", "://://", "a://b://c"}) {
        SCOPED_TRACE(text);
        try {
            const HostAddr::Addr addr(text);
            ADD_FAILURE() << "accepted";
        } catch (const ESS::Exception& e) {
            // Widening character by character is enough here because the texts are plain ASCII.
            EXPECT_EQ(e.Text(), std::wstring(text.begin(), text.end()) + L" is an incorrect address");
        }
    }
}

TEST(HostAddrTest, PrintsHostAndPortOrEmpty) {
    EXPECT_EQ(HostAddr(HostAddr::LoopbackV4, 10120).ToString(), "127.0.0.1:10120");
    EXPECT_EQ(HostAddr().ToString(), "<empty>");
    EXPECT_TRUE(HostAddr().IsEmpty());
    EXPECT_EQ(HostAddr("localhost", 80).ToString(), "localhost:80");
    const HostAddr withService("ws://10.0.0.1", 443);
    EXPECT_EQ(withService.address.service, "ws");
    // The service is kept in the address but left out of the text, so two unequal addresses can
    // print alike.
    EXPECT_EQ(withService.ToString(), "10.0.0.1:443");
}

TEST(HostAddrTest, SpecialHostsHaveTheirTexts) {
    EXPECT_EQ(HostAddr::SpecHost2Str(HostAddr::LoopbackV4), "127.0.0.1");
    EXPECT_EQ(HostAddr::SpecHost2Str(HostAddr::LoopbackV6), "::1");
    EXPECT_EQ(HostAddr::SpecHost2Str(HostAddr::BroadcastV4), "255.255.255.255");
    EXPECT_EQ(HostAddr::SpecHost2Str(HostAddr::AnyV4), "0.0.0.0");
    EXPECT_EQ(HostAddr::SpecHost2Str(HostAddr::AnyV6), "::");
    Testing::AssertionCatcher catcher;
    // The cast makes a value without a case of its own, which must end in the assertion and not in
    // some default text.
    EXPECT_EQ(catcher.Catch([] { static_cast<void>(HostAddr::SpecHost2Str(static_cast<HostAddr::SpecHost>(5))); }),
              L"Wrong enum");
}

TEST(HostAddrTest, ConsistencyOfPortsIsAssertedByTheConstructors) {
    Testing::AssertionCatcher catcher;
    // The two ends of the valid range, with their outer neighbours -1 and 65536 tried below. The
    // catcher returns nullopt when no assertion fired.
    for (const int port : {0, 65535}) {
        EXPECT_EQ(catcher.Catch([port] { static_cast<void>(HostAddr("10.0.0.1", port)); }), std::nullopt) << port;
    }
    for (const int port : {-1, 65536}) {
        EXPECT_EQ(catcher.Catch([port] { static_cast<void>(HostAddr("10.0.0.1", port)); }), L"IsConsistent()")
            << port;
    }
    // With a service any port but -1 is consistent.
    EXPECT_EQ(catcher.Catch([] { static_cast<void>(HostAddr("ws://h", 70000)); }), std::nullopt);
    EXPECT_EQ(catcher.Catch([] { static_cast<void>(HostAddr("ws://h", -1)); }), L"IsConsistent()");
}

TEST(HostAddrTest, MakeRefusesOutsideInputWithAnError) {
    struct Case {
        std::string host;
        std::string port;
        bool ok;
    };
    // The port must be a whole number from 0 to 65535 with nothing around it: a leading blank, a
    // trailing letter and a number too long for an integer are all refused. Bad hosts give an
    // error result too, although the same text makes HostAddr::Addr throw.
    const Case cases[] = {
        {"127.0.0.1", "0", true},      {"127.0.0.1", "65535", true}, {"127.0.0.1", "65536", false},
        {"127.0.0.1", "-1", false},    {"127.0.0.1", "", false},     {"127.0.0.1", " 80", false},
        {"127.0.0.1", "80x", false},   {"127.0.0.1", "99999999999999999999", false},
        {"", "80", false},             {"a://b://c", "80", false},   {"ws://h", "80", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " / " + c.port);
        const auto result = HostAddr::Make(c.host, c.port);
        // The message is read only when the result is a failure.
        EXPECT_EQ(result.Ok(), c.ok) << (result.Ok() ? std::wstring() : result.Msg());
        if (c.ok) {
            // Only accepted rows get here, so std::stoi does not meet the malformed port texts.
            EXPECT_EQ(result->port, std::stoi(c.port));
        }
    }
    EXPECT_FALSE(HostAddr::Make(HostAddr::AnyV4, 70000).Ok());
    EXPECT_EQ(HostAddr::Make(HostAddr::AnyV4, 1234)->ToString(), "0.0.0.0:1234");
}

TEST(HostAddrTest, EqualityComparesServiceHostAndPort) {
    EXPECT_EQ(HostAddr("10.0.0.1", 80), HostAddr("10.0.0.1", 80));
    // The two differ in nothing but the service.
    EXPECT_NE(HostAddr("ws://10.0.0.1", 80), HostAddr("wss://10.0.0.1", 80));
    EXPECT_NE(HostAddr("10.0.0.1", 80), HostAddr("10.0.0.1", 81));
    EXPECT_NE(HostAddr("10.0.0.1", 80), HostAddr("10.0.0.2", 80));
}

TEST(HostAddrTest, EndPointConversionTakesNumericHostsOnly) {
    boost::asio::ip::tcp::endpoint tcp;
    EXPECT_TRUE(ObNet::TryConvertTcpEndPoint(HostAddr(HostAddr::AnyV6, 5000), tcp));
    EXPECT_TRUE(tcp.address().is_v6());
    EXPECT_TRUE(tcp.address().is_unspecified());
    EXPECT_EQ(tcp.port(), 5000);

    boost::asio::ip::udp::endpoint udp;
    EXPECT_TRUE(ObNet::TryConvertUdpEndPoint(HostAddr("192.168.1.5", 8080), udp));
    EXPECT_EQ(udp.address().to_string(), "192.168.1.5");
    EXPECT_EQ(udp.port(), 8080);

    // Keeps the earlier endpoint to show that a failed conversion leaves the output argument
    // untouched.
    const boost::asio::ip::tcp::endpoint before = tcp;
    EXPECT_FALSE(ObNet::TryConvertTcpEndPoint(HostAddr("localhost", 80), tcp));
    // The host is numeric this time, so it is the service that prevents the conversion.
    EXPECT_FALSE(ObNet::TryConvertTcpEndPoint(HostAddr("ws://10.0.0.1", 443), tcp));
    EXPECT_EQ(tcp, before);

    Testing::AssertionCatcher catcher;
    // An empty address is a caller's error and asserts, unlike a host name, which just returns
    // false.
    EXPECT_EQ(catcher.Catch([&tcp] { static_cast<void>(ObNet::TryConvertTcpEndPoint(HostAddr(), tcp)); }),
              L"!addr.IsEmpty()");
}

TEST(HostAddrTest, AddressFromALibraryAddressKeepsItsText) {
    const boost::asio::ip::address scoped = boost::asio::ip::make_address("fe80::1%lo");
    const HostAddr v6(scoped, 7);
    // Compared with the library's own text and not with the literal above, since the library may
    // write the scope as an interface name or as a number.
    EXPECT_EQ(v6.address.host, scoped.to_string());
    EXPECT_NE(v6.address.host.find('%'), std::string::npos);  // the scope stays
    EXPECT_EQ(HostAddr(boost::asio::ip::make_address("10.1.2.3"), 8).ToString(), "10.1.2.3:8");
    EXPECT_TRUE(v6.address.service.empty());
}

TEST(AddrTest, SplitsAtTheFirstColonWithADefaultHost) {
    const ObNet::Addr full("192.168.1.5:8080", "127.0.0.1");
    EXPECT_EQ(full.ip, "192.168.1.5");
    EXPECT_EQ(full.port, 8080);
    // Without a colon the whole text is the port and the second argument supplies the host.
    const ObNet::Addr portOnly("8080", "127.0.0.1");
    EXPECT_EQ(portOnly.ip, "127.0.0.1");
    EXPECT_EQ(portOnly.port, 8080);
    try {
        // An empty default is refused only when it is needed, that is, when the text brings no
        // host itself.
        const ObNet::Addr noDefault("8080", "");
        ADD_FAILURE() << "accepted";
    } catch (const ESS::Exception& e) {
        EXPECT_EQ(e.Text(), L"Default IP is empty for 8080");
    }
    // An IPv6 literal splits at its first colon: the port text ":1:80" is no integer.
    EXPECT_THROW(ObNet::Addr("::1:80", "127.0.0.1"), BadLexicalCast);
}

}  // namespace
