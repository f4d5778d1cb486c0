/*
 * Checks how an error mode is turned into text and that, after GuardErrorMode(), flag 0x2 survives
 * each later SetErrorMode(). The mode is state shared by the process, so the guard test first sets
 * a known value and its steps depend on their order.
 */
#include "CrashReporter/ErrorModeGuard.h"

#include <gtest/gtest.h>

#include "Platform/ErrorMode.h"

namespace {

using namespace CrashReporter;

TEST(ErrorModeText, NamesTheFlagsInTheirOrder) {
    // A bit without a name, such as 0x10, shows up in the hexadecimal number alone.
    const struct {
        std::optional<std::uint32_t> m_mode;
        const char* m_text;
    } cases[] = {
        {3, "FAILCRITICALERRORS + SEM_NOGPFAULTERRORBOX (0x00000003)"},
        {0, "0x00000000"},
        {0x8006, "SEM_NOALIGNMENTFAULTEXCEPT + SEM_NOGPFAULTERRORBOX + SEM_NOOPENFILEERRORBOX (0x00008006)"},
        {0x10, "0x00000010"},
        {std::nullopt, "N/A"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorModeText(c.m_mode), c.m_text);
}

TEST(ErrorModeGuard, EveryLaterChangeKeepsTheNoFaultBoxFlag) {
    static_cast<void>(Platform::SetErrorMode(0x1));
    GuardErrorMode();
    EXPECT_EQ(Platform::GetErrorMode(), 0x3u);
    EXPECT_EQ(ErrorModeToString(), "FAILCRITICALERRORS + SEM_NOGPFAULTERRORBOX (0x00000003)");
    EXPECT_EQ(Platform::SetErrorMode(0), 0x3u);  // the mode in force before
    EXPECT_EQ(Platform::GetErrorMode(), 0x2u);
    // 0x8004 is requested and 0x8006 takes effect, as 0x2 is added.
    EXPECT_EQ(Platform::SetErrorMode(0x8004), 0x2u);
    EXPECT_EQ(Platform::GetErrorMode(), 0x8006u);
    GuardErrorMode();  // once only: nothing changes
    EXPECT_EQ(Platform::GetErrorMode(), 0x8006u);
}

}  // namespace
