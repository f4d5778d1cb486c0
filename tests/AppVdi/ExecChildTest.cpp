/*
 * Runs real programs through ExecChildProcessCaptureStdout and checks the captured text or the
 * error thrown. The tests cover a normal end, a time-out, too much output and a program that can't
 * start. After the ones that start a child, NoChildLeft confirms that it was reaped; it asks about
 * every child of the process, so a child left by one test would fail another.
 */
#include "AppVdi/WinService/ExecChild.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "Support/ThrownText.h"

namespace {

using AppVdi::WinService::CaptureLimits;
using AppVdi::WinService::ExecChildProcessCaptureStdout;
using Testing::ThrownText;

// No child of this process is left, running or unreaped.
bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(ExecChild, CapturesStandardOutputAndErrorWhole) {
    EXPECT_EQ(ExecChildProcessCaptureStdout({"/bin/sh", "-c", "echo a; echo b >&2"}, {}), "a\nb\n");
    // Standard input is /dev/null: a reader ends at once.
    EXPECT_EQ(ExecChildProcessCaptureStdout({"/bin/sh", "-c", "cat; printf 'x\\0y'"}, {}), std::string("x\0y", 3));
    // The second argument supplies environment entries, which the child's shell sees as variables.
    EXPECT_EQ(ExecChildProcessCaptureStdout({"/bin/sh", "-c", "echo \"$LC_ALL\""}, {"LC_ALL=C"}), "C\n");
    EXPECT_TRUE(NoChildLeft());
}

TEST(ExecChild, ASilentChildIsKilledAndReapedAtTheTimeOut) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ThrownText([] { ExecChildProcessCaptureStdout({"/bin/sleep", "60"}, {}, {std::chrono::milliseconds(300)}); }),
              L"'/bin/sleep 60' did not end within 300 ms");
    // Only the lower bound is checked, so a loaded host can't fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(NoChildLeft());
}

TEST(ExecChild, TooMuchOutputEndsTheChild) {
    CaptureLimits limits;
    limits.m_maxBytes = 1000;
    EXPECT_EQ(ThrownText([&] {
                  ExecChildProcessCaptureStdout({"/bin/sh", "-c", "while :; do echo 0123456789; done"}, {}, limits);
              }),
              L"'/bin/sh -c while :; do echo 0123456789; done' wrote more than 1000 bytes");
    EXPECT_TRUE(NoChildLeft());
    // The limit is inclusive: "abc" and its newline are exactly 4 bytes and pass.
    limits.m_maxBytes = 4;
    EXPECT_EQ(ExecChildProcessCaptureStdout({"/bin/sh", "-c", "echo abc"}, {}, limits), "abc\n");
}

TEST(ExecChild, AProgramThatCannotStartIsAnErrorNamingIt) {
    // The error carries the system's reason and the whole command, its words joined by blanks.
    EXPECT_EQ(ThrownText([] { ExecChildProcessCaptureStdout({"/nonexistent/tool", "-x"}, {}); }),
              L"can't start '/nonexistent/tool -x': No such file or directory");
    EXPECT_EQ(ThrownText([] { ExecChildProcessCaptureStdout({}, {}); }), L"no command to run");
}

}  // namespace
