/*
 * Checks the table that gives Windows message codes their names, seen through a lookup by code, a
 * formatted text, an ordered list and a map. Spot checks cover single names, and a list of code
 * ranges written out here pins down exactly which codes are named. The last test calls the map
 * from several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/WindowMessages.h"

namespace {

TEST(WindowMessages, NamesAtTheCheckpoints) {
    // Several messages can share one code, and the lookup must settle on a single name. These
    // cases fix that choice, for instance WM_MOUSEFIRST and not WM_MOUSEMOVE for 0x0200.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x0012, "WM_QUIT"},
        {0x0000, "WM_NULL"},
        {0x0400, "DDM_SETFMT"},  // not WM_USER
        {0x0100, "WM_KEYDOWN"},
        {0x0200, "WM_MOUSEFIRST"},
        {0x8000, "WM_APP"},
        {0xCCCD, "WM_RASDIALEVENT"},
        {0x00C5, "EM_LIMITTEXT"},
        {0x0109, "WM_UNICHAR"},
        {0x0433, "EM_DISPLAYBAND"},
        {0x0452, "EM_SETUNDOLIMIT"},
        {0x0454, "EM_REDO"},
        {0x045C, "EM_GETAUTOURLDETECT"},
        {0x04C9, "EM_GETBIDIOPTIONS"},
        {0x04CD, "EM_GETEDITSTYLE"},
        {0x0421, "MSG_FTS_JUMP_VA"},
        {0x0464, "ACM_OPENA"},
        {0x04C8, "CDM_LAST"},
        {0x07ED, "SM_GETOPTIONS"},
        {0x1000, "LVM_FIRST"},
    };
    for (const auto& [code, name] : cases) {
        ASSERT_NE(Win32::WindowMessageName(code), nullptr) << code;
        EXPECT_STREQ(Win32::WindowMessageName(code), name) << code;
    }
    // Codes without a name give null. Several lie right beside named ones, such as 0x0004 between
    // 0x0003 and 0x0005, or 0x8001 after WM_APP.
    for (std::uint32_t code : {0x0004u, 0x0009u, 0x0017u, 0x020Eu, 0x02B1u, 0x0462u, 0x8001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Win32::WindowMessageName(code), nullptr) << code;
    }
}

TEST(WindowMessages, MessageText) {
    EXPECT_EQ(Win32::WindowMessageToString(0x0012, 0, -1), "type 'WM_QUIT', wParam 0, lParam -1");
    // Both parameters at their limits: wParam is printed as unsigned and lParam as signed 64-bit.
    // The minimum is written as a subtraction because 9223372036854775808 does not fit the signed
    // type.
    EXPECT_EQ(Win32::WindowMessageToString(0x0004, 18446744073709551615u, -9223372036854775807 - 1),
              "type 'unknown (4)', wParam 18446744073709551615, lParam -9223372036854775808");
    // An unknown code is shown in decimal: 0x02B1 is 2 * 256 + 11 * 16 + 1 = 689.
    EXPECT_EQ(Win32::WindowMessageToString(0x02B1, 1, 2), "type 'unknown (689)', wParam 1, lParam 2");
}

// The codes that have names, as ranges, below and from WM_USER.
std::set<std::uint32_t> ExpectedCodes() {
    // Both ends belong to a range, so {0x0000, 0x0003} stands for four codes and {0x0037, 0x0037}
    // for one.
    const std::pair<std::uint32_t, std::uint32_t> ranges[] = {
        {0x0000, 0x0003}, {0x0005, 0x0008}, {0x000A, 0x0016}, {0x0018, 0x0024}, {0x0026, 0x0028}, {0x002A, 0x0033},
        {0x0037, 0x0037}, {0x0039, 0x0039}, {0x003D, 0x003D}, {0x0041, 0x0041}, {0x0044, 0x0044}, {0x0046, 0x004B},
        {0x004E, 0x004E}, {0x0050, 0x0055}, {0x007B, 0x0088}, {0x00A0, 0x00A9}, {0x00AB, 0x00AD}, {0x00B0, 0x00B7},
        {0x00B9, 0x00B9}, {0x00BB, 0x00CF}, {0x00D1, 0x00D9}, {0x00E0, 0x00E4}, {0x00E6, 0x00E6}, {0x00E9, 0x00EB},
        {0x00F0, 0x00F8}, {0x00FF, 0x0118}, {0x011F, 0x0129}, {0x0132, 0x0138}, {0x0200, 0x020D}, {0x0210, 0x0216},
        {0x0218, 0x0219}, {0x0220, 0x0229}, {0x0230, 0x0234}, {0x0280, 0x0286}, {0x0288, 0x0288}, {0x0290, 0x0291},
        {0x02A0, 0x02A3}, {0x0300, 0x0312}, {0x0317, 0x0319}, {0x0358, 0x0358}, {0x035F, 0x0360}, {0x037F, 0x0388},
        {0x038F, 0x038F}, {0x0400, 0x0461}, {0x0463, 0x0488}, {0x048C, 0x04A7}, {0x04B4, 0x04B5}, {0x04B8, 0x04D1},
        {0x04DB, 0x04E7}, {0x04EB, 0x04EE}, {0x04F0, 0x04F4}, {0x050D, 0x050E}, {0x0600, 0x0607}, {0x0611, 0x0611},
        {0x0614, 0x0615}, {0x0659, 0x0659}, {0x07E8, 0x07F0}, {0x1000, 0x101F}, {0x1021, 0x104E}, {0x1053, 0x1053},
        {0x1057, 0x1057}, {0x105F, 0x1061}, {0x1073, 0x1076}, {0x108B, 0x108F}, {0x1091, 0x1091}, {0x1093, 0x1093},
        {0x1095, 0x1097}, {0x109A, 0x10AB}, {0x10AD, 0x10B1}, {0x10B3, 0x10B6}, {0x2000, 0x2000}, {0x2005, 0x2006},
        {0x2019, 0x2019}, {0x202B, 0x202F}, {0x2039, 0x2039}, {0x204E, 0x204E}, {0x2111, 0x2111}, {0x2114, 0x2115},
        {0x2132, 0x2138}, {0x2210, 0x2210}, {0x8000, 0x8000}, {0xCCCD, 0xCCCD},
    };
    std::set<std::uint32_t> codes;
    for (const auto& [first, last] : ranges) {
        // Ends only while `last` is below 0xFFFFFFFF; with that value the counter would wrap to 0
        // and the loop would go on for ever.
        for (std::uint32_t code = first; code <= last; ++code) codes.insert(code);
    }
    return codes;
}

TEST(WindowMessages, TheListCoversExactlyTheNamedCodesInOrder) {
    std::set<std::uint32_t> listed;
    std::uint32_t previous = 0;
    for (const Win32::WindowMessageNamePair& pair : Win32::WindowMessageList()) {
        // Equal neighbours are accepted, so the list may hold several names for one code as long
        // as the codes never decrease.
        EXPECT_GE(pair.m_code, previous) << "out of order at " << pair.m_name;
        previous = pair.m_code;
        // The set folds repeated codes into one, which makes it comparable with the expected
        // codes.
        listed.insert(pair.m_code);
    }
    const std::set<std::uint32_t> expected = ExpectedCodes();
    // Guards the ranges above against slips: a named code added to the table needs its range, this
    // total and, below 0x0400, the count of 281 changed together.
    EXPECT_EQ(expected.size(), 666u);
    EXPECT_EQ(listed, expected);
    // The map has one entry per code, unlike the list, so its size equals the number of distinct
    // codes.
    EXPECT_EQ(Win32::WindowMessageNames().size(), 666u);
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](std::uint32_t c) { return c < 0x0400; }), 281);
}

TEST(WindowMessages, ConcurrentFirstCallsShareOneMap) {
    // Sized before the threads start, since each thread writes through a reference to its own slot
    // and growing the vector would invalidate it.
    std::vector<const Win32::WindowMessageMap*> seen(4);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &Win32::WindowMessageNames(); });
    // All slots must be written before they are read below, and joining guarantees that.
    for (auto& thread : threads) thread.join();
    // Every caller must have got the address of the same map, whichever thread came first.
    for (const auto* map : seen) EXPECT_EQ(map, &Win32::WindowMessageNames());
}

}  // namespace
