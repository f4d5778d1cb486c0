/*
 * Checks how a launch template is cut at blanks into arguments and its placeholders filled from a
 * list of values. The call returns a pair: the first test compares the argument list, the second
 * the numbered text made from it. The last test covers templates that must throw.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppVdi/Client/SubstitutionArgs.h"
#include "VelorinVdi/Common/JsLaunchArgs.h"

namespace {

using AppVdi::Client::ProcessSubstitutionArgs;

const std::vector<std::wstring> c_values = {L"", L"/var/log/js", L"10120", L"5000"};

TEST(SubstitutionArgs, TemplatesGiveTheirArgumentLists) {
    struct Case {
        std::string name;
        std::wstring jsArgs;
        std::vector<std::wstring> values;
        std::vector<std::wstring> args;
    };
    // A bare {} takes the values in turn, while {n} picks by zero-based index, so {2} gives 10120.
    // A piece left empty is dropped, but a switch with an empty value stays.
    const std::vector<Case> cases = {
        {"the default template: the empty application path vanishes with its piece",
         L"{} --start-hidden --log-dir={} --ws-port={} --ws-reconn-interval-ms={}", c_values,
         {L"--start-hidden", L"--log-dir=/var/log/js", L"--ws-port=10120", L"--ws-reconn-interval-ms=5000"}},
        {"an application path comes first", L"{} --ws-port={}", {L"/opt/app", L"", L"1", L"2"},
         {L"/opt/app", L"--ws-port="}},
        {"two blanks add no empty argument", L"a  b   {}", {L"c", L"", L"", L""}, {L"a", L"b", L"c"}},
        {"text after a placeholder stays", L"--ws-port={2}x", c_values, {L"--ws-port=10120x"}},
        {"a value with blanks stays one argument", L"-c {}", {L"echo a b", L"", L"", L""}, {L"-c", L"echo a b"}},
        {"an empty log folder leaves the switch", L"--log-dir={1}", {L"x", L"", L"", L""}, {L"--log-dir="}},
        {"an empty template gives nothing", L"", c_values, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProcessSubstitutionArgs(c.jsArgs, c.values).first, c.args);
    }
}

TEST(SubstitutionArgs, ThePrintableTextNumbersTheKeptArguments) {
    // Filling goes by position, not by switch name: the empty first value uses up the first {}, so
    // --ws-port gets /var/log/js.
    EXPECT_EQ(ProcessSubstitutionArgs(L"{} --ws-port={}  --x", c_values).second, L"0: --ws-port=/var/log/js\n1: --x");
    EXPECT_EQ(ProcessSubstitutionArgs(L"", c_values).second, L"");
}

TEST(SubstitutionArgs, ATemplateThatCannotBeFilledIsRefused) {
    // Five placeholders for four values, an index beyond 3, and an unclosed brace.
    for (const std::wstring jsArgs : {L"{} {} {} {} {}", L"{9}", L"{"}) {
        SCOPED_TRACE(std::string(jsArgs.begin(), jsArgs.end()));
        EXPECT_THROW(static_cast<void>(ProcessSubstitutionArgs(jsArgs, c_values)), VelorinVdi::Common::JsArgsError);
    }
}

}  // namespace
