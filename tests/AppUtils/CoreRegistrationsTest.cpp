#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"

namespace {

// Start-up runs once per process: the tests share one run and what was registered before it.
struct StartUp {
    std::vector<std::string> runModesBefore;
    std::vector<std::string> ran;
};

const StartUp& RunStartUpOnce() {
    static const StartUp startUp = [] {
        StartUp result;
        result.runModesBefore = Utils::AppEntry::ItemNames();
        result.ran = Utils::DelayInit::DoInit();
        return result;
    }();
    return startUp;
}

// The core registers nothing itself: its start-up work runs only when this layer is linked.
TEST(CoreRegistrations, TheStartUpItemsOfTheCoreRunOnceEach) {
    const std::vector<std::string>& ran = RunStartUpOnce().ran;
    for (const char* item :
         {"Fill WinModules (PropSysDll, Shell32Dll, ComBaseDll)", "Explicit initialization OsVersion"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(std::count(ran.begin(), ran.end(), item), 1);
    }
}

// Run modes join the registry when the start-up items run.
TEST(CoreRegistrations, TheRunModesOfTheCoreAreListedOnceStartUpHasRun) {
    const std::vector<std::string>& before = RunStartUpOnce().runModesBefore;
    EXPECT_EQ(std::count(before.begin(), before.end(), "GetStack"), 0);
    const std::vector<std::string> names = Utils::AppEntry::ItemNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "GetStack"), 1);
}

}  // namespace
