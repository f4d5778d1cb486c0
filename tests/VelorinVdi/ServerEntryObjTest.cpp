/*
 * Runs the server's entry object in the child processes of death tests, judged by exit code and
 * error output, so its process-wide effects stay out of the test runner.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CrashReporter/CrHook.h"
#include "Platform/AbortProcess.h"
#include "Utils/ExeName.h"
#include "VelorinVdi/Common/ServerEntryObj.h"

namespace {

// The set-up looks for its configuration beside the executable.
void NameTheExecutable() {
    static const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    const char* argv[] = {exe.c_str(), nullptr};
    Utils::ExeName::Init(1, argv, "{", "}");
}

// The first object is already destroyed when the second is built: ending its life does not make
// room for another.
TEST(ServerEntryObjDeathTest, OnePerProcessEver) {
    EXPECT_EXIT(
        {
            NameTheExecutable();
            { const VelorinVdi::Common::ServerEntryObj first(L"config.ini"); }
            const VelorinVdi::Common::ServerEntryObj second(L"config.ini");
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "!g_entryInitDone");
}

// The child's exit code carries the answer out, asked while entry is still alive.
TEST(ServerEntryObjDeathTest, InstallsTheCrashHook) {
    EXPECT_EXIT(
        {
            NameTheExecutable();
            const VelorinVdi::Common::ServerEntryObj entry(L"config.ini");
            std::exit(CrashReporter::IsHookInstalled() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
