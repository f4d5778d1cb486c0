/*
 * Reruns the test program once for each selected test, so that each one meets fresh process-wide
 * state. A static initialiser sets a flag before main; main then asks for the run once gtest has
 * parsed its flags. The selected names come from gtest's registry and filter, and for each name in
 * turn the program is forked, executed and waited for. An environment variable marks the children,
 * which therefore run their test in the ordinary way. The exit statuses become one result for
 * main, while an empty result tells main to run the tests itself.
 */
#include "Support/ProcessPerTest.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Support/ProcessPerTestRun.h"

namespace Testing {

namespace {

// Constant-initialised, so a static object in another source can set it whatever the order in
// which the sources are initialised.
bool g_wanted = false;

// Set in the children, so that they run their one test themselves.
constexpr const char* c_childVariable = "VDI_TEST_PROCESS_OF_ITS_OWN";
// A child that takes longer than any CTest time-out of ours is stopped.
constexpr int c_childLimitMs = 600 * 1000;

// gtest's wildcard: '*' any text, '?' one character.
bool Matches(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    // The star either ends here or takes one more character and stays: "a*c" on "abc" first tries
    // "c" on "bc", fails, lets the star take 'b', then matches "c" on "c".
    if (*pattern == '*') return Matches(pattern + 1, text) || (*text != '\0' && Matches(pattern, text + 1));
    if (*text == '\0') return false;
    return (*pattern == '?' || *pattern == *text) && Matches(pattern + 1, text + 1);
}

bool MatchesAny(const std::string& patterns, const std::string& name) {
    std::size_t start = 0;
    while (start <= patterns.size()) {
        // Without a further colon the pattern ends at the end of the string. For "A.*:B.x" (7
        // characters) the pieces are 0 to 3 and 4 to 7; start then becomes 8 and the loop ends.
        const std::size_t end = std::min(patterns.find(':', start), patterns.size());
        if (Matches(patterns.substr(start, end - start).c_str(), name.c_str())) return true;
        start = end + 1;
    }
    return false;
}

// The filter's positive patterns, then after '-' the negative ones.
bool Selected(const std::string& filter, const std::string& name) {
    // "A.*-A.b:A.c" selects all of suite A but b and c; "-A.b" has no positive part, which counts
    // as "*".
    const std::size_t minus = filter.find('-');
    const std::string positive = minus == std::string::npos ? filter : filter.substr(0, minus);
    const std::string negative = minus == std::string::npos ? std::string() : filter.substr(minus + 1);
    return MatchesAny(positive.empty() ? std::string("*") : positive, name) &&
           (negative.empty() || !MatchesAny(negative, name));
}

std::vector<std::string> SelectedTests() {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    const std::string filter = GTEST_FLAG_GET(filter);
    std::vector<std::string> names;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& info = *suite.GetTestInfo(j);
            const std::string name = std::string(suite.name()) + "." + info.name();
            // The prefix may stand on the suite name (start of the full name) or on the test name
            // (after the dot).
            const bool disabled = name.rfind("DISABLED_", 0) == 0 || name.find(".DISABLED_") != std::string::npos;
            if (disabled && !GTEST_FLAG_GET(also_run_disabled_tests)) continue;
            if (Selected(filter, name)) names.push_back(name);
        }
    }
    return names;
}

// The child's exit status as a shell shows it (128 + the signal); -1 when it could not run.
int RunChild(const std::string& program, const std::string& test) {
    std::vector<std::string> args = {program, "--gtest_filter=" + test};
    if (GTEST_FLAG_GET(brief)) args.push_back("--gtest_brief=1");
    if (GTEST_FLAG_GET(also_run_disabled_tests)) args.push_back("--gtest_also_run_disabled_tests");
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and
    // unchanged until execv.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Puts the parent's buffered lines out first; otherwise they could appear after the child's
    // own output when stdout is a pipe or a file.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    // Code after execv runs only if it failed. _exit then skips the exit handlers inherited from
    // the parent, and 127 makes the test count as failed.
    if (pid == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // A process descriptor becomes readable when the process ends, which gives the wait a time
    // limit that waitpid lacks. The child is not reaped before waitpid below, so its pid cannot
    // pass to another process before the kill.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidFd, POLLIN, 0};
    if (pidFd < 0 || ::poll(&ended, 1, c_childLimitMs) != 1) {
        std::fprintf(stderr, "%s: no end within %d s, stopped\n", test.c_str(), c_childLimitMs / 1000);
        ::kill(pid, SIGKILL);
    }
    if (pidFd >= 0) ::close(pidFd);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A child stopped with SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Only records the wish: during static initialisation gtest has not yet parsed its flags.
bool RunEachTestInAProcessOfItsOwn() {
    g_wanted = true;
    return true;
}

// Call it after InitGoogleTest, since it reads the parsed flags. The program path is resolved in
// the forked child, where "/proc/self/exe" still names this program.
std::optional<int> RunTestsInProcessesOfTheirOwn(const char* program) {
    const bool listing = GTEST_FLAG_GET(list_tests);
    // A "threadsafe" death test starts the program again with this flag set; that process must run
    // the test itself.
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    if (!g_wanted || listing || deathTestChild || std::getenv(c_childVariable) != nullptr) return std::nullopt;
    std::vector<std::string> tests = SelectedTests();
    // A single test already has this process to itself.
    if (tests.size() < 2) return std::nullopt;
    if (GTEST_FLAG_GET(shuffle)) {
        // A seed of 0 means none was given, so the clock supplies one.
        const auto seed = GTEST_FLAG_GET(random_seed) != 0
                              ? static_cast<unsigned>(GTEST_FLAG_GET(random_seed))
                              : static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::printf("Shuffled with seed %u\n", seed);
        std::shuffle(tests.begin(), tests.end(), std::mt19937(seed));
    }
    ::setenv(c_childVariable, "1", 1);
    std::printf("Running %zu tests, each in a process of its own.\n", tests.size());
    std::vector<std::string> failed;
    for (const std::string& test : tests) {
        std::printf("[ RUN      ] %s\n", test.c_str());
        const int status = RunChild(program, test);
        // Also catches -1, when the child could not be started or waited for.
        if (status != 0) {
            std::printf("[  FAILED  ] %s (exit %d)\n", test.c_str(), status);
            failed.push_back(test);
        }
    }
    std::printf("%zu passed, %zu failed\n", tests.size() - failed.size(), failed.size());
    for (const std::string& test : failed) std::printf("[  FAILED  ] %s\n", test.c_str());
    std::fflush(stdout);
    return failed.empty() ? 0 : 1;
}

}  // namespace Testing
