/*
 * Checks the start-up report as a whole: each case builds the stats from item descriptions and
 * entry names, then compares ToText with the complete expected string, so that a changed space or
 * line break fails too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppStart/DelayInitStats.h"

namespace {

const std::wstring c_rule(51, L'=');

TEST(DelayInitStats, TheReportListsNamedItemsAndEntriesAndWarnsOfStrayAnonymousOnes) {
    struct Case {
        std::vector<std::string> descriptions;
        std::vector<std::string> entries;
        std::wstring expected;
    };
    // An empty description counts as anonymous: it adds to the totals but is not listed. The first
    // case thus counts 4 items and lists 2, and its 2 anonymous ones match the 2 entries.
    const Case cases[] = {
        // Every anonymous item is a run-mode registration: no warning.
        {{"Thread names", "", "Log defaults", ""},
         {"app", "tests"},
         L"\n" + c_rule +
             L"\n Total delayed items     : 4\n Anonymous delayed items : 2\n Total entry items       : 2\n" + c_rule +
             L"\n DelayInit items (excluding anonymous):\n\tThread names\n\tLog defaults\n" + c_rule +
             L"\n Entry items:\n\tapp\n\ttests"},
        // One anonymous item more than there are run modes; no run modes at all.
        {{""},
         {},
         L"\n" + c_rule +
             L"\n Total delayed items     : 1\n Anonymous delayed items : 1\n Total entry items       : 0\n"
             L" Warning: anonymous registrations for DelayInit item(s)\n" +
             c_rule + L"\n DelayInit items (excluding anonymous):\n" + c_rule + L"\n Entry items:"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppStart::DelayInitStats(c.descriptions, c.entries).ToText(), c.expected);
    }
}

}  // namespace
