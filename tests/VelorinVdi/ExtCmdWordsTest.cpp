#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VelorinVdi/Common/IWsLegEvents.h"
#include "VelorinVdi/ExtCmd/CmdLineWords.h"

namespace {

using VelorinVdi::ExtCmd::CmdLineWords;

TEST(ExtCmdWords, SplitsAtEveryBlankAndKeepsQuotedBlanks) {
    struct Case {
        std::wstring line;
        std::vector<std::wstring> words;
    };
    const std::vector<Case> cases = {
        {L"vchSendData \"a b\" 3", {L"vchSendData", L"a b", L"3"}},
        {L"add  1", {L"add", L"", L"1"}},
        {L"", {}},
        {L" ", {L"", L""}},
        {L"add 1 ", {L"add", L"1", L""}},
        {L"dir", {L"dir"}},
        // A quote toggles anywhere in a word and is dropped; an open quote runs to the end.
        {L"a\"b c\"d e", {L"ab cd", L"e"}},
        {L"\"\"", {L""}},
        {L"x \"open  end", {L"x", L"open  end"}},
        // No escape character: backslashes stay, and a quote cannot be put into a word.
        {L"dir C:\\tmp\\x \\\"y\\\"", {L"dir", L"C:\\tmp\\x", L"\\y\\"}},
        {L"\t \u0436", {L"\t", L"\u0436"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        EXPECT_EQ(CmdLineWords(c.line), c.words);
    }
}

TEST(WsLegStateInfo, NameAndReasonInParentheses) {
    using VelorinVdi::Common::IWsLegEvents;
    EXPECT_EQ((IWsLegEvents::StateInfo{IWsLegEvents::State::Connected, L""}).ToString(), L"Connected");
    EXPECT_EQ((IWsLegEvents::StateInfo{IWsLegEvents::State::Disconnected, L"WebSocket error: Client error: x"})
                  .ToString(),
              L"Disconnected('WebSocket error: Client error: x')");
    EXPECT_EQ((IWsLegEvents::StateInfo{IWsLegEvents::State::ProtoErr, L"bad"}).ToString(), L"ProtoErr('bad')");
}

}  // namespace
