/*
 * Pins down the text and integer forms of the channel server's value types. Tables pair each value
 * with its expected form, and one death test covers a mode that has no text. The cases share no
 * state, so they can run in any order.
 */
#include "VdiCommon/VdiInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/StringUtils.h"
#include "VdiCommon/SendDataRes.h"

namespace {

using VdiCommon::VdiInfo;

TEST(VdiInfo, TextForm) {
    struct Case {
        VdiInfo info;
        std::wstring text;
    };
    // The last flag turns VMware into MS-RDP, an empty version or name drops its part, and
    // NonActive gives N/A whatever the other fields hold.
    const std::vector<Case> cases = {
        {{VdiCommon::VMware, L"1.0", L"MS RDP", true}, L"MS-RDP ver. 1.0 'MS RDP'"},
        {{VdiCommon::VMware, L"", L"", false}, L"VMware"},
        {{VdiCommon::Citrix, L"7.1", L"", false}, L"Citrix ver. 7.1"},
        {{VdiCommon::Citrix, L"", L"two\nlines", false}, L"Citrix 'two\nlines'"},
        {{VdiCommon::NonActive, L"1.0", L"MS RDP", true}, L"N/A"},
        {{VdiCommon::NonActive, L"", L"", false}, L"N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utils::WideToUtf8(c.text));
        EXPECT_EQ(c.info.ToString(), c.text);
    }
}

TEST(VdiInfo, ModeNames) {
    EXPECT_EQ(VdiCommon::VdiModeText(VdiCommon::NonActive), L"NonActive");
    EXPECT_EQ(VdiCommon::VdiModeText(VdiCommon::Citrix), L"Citrix");
    EXPECT_EQ(VdiCommon::VdiModeText(VdiCommon::VMware), L"VMware");
}

TEST(VdiInfoDeathTest, AModeOutsideTheTableStops) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The cast makes a mode, 7, that equals none of the named ones.
    const VdiInfo info{static_cast<VdiCommon::VdiMode>(7), L"", L"", false};
    // The pattern is a regular expression, so the bars are escaped; bare ones would mean
    // alternatives.
    EXPECT_DEATH(static_cast<void>(info.ToString()), ">>>\ntext == L\"Citrix\" \\|\\| text == L\"VMware\"\n<<<");
}

TEST(SendDataRes, NamesAndIntegers) {
    // Row order matters: the index is also the expected integer, so TryLater in the third row must
    // give 2.
    const std::vector<std::pair<VdiCommon::SendDataRes::Value, std::string>> cases = {
        {VdiCommon::SendDataRes::Failed, "Failed"},
        {VdiCommon::SendDataRes::Ok, "Ok"},
        {VdiCommon::SendDataRes::TryLater, "TryLater"},
        {VdiCommon::SendDataRes::RemoteNotReady, "RemoteNotReady"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const VdiCommon::SendDataRes res(cases[i].first);
        EXPECT_EQ(res.ToString(), cases[i].second);
        EXPECT_EQ(res.CastToInt(), static_cast<int>(i));
        EXPECT_EQ(res.GetValueIndex(), i);
    }
    // A default-constructed result counts as a failure.
    EXPECT_EQ(VdiCommon::SendDataRes().ToString(), "Failed");
}

}  // namespace
