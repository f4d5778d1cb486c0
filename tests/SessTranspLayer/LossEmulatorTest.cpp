/*
 * Feeds a packet loss emulator chunks at scripted times and compares its keep-or-drop answers with
 * one letter per chunk. The clock is a lambda over a local variable, so time moves only when the
 * test sets it and no case has to sleep.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SessTranspLayer/PacketLossEmulator.h"

namespace {

using SessTranspLayer::PacketLossEmulator;

struct EmulatorCase {
    const char* name;
    int dropAfterSec;
    // False expects one lost chunk after a pause; true expects the pause's first chunk to pass and
    // the chunks close behind it to be lost, as 1601 and 1602 after 1600.
    bool wholePack;
    std::vector<int> arrivalsMs;  // when each chunk arrives, from the start
    std::string drops;            // one letter per chunk: D dropped, k kept
};

std::vector<EmulatorCase> Cases() {
    return {
        {"NothingBeforeTheStartDelay", 2, false, {100, 600, 1200, 1900}, "kkkk"},
        {"OneChunkAfterThePause", 1, false, {100, 1100, 1200, 1700, 1800, 2400}, "kkkDkk"},
        {"PauseShorterThanTheSilenceDropsNothing", 1, false, {100, 1100, 1400, 1799}, "kkkk"},
        {"WholeBurstAfterItsFirstChunk", 1, true, {100, 1100, 1600, 1601, 1602, 2100, 2101}, "kkkDDkk"},
        {"WholeBurstUntilThePeerPauses", 1, true, {1000, 1500, 1510, 1520, 1530, 1935, 2500}, "kkDDDkk"},
    };
}

class PacketLossEmulatorTable : public ::testing::TestWithParam<EmulatorCase> {};

TEST_P(PacketLossEmulatorTable, DropsWhatTheRuleSays) {
    const EmulatorCase& c = GetParam();
    const std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point now = start;
    PacketLossEmulator emulator(c.dropAfterSec, c.wholePack, nullptr, [&now] { return now; });
    ASSERT_TRUE(emulator.Enabled());
    std::string drops;
    for (int ms : c.arrivalsMs) {
        // Set before Drop, because the emulator reads this variable by reference through its
        // clock.
        now = start + std::chrono::milliseconds(ms);
        drops += emulator.Drop(10) ? 'D' : 'k';
    }
    EXPECT_EQ(drops, c.drops);
    // The running counter must agree with the individual answers.
    EXPECT_EQ(emulator.DroppedCount(), static_cast<int>(std::count(c.drops.begin(), c.drops.end(), 'D')));
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketLossEmulatorTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PacketLossEmulator, ZeroSecondsIsOff) {
    EXPECT_FALSE(PacketLossEmulator(0, false, nullptr).Enabled());
}

}  // namespace
