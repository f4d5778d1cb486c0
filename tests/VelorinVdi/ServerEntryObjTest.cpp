#include <gtest/gtest.h>

#include "Platform/AbortProcess.h"
#include "VelorinVdi/Common/ServerEntryObj.h"

namespace {

TEST(ServerEntryObjDeathTest, OnePerProcessEver) {
    EXPECT_EXIT(
        {
            { const VelorinVdi::Common::ServerEntryObj first(L"config.ini"); }
            const VelorinVdi::Common::ServerEntryObj second(L"config.ini");
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "!g_entryInitDone");
}

}  // namespace
