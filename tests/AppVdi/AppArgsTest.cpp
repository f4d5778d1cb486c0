/*
 * Checks how the command line and the configured listen ports decide what the process does and
 * which ports it uses. ParseAppArgs turns the parameters into one AppCall alternative, which
 * Describe flattens to text so that a table can compare it. The port functions then derive the
 * external-command port, five above the port served. Refusals are compared by their whole text,
 * because that text tells the user which setting is wrong.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "AppVdi/ServerCommon/AppArgs.h"
#include "AppVdi/WinService/ServiceEntry.h"
#include "Support/ThrownText.h"
#include "Utils/StringUtils.h"

namespace {

using namespace AppVdi::ServerCommon;

// What a call comes to, as one comparable text.
std::string Describe(const AppCall& call) {
    // The alternatives are tried one by one and the final std::get takes the rest to be a
    // ServerCall; a new alternative of AppCall would throw std::bad_variant_access there until it
    // gets a branch of its own.
    if (const auto* mode = std::get_if<ModeCall>(&call)) {
        std::string text = "mode '" + mode->m_name + "'";
        for (const std::string& arg : mode->m_args) text += " " + arg;
        return text;
    }
    if (std::holds_alternative<RequestExit>(call)) return "request exit";
    if (std::holds_alternative<ShowUsage>(call)) return "usage";
    if (std::holds_alternative<ShowVersion>(call)) return "version";
    const auto& server = std::get<ServerCall>(call);
    return server.m_port ? "server on " + std::to_string(*server.m_port) : "server on the configured ports";
}

// The text of the AppArgError fn throws (a start-up error: "Start-up failed: ...", exit 2);
// anything else thrown is a failure.
template <class Fn>
std::wstring AppArgErrorText(const Fn& fn) {
    // The inner try filters by type: an AppArgError is rethrown for ThrownText to turn into text,
    // while another exception is recorded as a failure and swallowed, so its text can't pass for
    // the expected one.
    return Testing::ThrownText([&] {
        try {
            fn();
        } catch (const AppArgError&) {
            throw;
        } catch (...) {
            ADD_FAILURE() << "not an AppArgError";
        }
    });
}

TEST(AppArgs, TheParametersChooseWhatTheProcessIs) {
    struct Case {
        Utils::ArgStringList args;
        std::string call;
    };
    const std::vector<Case> cases = {
        {{}, "server on the configured ports"},
        {{"modeService"}, "mode 'Service'"},
        {{"modeService", "x", "y"}, "mode 'Service' x y"},
        {{"modeservice"}, "mode 'service'"},  // names are compared exactly: no mode
        {{"mode"}, "mode ''"},
        {{"modeUser"}, "mode 'User'"},
        {{"modeUser", "10121", "x"}, "mode 'User' 10121 x"},
        {{"modeTcpClient", "127.0.0.1:10119"}, "mode 'TcpClient' 127.0.0.1:10119"},
        {{"--request-exit"}, "request exit"},
        {{"--help"}, "usage"},
        {{"-h"}, "usage"},
        {{"--version"}, "version"},
        {{"10121"}, "server on 10121"},
        {{"0"}, "server on 0"},
    };
    for (const Case& c : cases) {
        std::string joined;
        // The brackets keep an empty list apart from a list holding one empty string in the trace.
        for (const std::string& arg : c.args) joined += "[" + arg + "]";
        SCOPED_TRACE(joined);
        EXPECT_EQ(Describe(ParseAppArgs(c.args)), c.call);
    }
}

TEST(AppArgs, APortThatIsNoPortIsRefused) {
    // The message always quotes the first word. "--request-exit" followed by "x" is therefore read
    // as a port and refused as one, before the extra word is complained of.
    const std::vector<Utils::ArgStringList> cases = {
        {"abc"}, {"--request-exit", "x"} /* only alone it is the request */, {"65536"}, {"-1"}, {"10120x"}, {""},
    };
    for (const Utils::ArgStringList& args : cases) {
        const std::wstring thrown = AppArgErrorText([&] { static_cast<void>(ParseAppArgs(args)); });
        SCOPED_TRACE(Utils::WideToUtf8(thrown));
        EXPECT_EQ(thrown, Utils::Utf8ToWide("port '" + args.front() + "': a number from 0 to 65535 expected"));
    }
}

