// The session's rules apart from its sockets: its end, the user connection's match, the
// user process's arguments, logon-session check and early end's text, the "error" message it sends.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppVdi/WinService/Session.h"
#include "AppVdi/WinService/SessionEnd.h"
#include "AppVdi/WinService/UserMatch.h"
#include "AppVdi/WinService/UserSpawn.h"
#include "AppVdi/WinService/UserStartWatch.h"
#include "ObLogV2/LogCapture.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "Support/ThrownText.h"
#include "Utils/StringUtils.h"

namespace {

using namespace AppVdi::WinService;

TEST(SessionEnd, OnlyTheFirstRequestDeletesLaterOnesAreTraced) {
    LogTesting::CapturedRoot logs;
    logs.R().SetLevel(ObLogV2::LevelToMask(8), true);  // traces too
    int deletes = 0;
    SessionEnd end(logs.R(), [&deletes] { ++deletes; });
    EXPECT_FALSE(end.Requested());
    end.Request();
    EXPECT_TRUE(end.Requested());
    EXPECT_TRUE(logs.Lines("LogTrace").empty());
    end.Request();
    end.Request();
    EXPECT_EQ(deletes, 1);
    // A session's two sockets both end it, whoever caused it: no line at the shipped level.
    EXPECT_TRUE(logs.Lines("Warning").empty());
    EXPECT_EQ(logs.Lines("LogTrace"),
              (std::vector<std::string>{"R|Multiple calls for Shutdown", "R|Multiple calls for Shutdown"}));
}

TEST(UserMatch, OnlyTheStartedProcessOrItsChildInItsLogonSessionAttaches) {
    const std::vector<SpawnedUser> sessions = {{0, L""}, {200, L"3e8-2"}, {300, L"3e9-5"}, {300, L"3e9-5"}};
    struct Case {
        ProcInfo m_owner;
        int m_index;  // -1: refused
    };
    // A holder of the connection whose parent is parentPid (as the look-up read it).
    const auto child = [](std::uint32_t pid, const wchar_t* luid, std::uint32_t parentPid) {
        ProcInfo owner{pid, L"velorin-vdi", luid};
        owner.m_parentPid = parentPid;
        return owner;
    };
    const std::vector<Case> cases = {
        {child(210, L"3e8-2", 200), 1},  // the started process's child, before its exec
        {child(310, L"3e9-5", 300), 2},
        {child(210, L"3e9-5", 200), -1},  // a child of one session's process, the LUID of another
        {child(211, L"3e8-2", 210), -1},  // a grandchild: nothing it runs holds its parent's sockets
        {child(212, L"", 0), -1},         // no parent read, a session that started nothing
        {child(213, L"3e8-2", 1), -1},    // a process of the account whose parent is another's
        {{200, L"velorin-vdi", L"3e8-2"}, 1},
        {{300, L"velorin-vdi", L"3e9-5"}, 2},   // the first match
        {{200, L"velorin-vdi", L"3e9-5"}, -1},  // the pid of one session, the LUID of another
        {{201, L"velorin-vdi", L"3e8-2"}, -1},  // the right account, another process
        {{0, L"", L""}, -1},                    // a session that started nothing
        {{4242, L"python3", L"0-0"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_owner.m_pid);
        if (c.m_index >= 0) {
            EXPECT_EQ(MatchUserConnection(sessions, c.m_owner), static_cast<std::size_t>(c.m_index));
        } else {
            EXPECT_EQ(Testing::ThrownText([&] { MatchUserConnection(sessions, c.m_owner); }),
                      L"Connection from unknown process, PID " + std::to_wstring(c.m_owner.m_pid) + L": " +
                          c.m_owner.m_module);
        }
    }
    EXPECT_EQ(Testing::ThrownText([] {
                  MatchUserConnection({}, ProcInfo{7, L"x", L"1-1"});
              }),
              L"Connection from unknown process, PID 7: x");
}

TEST(UserSpawn, TheUserProcessGetsTheModeThePortAndWhetherItsConnectionIsHanded) {
    EXPECT_EQ(UserProcessArgs(51234, false), (std::vector<std::wstring>{L"modeUser", L"51234"}));
    EXPECT_EQ(UserProcessArgs(51234, true),
              (std::vector<std::wstring>{L"modeUser", L"51234", L"--handed-connection"}));
}

// A user process whose connection back never came says why by its exit code: the desktop
// application is told that reason, not a bare code.
TEST(UserStartWatch, AnEndBeforeTheConnectionNamesTheRefusalItsExitCodeTells) {
    const struct {
        int status;
        bool known;
        std::wstring text;
    } cases[] = {
        {75, true,
         L"The user process (PID 7) ended before it connected: the service refused its connection back over the "
         L"host's accept rate (HTTP 429) (exit code 75)"},
        {69, true,
         L"The user process (PID 7) ended before it connected: the service refused its connection back (HTTP 503: "
         L"its places for connections were full or the connection was not taken in time) (exit code 69)"},
        {68, true,
         L"The user process (PID 7) ended before it connected: its connection back did not reach the service "
         L"(exit code 68)"},
        {0, true, L"The user process (PID 7) ended before it connected, exit code 0"},
        {3, true, L"The user process (PID 7) ended before it connected, exit code 3"},
        {-1, false, L"The user process (PID 7) ended before it connected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserStartWatch::EndedText(7, c.status, c.known), c.text) << c.status;
    }
}

TEST(UserSpawn, AnotherLogonSessionIsRefusedWithBothLuids) {
    EXPECT_NO_THROW(CheckSameLogonSession(L"3e8-2", L"3e8-2"));
    EXPECT_EQ(Testing::ThrownText([] { CheckSameLogonSession(L"3e8-2", L"3e8-0"); }),
              L"Non-equal LUID, original 3e8-2, new 3e8-0");
}

TEST(SessionError, TheDesktopApplicationGetsAWinServiceError) {
    LogTesting::CapturedRoot logs;
    EXPECT_EQ(Utils::WideToUtf8(Session::ErrorMessageText(logs.R(), L"User socket is disconnected")),
              "{\n"
              "    \"ver\" : \"1.1\",\n"
              "    \"type\" : \"error\",\n"
              "    \"id\" : 0,\n"
              "    \"name\" : \"win_service\",\n"
              "    \"info\" : \"User socket is disconnected\"\n"
              "}");
}

}  // namespace
