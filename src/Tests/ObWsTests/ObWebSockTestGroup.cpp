// Registers the "/ObWebSock/" self-check group (one check, the client/server main test) and
// its run mode "WebSockMainTest".

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"
#include "Tests/ObWsTests/WebSockMainTest.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"
#include "Utils/LexicalCastV2.h"

namespace {

constexpr std::int32_t c_groupOrder = -93;

// The result text is written before the check, so that a failed run shows its counts too.
void WebSocketTest() {
    const ObWsTests::WsTestResult res = ObWsTests::Exec(ObWsTests::MainTestOptions());
    Utils::FmtCout::Instance().Write(res.m_text);
    TUT_ASSERT(res.m_passed);
}

// With a start position of 0, rfind() can match at index 0 alone, so the rest of the text is not
// searched.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Options match by prefix, so "-timeout:30" works as "-t:30" does; unknown arguments are skipped
// and a repeated timeout takes the last value.
ObWsTests::MainTestOptions ParseMainTestOptions(const Utils::ArgStringList& args) {
    ObWsTests::MainTestOptions options;
    for (const std::string& arg : args) {
        if (StartsWith(arg, "--endless") || StartsWith(arg, "-e")) {
            options.m_endless = true;
        } else if (StartsWith(arg, "--alternative") || StartsWith(arg, "-a")) {
            options.m_alternative = true;
        } else if (StartsWith(arg, "--timeout") || StartsWith(arg, "-t")) {
            // "--timeout:30" yields "30" and so 30 seconds. Without a colon the whole argument is
            // converted, which fails for "--timeout" and gives 0, meaning no time limit; Exec()
            // uses the value in endless mode alone.
            const std::size_t colon = arg.find(':');
            const std::string value = colon == std::string::npos ? arg : arg.substr(colon + 1);
            const auto seconds = LexicalCastOpt<std::uint32_t>(value);
            options.m_timeoutSec = seconds ? static_cast<std::int32_t>(*seconds) : 0;
        }
    }
    return options;
}

// Endless mode with 30 seconds gives "running, endless mode, timeout 30s, press any key to exit".
std::string MakeRunBanner(const ObWsTests::MainTestOptions& options) {
    return fmt::format("running{}{}{}, press any key to exit", options.m_endless ? ", endless mode" : "",
                       options.m_alternative ? ", huge data" : "",
                       options.m_timeoutSec != 0 ? fmt::format(", timeout {}s", options.m_timeoutSec) : "");
}

int RunWebSockMainTestEntry(const Utils::ArgStringList& args) {
    const ObWsTests::MainTestOptions options = ParseMainTestOptions(args);
    Utils::FmtCout::Instance().Write(MakeRunBanner(options));
    const ObWsTests::WsTestResult res = ObWsTests::Exec(options);
    Utils::FmtCout::Instance().Write(res.m_text);
    return res.m_passed ? 0 : 1;
}

void RegisterObWebSockTestsGroup() {
    TestFw2::Test::Register({nullptr, "/ObWebSock/", "WebSocketTest", WebSocketTest, c_groupOrder});
}

// Nothing here reads this object: it exists for the registration its construction sets up.
const Utils::DelayInit::Functor g_groupRegistration(RegisterObWebSockTestsGroup, "ObWebSockTest registration", 0);

const Utils::DelayInit::Functor g_mainTestEntry =
    Utils::AppEntry::RegisterItem("WebSockMainTest", RunWebSockMainTestEntry, true);

}  // namespace