TEST(AppArgs, WordsThePortDoesNotTakeAreRefused) {
    struct Case {
        Utils::ArgStringList args;
        std::wstring thrown;
    };
    // Extra words are reported only after a valid port, each in its own quotes. The "/entry" rows
    // get the same refusal with or without a parameter, so what follows it is not looked at first.
    const std::vector<Case> cases = {
        {{"10121", "x"}, L"unexpected arguments after the port: 'x'"},
        {{"10120", "extra", "junk"}, L"unexpected arguments after the port: 'extra' 'junk'"},
        {{"/entry", "tests"},
         L"run modes (/entry) need the file 'debug.mode' beside the program; the build's test copy "
         L"build/testbin/velorin-vdi has it"},
        {{"/entry"},
         L"run modes (/entry) need the file 'debug.mode' beside the program; the build's test copy "
         L"build/testbin/velorin-vdi has it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(AppArgErrorText([&] { static_cast<void>(ParseAppArgs(c.args)); }), c.thrown);
    }
}

TEST(AppArgs, TheConfiguredListenPortsMustAllBePorts) {
    EXPECT_EQ(ConfiguredListenPorts("10120"), std::vector<int>{10120});
    // Blanks around a number are dropped, the order is kept and 0 is a valid entry.
    EXPECT_EQ(ConfiguredListenPorts(" 10120 , 0 "), (std::vector<int>{10120, 0}));
    // One bad entry refuses the whole list: "10120, 70000" fails for its second port and "10120,"
    // for the empty entry after the comma. An address form is refused here too.
    for (const std::string text : {"70000", "abc", "", "10120, 70000", "10120,", "-1", "ws://127.0.0.1:10120"}) {
        SCOPED_TRACE(text);
        // The setting is quoted as a whole, not just the entry at fault.
        EXPECT_EQ(AppArgErrorText([&] { static_cast<void>(ConfiguredListenPorts(text)); }),
                  Utils::Utf8ToWide("VelVdiWebSocketListenPort '" + text +
                                    "': one port or ports separated by commas, from 0 to 65535, expected"));
    }
}

TEST(AppArgs, TheCommandPortIsBesideTheFirstConfiguredPort) {
    // Only the first port counts: 10120 + 5 = 10125, and 10130 plays no part.
    EXPECT_EQ(ConfiguredExtCmdPort("10120, 10130"), 10125);
    // The highest first port that works: 65530 + 5 = 65535. One more gives 65536, which is refused
    // below.
    EXPECT_EQ(ConfiguredExtCmdPort("65530"), 65535);
    // The system picks a port 0: nothing to add to (a command port 5 would be privileged).
    EXPECT_EQ(ConfiguredExtCmdPort("0, 10120"), std::nullopt);
    EXPECT_EQ(AppArgErrorText([] { static_cast<void>(ConfiguredExtCmdPort("65531")); }),
              L"VelVdiWebSocketListenPort '65531': the external-command port 65536 is out of range 0..65535");
    EXPECT_EQ(AppArgErrorText([] { static_cast<void>(ConfiguredExtCmdPort("abc")); }),
              L"VelVdiWebSocketListenPort 'abc': one port or ports separated by commas, from 0 to 65535, expected");
}

// A job started on a port of the command line takes the command port beside it, not the
// configured one's: jobs side by side on ports of their own never ask for the same one.
TEST(AppArgs, TheCommandPortFollowsThePortServed) {
    // If the call has a port, that port decides and the configured text is not even parsed, as the
    // "abc" row shows; without one the first configured port is used.
    struct Case {
        ServerCall call;
        std::string configured;
        std::optional<int> port;
    };
    const std::vector<Case> cases = {
        {ServerCall{23140}, "10120", 23145},
        {ServerCall{23140}, "abc", 23145},  // the configured ports are not served
        {ServerCall{65530}, "10120", 65535},
        {ServerCall{0}, "10120", std::nullopt},
        {ServerCall{}, "10120, 10130", 10125},
        {ServerCall{}, "0", std::nullopt},
    };
    for (const Case& c : cases) {
        // The -1 only marks an absent port in the trace.
        SCOPED_TRACE(c.call.m_port.value_or(-1));
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(ServedExtCmdPort(c.call, c.configured), c.port);
    }
    // The same overflow is worded by its source: "port" for one from the command line, the
    // setting's name for a configured one.
    EXPECT_EQ(AppArgErrorText([] { static_cast<void>(ServedExtCmdPort(ServerCall{65531}, "10120")); }),
              L"port '65531': the external-command port 65536 is out of range 0..65535");
    EXPECT_EQ(AppArgErrorText([] { static_cast<void>(ServedExtCmdPort(ServerCall{}, "65531")); }),
              L"VelVdiWebSocketListenPort '65531': the external-command port 65536 is out of range 0..65535");
}

TEST(AppArgs, TheUserModeTakesItsFirstParameterAsThePort) {
    // No parameters is not an error: there is simply no port. Words after the port are ignored
    // here, unlike in the server's own command line.
    EXPECT_FALSE(UserModePort({}));
    EXPECT_EQ(UserModePort({"10121", "x"}), 10121);
    EXPECT_EQ(Testing::ThrownText([] { static_cast<void>(UserModePort({"x"})); }),
              L"port 'x': a number from 0 to 65535 expected");
    // The flag counts only directly after the port; in third place it is not recognised.
    EXPECT_TRUE(UserModeHandedConnection({"10121", "--handed-connection"}));
    EXPECT_FALSE(UserModeHandedConnection({"10121"}));
    EXPECT_FALSE(UserModeHandedConnection({"10121", "x", "--handed-connection"}));
}

TEST(AppArgs, OnlyAParameterBeginningWithModeNamesAMode) {
    EXPECT_EQ(GetModeArg("modeUser"), "User");
    // An empty name is still a mode, so "mode" gives an empty string, whereas "mod" and "Mode"
    // give no value at all. Callers have to tell the two apart.
    EXPECT_EQ(GetModeArg("mode"), "");
    EXPECT_FALSE(GetModeArg("Mode"));
    EXPECT_FALSE(GetModeArg("mod"));
    EXPECT_FALSE(GetModeArg("10120"));
}

// The host service's "SrvJs" listens on exactly one port of the configuration.
TEST(AppArgs, TheServiceTakesOneConfiguredPort) {
    EXPECT_EQ(AppVdi::WinService::ServiceJsPort("10120"), 10120);
    EXPECT_EQ(AppVdi::WinService::ServiceJsPort(" 0 "), 0);
    // "10120, 10121" is a good list for ConfiguredListenPorts but is refused here, with a message
    // that asks for one number.
    for (const std::string text : {"10120, 10121", "", "abc", "65536", "-1", "10120x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Testing::ThrownText([&] { static_cast<void>(AppVdi::WinService::ServiceJsPort(text)); }),
                  Utils::Utf8ToWide("VelVdiWebSocketListenPort '" + text + "': one port number from 0 to 65535 expected"));
    }
}

}  // namespace
