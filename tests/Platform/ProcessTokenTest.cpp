/*
 * Checks how a process's identity is read and shown: identifiers in their string form, credentials
 * parsed from status text, the session number and display taken from an environment, and tokens
 * opened on processes. The parsing functions get their text as arguments, so the tables can feed
 * them input that no running process would show. The token tests use the test process itself,
 * whose account the system can confirm. The refusals at the end fix the error texts, which name
 * the failed step and the system's reason.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"
#include "Platform/LinuxImpl/Process.h"
#include "Platform/LinuxImpl/ProcessToken.h"
#include "Platform/LinuxImpl/Sid.h"
#include "Support/AssertionCatcher.h"
#include "Support/ThrownText.h"
#include "Utils/StringUtils.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using Testing::ThrownText;

// User 0 shares the identifier of LocalSystem, while group 0 keeps the general form for groups,
// S-1-22-2-0. Users and groups differ in the number after 22, so uid 1000 and gid 1000 do not
// collide.
TEST(Sid, StringFormsOfTheWellKnownAndTheUnixIdentifiers) {
    EXPECT_EQ(Win32::Sid::Everyone().ToString(), L"S-1-1-0");
    EXPECT_EQ(Win32::Sid::CreatorOwner().ToString(), L"S-1-3-0");
    EXPECT_EQ(Win32::Sid::LocalSystem().ToString(), L"S-1-5-18");
    EXPECT_EQ(Win32::Sid::ForUser(0).ToString(), L"S-1-5-18");
    EXPECT_EQ(Win32::Sid::ForUser(1000).ToString(), L"S-1-22-1-1000");
    EXPECT_EQ(Win32::Sid::ForGroup(0).ToString(), L"S-1-22-2-0");
    // The six authority bytes are one number with the highest byte first, so a final 5 prints as
    // 5. In the next line the high bytes are set too, and the number is written as twelve
    // hexadecimal digits; with no sub-authorities nothing follows it.
    EXPECT_EQ(Win32::Sid({0, 0, 0, 0, 0, 5}, {21, 1, 2, 3, 500}).ToString(), L"S-1-5-21-1-2-3-500");
    EXPECT_EQ(Win32::Sid({1, 2, 3, 4, 5, 6}, {}).ToString(), L"S-1-0x010203040506");
}

// Holds the catcher for the length of a test, so that a failed assertion comes back as text to
// compare.
class SidLimit : public testing::Test {
protected:
    Testing::AssertionCatcher m_catcher;
};

TEST_F(SidLimit, TakesAtMostEightSubAuthorities) {
    // Nine values break the limit and eight are just accepted, which pins both sides of the
    // border.
    EXPECT_EQ(m_catcher.Catch([] { Win32::Sid({0, 0, 0, 0, 0, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9}); }), L"subAuth.size() <= 8");
    EXPECT_EQ(Win32::Sid({0, 0, 0, 0, 0, 5}, {1, 2, 3, 4, 5, 6, 7, 8}).SubAuthorities().size(), 8u);
}

TEST(ProcessToken, CredentialsComeFromTheStatusText) {
    // The second number of the Uid and Gid lines is the effective one, so 1001 and 101 are
    // expected, not the real ids 1000 and 100. Lines with other names are passed over.
    const auto full = Win32::ParseStatusCredentials(
        "Name:\tbash\nUid:\t1000\t1001\t1002\t1003\nGid:\t100\t101\t102\t103\nGroups:\t4 24 27 \nVmPeak:\t1 kB\n");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->m_uid, 1001u);
    EXPECT_EQ(full->m_gid, 101u);
    EXPECT_EQ(full->m_groups, (std::vector<std::uint32_t>{4, 24, 27}));

    // An account without extra groups has an empty Groups line, which is a valid answer and not a
    // parse failure.
    const auto noGroups = Win32::ParseStatusCredentials("Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n");
    ASSERT_TRUE(noGroups);
    EXPECT_TRUE(noGroups->m_groups.empty());

    // Broken texts give no credentials at all. Filling a gap with 0 would be dangerous, because 0
    // is root. The cases are a missing Gid line, a Uid line without its second number, a negative
    // id, a group that is not a number, and a label that merely starts like the right one.
    EXPECT_FALSE(Win32::ParseStatusCredentials("Uid:\t0\t0\t0\t0\n"));
    EXPECT_FALSE(Win32::ParseStatusCredentials("Uid:\t0\nGid:\t0\t0\t0\t0\n"));
    EXPECT_FALSE(Win32::ParseStatusCredentials("Uid:\t0\t-1\t0\t0\nGid:\t0\t0\t0\t0\n"));
    EXPECT_FALSE(Win32::ParseStatusCredentials("Uid:\t0\t0\nGid:\t0\t0\nGroups:\t4 x\n"));
    EXPECT_FALSE(Win32::ParseStatusCredentials("Uids:\t0\t0\nGid:\t0\t0\n"));
}

TEST(ProcessToken, TheSessionNumberComesFromTheKernelThenTheEnvironment) {
    // An absent optional stands for a source that could not be read, which differs from an empty
    // text. The environment is raw: entries of name and value, separated by NUL.
    struct Case {
        std::optional<std::string_view> environ;
        std::optional<std::string_view> sessionId;
        std::uint32_t expected;
    };
    // The sv suffix keeps the NUL bytes, where a plain literal would end at the first one.
    // 4294967295 is the kernel's mark for no session, so the environment is asked next; 4294967296
    // does not fit in 32 bits and counts as no number. A value such as "c2" gives 0, and a name
    // must match from the start of its entry.
    const Case cases[] = {
        // The kernel's session wins over whatever the process put in its environment.
        {"HOME=/root\0XDG_SESSION_ID=3\0"sv, "7"sv, 7},
        {"XDG_SESSION_ID=c2\0"sv, "7"sv, 7},
        {"XDG_SESSION_ID=\0"sv, "7\n"sv, 7},
        {std::nullopt, "12"sv, 12},
        // Only the environment gives one.
        {"HOME=/root\0XDG_SESSION_ID=3\0"sv, std::nullopt, 3},
        {"XDG_SESSION_ID=9"sv, "4294967295\n"sv, 9},
        {"XDG_SESSION_ID=9"sv, "x"sv, 9},
        // Neither.
        {"MY_XDG_SESSION_ID=5\0"sv, std::nullopt, 0},
        {"XDG_SESSION_ID=c2\0"sv, "4294967295"sv, 0},
        {""sv, "4294967295"sv, 0},
        {std::nullopt, "4294967296"sv, 0},
        {std::nullopt, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Win32::SessionNumberFrom(c.environ, c.sessionId), c.expected)
            << (c.environ ? std::string(*c.environ) : "-") << " / " << (c.sessionId ? std::string(*c.sessionId) : "-");
    }
}

// A channel library copies DISPLAY into fixed buffers and parses it as it comes: only
// a plain, bounded value is passed on.
TEST(ProcessToken, TheSessionDisplayIsTakenOnlyWhenPlainAndBounded) {
    // With a limit of N this has N - 3 characters: adding ":10" reaches N and is taken, adding
    // ":100" makes N + 1 and is refused.
    const std::string longest(Win32::c_maxSessionDisplayValue - 3, 'h');
    // The environment is an owning string, since some cases are put together at run time and a
    // view of such a temporary would dangle.
    struct Case {
        std::optional<std::string> environ;
        std::vector<std::string> expected;
    };
    // DISPLAY comes first in the result even when the environment has it second. A refused display
    // is left out whole, not shortened, and does not take XRDP_SESSION with it.
    const Case cases[] = {
        {"HOME=/root\0XRDP_SESSION=1\0DISPLAY=:10.0\0"s, {"DISPLAY=:10.0", "XRDP_SESSION=1"}},
        {"DISPLAY=host.example:3\0"s, {"DISPLAY=host.example:3"}},
        {"DISPLAY=" + longest + ":10", {"DISPLAY=" + longest + ":10"}},
        {"DISPLAY=" + longest + ":100", {}},                  // one byte over
        {"DISPLAY=\0XRDP_SESSION=2\0"s, {"XRDP_SESSION=2"}},  // empty
        {"DISPLAY=:1\n:2\0"s, {}},                            // a line break
        {"DISPLAY=:1\x1b[2J\0"s, {}},                         // an escape sequence
        {"DISPLAY=:1\x7f\0"s, {}},                            // DEL
        {"DISPLAY=\xc3\xa9:1\0"s, {}},                        // not ASCII
        {"MY_DISPLAY=:1\0XRDP_SESSION_X=2\0"s, {}},
        {""s, {}},
        {std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environ ? *c.environ : "-");
        // The view points into the table's own string, which outlives the call.
        const std::optional<std::string_view> environ =
            c.environ ? std::optional<std::string_view>(*c.environ) : std::nullopt;
        EXPECT_EQ(Win32::SessionDisplayFrom(environ), c.expected);
    }
}

// The first number is signed and the second is not: -1 keeps its minus sign, while 0xFFFFFFFF
// prints as ffffffff. Uid 1000 gives 3e8.
TEST(ProcessToken, TheLogonTextIsHexadecimalWithoutLeadingZeros) {
    EXPECT_EQ(Win32::FormatLogonId({0, 0x3E7}), L"0-3e7");
    EXPECT_EQ(Win32::FormatLogonId({0, 0x1A2B3C}), L"0-1a2b3c");
    EXPECT_EQ(Win32::FormatLogonId({1000, 0}), L"3e8-0");
    EXPECT_EQ(Win32::FormatLogonId({-1, 0xFFFFFFFF}), L"-1-ffffffff");
}

TEST(ProcessToken, OwnProcessAnswersWithItsAccount) {
    const Win32::ProcessToken token(::getpid(), Win32::c_tokenAssignPrimary | Win32::c_tokenDuplicate | Win32::c_tokenQuery);
    const Win32::TokenInfo info = token.GetTokenInfo();
    const uid_t uid = ::geteuid();
    // getpwuid returns storage that a later lookup may overwrite. The token's information is
    // fetched before this call and the name is compared before the next one, so keep that order.
    const passwd* pw = ::getpwuid(uid);
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(info.m_accountName, Utils::AnsiToWide(pw->pw_name));
    EXPECT_EQ(info.m_sid, Win32::Sid::ForUser(uid).ToString());
    EXPECT_EQ(info.m_special.ToString(), uid == 0 ? "LocalSystem" : "None");
    const std::wstring uidPart = Win32::FormatLogonId({static_cast<std::int32_t>(uid), 0});
    // Compares the text up to and including the first dash, because the session number after it
    // depends on how the test was started.
    EXPECT_EQ(info.m_logonSession.substr(0, info.m_logonSession.find(L'-') + 1), uidPart.substr(0, uidPart.size() - 1));
    EXPECT_EQ(token.QueryCredentials().m_gid, ::getegid());

    const Win32::Process self(::getpid());
    const Win32::ProcessToken viaHandle(self, Win32::c_tokenQuery);
    EXPECT_EQ(viaHandle.GetTokenInfo().m_sid, info.m_sid);
}

TEST(ProcessToken, TheLocalSystemAccountIsUidZero) {
    EXPECT_EQ(Win32::ProcessToken::SpecialSidOf({0}), Win32::SpecialSid::LocalSystem);
    EXPECT_EQ(Win32::ProcessToken::GetSid({0}), L"S-1-5-18");
    EXPECT_EQ(Win32::ProcessToken::GetAccountName({0}), L"root");
    // The 18 in S-1-5-18 is part of the identifier and not a uid, so user 18 is an ordinary
    // account.
    EXPECT_EQ(Win32::ProcessToken::SpecialSidOf({18}), Win32::SpecialSid::None);
    EXPECT_EQ(Win32::ProcessToken::SpecialSidOf({1000}), Win32::SpecialSid::None);
    EXPECT_EQ(Win32::SpecialSid(Win32::SpecialSid::LocalSystem).ToString(), "LocalSystem");
    EXPECT_EQ(Win32::SpecialSid().ToString(), "None");
    EXPECT_EQ(Win32::SpecialSid().CastToInt(), 0);
}

TEST(ProcessToken, RefusalsNameTheirContext) {
    const Win32::ProcessToken noQuery(::getpid(), Win32::c_tokenDuplicate);
    EXPECT_EQ(ThrownText([&] { noQuery.GetTokenInfo(); }),
              L"Win LastError for 'Can't get size for GetTokenInformation()': Permission denied");
    // Duplicating needs its own right but not the query right, and the copy has the same access as
    // its source. A copy is therefore no way to gain a right.
    const Win32::ProcessToken duplicate(noQuery, Win32::ProcessToken::DuplicateOp{});
    EXPECT_EQ(duplicate.Access(), Win32::c_tokenDuplicate);

    const Win32::ProcessToken noDuplicate(::getpid(), Win32::c_tokenQuery);
    EXPECT_EQ(ThrownText([&] { Win32::ProcessToken copy(noDuplicate, Win32::ProcessToken::DuplicateOp{}); }),
              L"Win LastError for 'DuplicateTokenEx': Permission denied");

    EXPECT_EQ(ThrownText([] { Win32::ProcessToken t(0, Win32::c_tokenQuery); }),
              L"Win LastError for 'OpenProcessToken': No such process");
    // 0x3FFFFFFF is 1073741823, far above the highest pid Linux gives out (4194304), so no process
    // can have it by chance. The pid 0 above names no process that can be opened.
    EXPECT_EQ(ThrownText([] { Win32::ProcessToken t(0x3FFFFFFF, Win32::c_tokenQuery); }),
              L"Win LastError for 'OpenProcessToken': No such process");
    EXPECT_EQ(ThrownText([] { Win32::ProcessToken::GetAccountName({3999999999u}); }),
              L"Win LastError for 'LookupAccountSid() is failed': No such file or directory");
    EXPECT_EQ(ThrownText([] { Win32::Process p(0x3FFFFFFF); }), L"Win LastError for 'OpenProcess': No such process");
}

}  // namespace
