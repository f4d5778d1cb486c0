#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "Support/ProcessPerTestRun.h"
#include "Support/TempDir.h"
#include "Utils/ThreadNames.h"

namespace {

// What the process leaves in the temporary folder (its log file, the early debug log,
// death-test children's folders) goes into a folder of its own, removed at exit when
// every test passed and kept for a look otherwise.
Testing::TempDir* g_ownTempDir = nullptr;
bool g_passed = false;

void RemoveOwnTempDir() {
    if (!g_passed) {
        g_ownTempDir->Keep();
        std::fprintf(stderr, "temporary files kept in %s\n", g_ownTempDir->Path().c_str());
    }
    delete g_ownTempDir;
}

// Runs before every ordinary static object, since the log root that some of them create
// opens its file in the temporary folder at once. The exit handler registered here runs
// after every later-registered one, so it sees the last file written.
__attribute__((constructor(101))) void UseOwnTempDir() {
    g_ownTempDir = new Testing::TempDir;
    ::setenv("TMPDIR", g_ownTempDir->Path().c_str(), 1);
    std::atexit(RemoveOwnTempDir);
}

}  // namespace

int main(int argc, char** argv) {
    // As in the program: the start-up thread is registered as "main" before anything else.
    Utils::ThreadNames::GetGlobal();
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::optional<int> separate = Testing::RunTestsInProcessesOfTheirOwn("/proc/self/exe");
    const int result = separate ? *separate : RUN_ALL_TESTS();
    g_passed = result == 0;
    return result;
}
