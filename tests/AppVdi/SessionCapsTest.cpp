// Which identified callers the host service lets in.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AppVdi/WinService/SessionAdmission.h"

namespace {

using AppVdi::WinService::Admission;
using AppVdi::WinService::AdmitSession;
using AppVdi::WinService::SessionCaps;

TEST(SessionAdmission, AnAccountAndTheHostEachHoldABoundedNumberOfSessions) {
    struct Case {
        std::vector<std::uint32_t> m_admitted;
        std::uint32_t m_account;
        Admission m_expected;
    };
    const SessionCaps caps{2, 4, 0};  // no kept share: see below
    const Case cases[] = {
        {{}, 7, Admission::Admit},
        {{7}, 7, Admission::Admit},
        {{7, 7}, 7, Admission::RefuseAccount},
        {{7, 8, 8}, 7, Admission::Admit},  // the others' sessions count only for the host
        {{8, 8, 9, 9}, 7, Admission::RefuseHost},
        {{7, 7, 8, 8}, 7, Admission::RefuseAccount},  // over both: its own account is named
        {{0, 0}, 0, Admission::RefuseAccount},        // root is an account like any other
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.m_admitted) + " + " + std::to_string(c.m_account));
        EXPECT_EQ(AdmitSession(c.m_admitted, c.m_account, caps), c.m_expected);
    }
    // The defaults.
    const std::vector<std::uint32_t> fifteen(15, 7);
    EXPECT_EQ(AdmitSession(fifteen, 7, SessionCaps{}), Admission::Admit);
    EXPECT_EQ(AdmitSession(std::vector<std::uint32_t>(16, 7), 7, SessionCaps{}), Admission::RefuseAccount);
    std::vector<std::uint32_t> full;
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (int i = 0; i < 4; ++i) full.push_back(a);  // each at its kept share, 1024 in all
    }
    EXPECT_EQ(AdmitSession(full, 7, SessionCaps{}), Admission::RefuseHost);

    EXPECT_EQ(RefusalText(Admission::RefuseAccount), L"too many sessions for this account");
    EXPECT_EQ(RefusalText(Admission::RefuseHost), L"too many sessions on this host");
    EXPECT_EQ(RefusalText(Admission::Admit), L"");
}

TEST(SessionAdmission, NoOtherAccountsCanRefuseAnAccountItsKeptSessions) {
    struct Case {
        std::vector<std::uint32_t> m_admitted;
        std::uint32_t m_account;
        Admission m_expected;
    };
    const SessionCaps caps{3, 4, 1};
    const Case cases[] = {
        {{8, 8, 9, 9}, 7, Admission::Admit},        // the host is full, 7 holds none
        {{8, 8, 9, 9}, 0, Admission::Admit},        // root too
        {{7, 8, 8, 9}, 7, Admission::RefuseHost},   // 7 holds its kept one
        {{8, 8, 9, 9, 7}, 7, Admission::RefuseHost},  // the kept sessions count for the host
        {{8, 8, 9, 9, 7}, 10, Admission::Admit},      // past the bound by kept sessions: 10's is still kept
        {{8, 8, 8}, 8, Admission::RefuseAccount},   // the account's own cap is not passed
        {{8, 9}, 8, Admission::Admit},              // below the bound, past the kept share
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.m_admitted) + " + " + std::to_string(c.m_account));
        EXPECT_EQ(AdmitSession(c.m_admitted, c.m_account, caps), c.m_expected);
    }
    // The defaults: sixteen accounts at their caps fill the host's 256; root, and an account
    // below its four, are still let in, and the fifth session of an account is not.
    std::vector<std::uint32_t> sixteenAtTheirCaps;
    for (std::uint32_t a = 1000; a < 1016; ++a) sixteenAtTheirCaps.insert(sixteenAtTheirCaps.end(), 16, a);
    ASSERT_EQ(sixteenAtTheirCaps.size(), SessionCaps::c_defaultPerHost);
    EXPECT_EQ(AdmitSession(sixteenAtTheirCaps, 0, SessionCaps{}), Admission::Admit);
    std::vector<std::uint32_t> withThree = sixteenAtTheirCaps;
    withThree.insert(withThree.end(), 3, 7);
    EXPECT_EQ(AdmitSession(withThree, 7, SessionCaps{}), Admission::Admit);
    withThree.push_back(7);
    EXPECT_EQ(AdmitSession(withThree, 7, SessionCaps{}), Admission::RefuseHost);
}

}  // namespace
