/*
 * Pins how a sender's words are split into a hosting flag, a port and a quoted command line, and
 * what the add and dir commands return. The parser runs over a table with a function that supplies
 * 10125 as the configured port; the commands are called directly on argument vectors, dir on
 * temporary folders. Bad input is reported in the parser's error text or as an exception from the
 * commands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"
#include "Support/TempDir.h"
#include "Utils/BadLexicalCast.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/ExtCmd/SendCmdArgs.h"
#include "VelorinVdi/ExtCmd/TestCommands.h"

namespace {

using namespace VelorinVdi::ExtCmd;

TEST(SendCmdArgs, ParsesTheSendersCommandLine) {
    struct Case {
        std::vector<std::wstring> m_words;
        bool m_ok;
        bool m_selfHosted;
        int m_port;
        std::wstring m_line;
        std::wstring m_error;
    };
    // Words are taken in order: an optional SelfHosted, matched by case, then an optional port,
    // then the command, each word quoted. So 10130 dir gives port 10130 and the line "dir", while
    // selfhosted is already the command's first word. With no command left the result is not ok,
    // yet has no error text. 70000 is refused as a port rather than sent as a command, and the
    // result then holds the configured port.
    const std::vector<Case> cases = {
        {{}, false, false, 0, L"", L""},
        {{L"SelfHosted"}, false, true, 0, L"", L""},
        {{L"10125"}, false, false, 10125, L"", L""},
        {{L"SelfHosted", L"10125"}, false, true, 10125, L"", L""},
        {{L"add", L"1", L"2"}, true, false, 10125, L"\"add\" \"1\" \"2\"", L""},
        {{L"10130", L"dir"}, true, false, 10130, L"\"dir\"", L""},
        {{L"SelfHosted", L"add", L"5"}, true, true, 10125, L"\"add\" \"5\"", L""},
        {{L"selfhosted", L"add"}, true, false, 10125, L"\"selfhosted\" \"add\"", L""},
        {{L"dir", L"a b"}, true, false, 10125, L"\"dir\" \"a b\"", L""},
        {{L"add", L"1\"2"}, false, false, 10125, L"", L"a double quote cannot be sent: 1\"2"},
        {{L"70000", L"add"}, false, false, 10125, L"", L"port 70000 is out of range 0..65535"},
    };
    for (const Case& c : cases) {
        const SendCmdArgs args = ParseSendCmdArgs(c.m_words, [] { return 10125; });
        const std::string label = Utils::WideToUtf8(c.m_words.empty() ? L"(none)" : c.m_words.front());
        EXPECT_EQ(args.m_ok, c.m_ok) << label;
        EXPECT_EQ(args.m_selfHosted, c.m_selfHosted) << label;
        // A zero port in a row that is not ok means the port is left unchecked.
        if (c.m_ok || c.m_port != 0) {
            EXPECT_EQ(args.m_port, c.m_port) << label;
        }
        EXPECT_EQ(args.m_line, c.m_line) << label;
        EXPECT_EQ(args.m_error, c.m_error) << label;
    }
}

TEST(SendCmdArgs, AConfiguredPortThatIsNoNumberThrows) {
    // The words hold no port, so the parser has to call the function, and its exception passes
    // through instead of becoming an error text.
    EXPECT_THROW(ParseSendCmdArgs({L"add"}, []() -> int { throw BadLexicalCast(L"no port", ESS::CppLocation()); }),
                 BadLexicalCast);
}

// Sums wrap at 32 bits: 2147483647 + 1 is 2147483648, which less 2^32 gives -2147483648. Each
// argument must still fit by itself, so 2147483648 alone is refused.
TEST(ExtCmdTestCommands, AddWrapsAround) {
    const std::vector<std::pair<std::vector<std::wstring>, std::wstring>> cases = {
        {{}, L"0"},
        {{L"1", L"2"}, L"3"},
        {{L"2147483647", L"1"}, L"-2147483648"},
        {{L"-2147483648", L"-1"}, L"2147483647"},
        {{L"-5", L"5", L"7"}, L"7"},
    };
    for (const auto& [args, sum] : cases) EXPECT_EQ(CmdAdd(args), sum);
    EXPECT_THROW(CmdAdd({L"1", L"x"}), BadLexicalCast);
    EXPECT_THROW(CmdAdd({L"2147483648"}), BadLexicalCast);
}

TEST(ExtCmdTestCommands, DirListsOneLevel) {
    Testing::TempDir dir;
    dir.WriteFile("a.txt", "a");
    std::filesystem::create_directory(dir / "sub");
    // Lies one level down, so it would show up in the lines if the listing went into subfolders.
    dir.WriteFile("sub/b.txt", "b");
    const std::string root = dir.Path().string();
    std::vector<std::string> lines;
    std::istringstream listing(Utils::WideToUtf8(CmdDir({Utils::Utf8ToWide(root)})));
    for (std::string line; std::getline(listing, line);) lines.push_back(line);
    // Sorted so that the test does not depend on the order of the listing.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{root + "/a.txt", root + "/sub"}));
    // An argument it cannot list is an error: an empty reply would read as "OK".
    const std::vector<std::pair<std::vector<std::wstring>, std::wstring>> refused = {
        {{Utils::Utf8ToWide(root + "/a.txt")}, Utils::Utf8ToWide("not a folder: " + root + "/a.txt")},
        {{Utils::Utf8ToWide(root + "/missing")}, Utils::Utf8ToWide("not a folder: " + root + "/missing")},
        {{L"a", L"b"}, L"Expected max 1 arg -- directory"},
    };
    for (const auto& [args, error] : refused) {
        SCOPED_TRACE(Utils::WideToUtf8(error));
        // A plain try block, because the exception's text is compared as well as its type.
        try {
            CmdDir(args);
            ADD_FAILURE() << "no error";
        } catch (const ESS::Exception& e) {
            EXPECT_EQ(e.Text(), error);
        }
    }
    Testing::TempDir empty;
    EXPECT_EQ(CmdDir({Utils::Utf8ToWide(empty.Path().string())}), L"");  // an empty folder lists nothing
}

}  // namespace
