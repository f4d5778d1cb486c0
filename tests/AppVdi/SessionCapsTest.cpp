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
    const SessionCaps caps{2, 4};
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
    for (std::uint32_t a = 0; a < 256; ++a) full.push_back(a);
    EXPECT_EQ(AdmitSession(full, 7, SessionCaps{}), Admission::RefuseHost);

    EXPECT_EQ(RefusalText(Admission::RefuseAccount), L"too many sessions for this account");
    EXPECT_EQ(RefusalText(Admission::RefuseHost), L"too many sessions on this host");
    EXPECT_EQ(RefusalText(Admission::Admit), L"");
}

}  // namespace
