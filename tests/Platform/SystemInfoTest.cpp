/*
 * Compares the reported user and computer names with what the system calls return on the same
 * machine, then checks error text and the error box's output.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/SystemInfo.h"
#include "Utils/StringUtils.h"

namespace {

TEST(SystemInfo, UserAndComputerNames) {
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Platform::UserName(true), Utils::AnsiToWide(entry->pw_name));
    EXPECT_EQ(Platform::UserName(false), Utils::AnsiToWide(entry->pw_name));

    // Zero-filled with one byte held back, so even a name of HOST_NAME_MAX characters stays
    // terminated.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    EXPECT_EQ(Platform::ComputerName(), Utils::AnsiToWide(host));
}

TEST(SystemInfo, LastErrorText) {
    // The error is passed only through errno, so nothing may run in between that could change it.
    errno = ENOENT;
    EXPECT_EQ(Platform::FormatLastError(), L"No such file or directory");
    errno = 0;
    EXPECT_EQ(Platform::FormatLastError(), L"");
}

TEST(SystemInfo, ErrorBoxGoesToStandardError) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Platform::ShowErrorBox("Logging stops.", "Log"), 1);
    // The title, passed second, is printed first.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nLog\nLogging stops.\n");
}

}  // namespace
