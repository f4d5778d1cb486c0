/*
 * Pins down how the launch arguments are built from a template and how the listen port setting is
 * read. A template is checked by CheckJsArgs or filled by FillJsArgs, and both reject the same bad
 * ones. Port texts go through ListenPorts, whose first entry also determines the external-command
 * port. Failures are compared by their exact wording or its beginning, so rewording a message
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Support/ThrownText.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/JsLaunchArgs.h"
#include "VelorinVdi/Common/ListenPorts.h"

namespace {

using namespace VelorinVdi::Common;

TEST(LaunchTemplate, DebugSwitchesOnlyInDebugMode) {
    const std::string debug = DefaultJsArgs(true);
    EXPECT_EQ(debug,
              "{} --remote-debugging-port=8888 --start-hidden --enable-media-stream "
              "--autoplay-policy=no-user-gesture-required --no-sandbox --log-dir={} --ws-port={} "
              "--ws-reconn-interval-ms={}");
    EXPECT_EQ(debug.size(), 177u);
    // The four values fill the placeholders in order: program, log directory, port, reconnect
    // interval. Debug mode adds only the debugging port and --no-sandbox.
    EXPECT_EQ(FillJsArgs(DefaultJsArgs(false), "/opt/app", "/var/log/js", "10120", "5000"),
              "/opt/app --start-hidden --enable-media-stream --autoplay-policy=no-user-gesture-required "
              "--log-dir=/var/log/js --ws-port=10120 --ws-reconn-interval-ms=5000");
    // Texts go in as they are: a brace in a value is no placeholder.
    EXPECT_EQ(FillJsArgs("{1}|{0}", "{}", "{0}", "1", "2"), "{0}|{}");
    // Values that no placeholder asks for are ignored.
    EXPECT_EQ(FillJsArgs("", "a", "b", "1", "2"), "");
}

TEST(LaunchTemplate, ABadTemplateIsAConfigurationError) {
    // Four values are supplied, so a fifth {} finds none. In {:40000} the number is a minimum
    // width: even the one-letter value "a" is padded to 40000 characters, which exceeds the limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{} {} {} {} {}", "argument not found"},
        {"--port={", "invalid format string"},
        {"{:d}", "invalid type specifier"},
        {"{name}", "argument not found"},
        {"{:40000}", "the command line would be 40000 characters long, more than 32767"},
    };
    for (const auto& [tried, reason] : cases) {
        SCOPED_TRACE(tried);
        const std::string jsArgs = tried;  // a structured binding is no capture for clang 14
        EXPECT_EQ(Testing::ThrownText([&] { CheckJsArgs(jsArgs); }),
                  Utils::Utf8ToWide("bad launch template '" + jsArgs + "': " + reason));
        // Filling reports the same reason as checking, but puts the configuration key in front.
        EXPECT_EQ(
            Testing::ThrownText([&] { static_cast<void>(FillJsArgs(jsArgs, "a", "b", "1", "2")); }),
            Utils::Utf8ToWide("Configuration key 'VelVdiJsArgs': bad launch template '" + jsArgs + "': " + reason));
    }
    EXPECT_EQ(Testing::ThrownText([] { CheckJsArgs(DefaultJsArgs(true)); }), L"<nothing thrown>");
}

TEST(ListenPorts, OneOrAList) {
    // Blanks around an item are dropped, both ends of the port range are accepted, and an empty
    // text gives an empty list instead of an error.
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"10120", {10120}},
        {"10120, 10121", {10120, 10121}},
        {" 10120 ,\t10121\r\n", {10120, 10121}},
        {"0,65535", {0, 65535}},
        {"", {}},
    };
    for (const auto& [text, ports] : cases) EXPECT_EQ(ListenPorts(text), ports) << text;
    EXPECT_EQ(FirstListenPort("10120, 10121"), 10120);
    // The external-command port is the first listen port plus 5, whatever else the list holds.
    EXPECT_EQ(ExtCmdPort("10120"), 10125);
    EXPECT_EQ(ExtCmdPort("10120, 10121"), 10125);
    EXPECT_EQ(ExtCmdPortBeside(10120), 10125);
    EXPECT_EQ(ExtCmdPortBeside(65530), 65535);
    // Port 0 yields no neighbour, not port 5.
    EXPECT_EQ(ExtCmdPortBeside(0), std::nullopt);
}

TEST(ListenPorts, BadTexts) {
    // A trailing comma leaves an empty last item, which fails as a number. Blanks alone do not
    // separate ports.
    const std::vector<std::pair<std::string, std::wstring>> cases = {
        {"abc", L"Can't cast 'std::string' -> 'int', value 'abc': "},
        {"10120,", L"Can't cast 'std::string' -> 'int', value '': "},
        {"10120 10121", L"Can't cast 'std::string' -> 'int', value '10120 10121': "},
        {"65536", L"VelVdiWebSocketListenPort: port 65536 is out of range 0..65535"},
        {"-1", L"VelVdiWebSocketListenPort: port -1 is out of range 0..65535"},
    };
    for (const auto& [tried, expected] : cases) {
        SCOPED_TRACE(tried);
        const std::string text = tried;  // a structured binding is no capture for clang 14
        const std::wstring thrown = Testing::ThrownText([&] { static_cast<void>(ListenPorts(text)); });
        // Only the beginning is compared, so the cast's own detail after the colon may vary.
        EXPECT_EQ(thrown.substr(0, expected.size()), expected) << Utils::WideToUtf8(thrown);
    }
    EXPECT_EQ(Testing::ThrownText([] { static_cast<void>(FirstListenPort("")); }),
              L"VelVdiWebSocketListenPort names no port");
    // 65531 is itself a valid listen port; the sum 65536 is what fails.
    EXPECT_EQ(Testing::ThrownText([] { static_cast<void>(ExtCmdPort("65531")); }),
              L"VelVdiWebSocketListenPort: the external-command port 65536 is out of range 0..65535");
    EXPECT_EQ(Testing::ThrownText([] { static_cast<void>(ExtCmdPortBeside(65531)); }),
              L"VelVdiWebSocketListenPort: the external-command port 65536 is out of range 0..65535");
}

}  // namespace
