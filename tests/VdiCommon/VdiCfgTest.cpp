// The channel server's section as the process's configuration fills it, and the crash-hook
// step that reads it. Each test builds the one application set-up of its process, from a
// configuration file and a data folder of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppUtils/AppSetupInstance.h"
#include "AppUtils/GlobalLogCapture.h"
#include "CrashReporter/CrHook.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"
#include "Utils/ExeName.h"
#include "Utils/StringUtils.h"
#include "VdiCommon/CrashHook.h"
#include "VdiCommon/VdiCfgSection.h"

namespace {

// SetUpWith comes first in a test: it creates m_log, which HookLines dereferences without a check.
class VdiCfg : public testing::Test {
protected:
    // The set-up of this process, from a file holding configText.
    void SetUpWith(const std::string& configText) {
        // The count passed on is 1, so the closing nullptr is not taken for an argument.
        const char* argv[] = {"VdiCfgTests", nullptr};
        Utils::ExeName::Init(1, argv, "{", "}");
        const auto path = m_dir.WriteFile("config.ini", configText);
        AppUtils::AppProfileOverride override;
        override.m_configPath = Utils::Utf8ToWide(path.string());
        static_cast<void>(AppUtils::AppSetupInit(override));
        // Created after AppSetupInit has returned, and kept for the fixture's lifetime so that
        // HookLines can read it after the calls under test.
        m_log = std::make_unique<AppUtilsTesting::GlobalLogCapture>();
    }

    // Returns the crash-hook step's own lines in the order captured, so a test can compare the
    // whole list and notice a missing, extra or repeated one.
    std::vector<std::string> HookLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : m_log->Texts("Info")) {
            // With a start position of 0, rfind can match only at the beginning, so a line that
            // merely mentions the prefix further on is left out.
            if (line.rfind("InstallCrashHook: ", 0) == 0) lines.push_back(line);
        }
        return lines;
    }

    Testing::TempDir m_dir;
    // Initialised from m_dir, so it must stay declared after it; destruction runs in reverse,
    // ending the override before the directory object goes.
    Testing::ScopedEnv m_dataHome{"XDG_DATA_HOME", (m_dir / "data").string()};
    std::unique_ptr<AppUtilsTesting::GlobalLogCapture> m_log;
};

TEST_F(VdiCfg, WithoutKeysEverythingIsDefaultAndTheHookIsInstalledOnce) {
    SetUpWith("");
    const VdiCommon::VdiCfgSection& sect = *VdiCommon::VdiCfg().operator->();
    EXPECT_FALSE(sect.m_disableFastVMwareDetection);
    EXPECT_FALSE(sect.m_enableRDPinVMware);
    EXPECT_TRUE(sect.m_vdiCrashHookEnabled);
    EXPECT_EQ(sect.m_channelMode, "auto");
    EXPECT_EQ(sect.m_remotingMode, "auto");
    EXPECT_EQ(sect.m_channelLibrary, "");
    // Get tells an unset key from a default: it yields nothing here, although the field itself
    // reads "auto".
    EXPECT_FALSE(VdiCommon::VdiCfg().Get(&VdiCommon::VdiCfgSection::m_channelMode));

    VdiCommon::InstallCrashHook();
    EXPECT_TRUE(CrashReporter::IsHookInstalled());
    // The second call leaves the hook in place and only logs that it is already set up.
    VdiCommon::InstallCrashHook();
    EXPECT_EQ(HookLines(), (std::vector<std::string>{"InstallCrashHook: installed",
                                                     "InstallCrashHook: crash hook is already setup"}));
}

TEST_F(VdiCfg, TheKeysAreRead) {
    // Switches are given both as digits and as a word: 0 and 1 for two of them, true for the
    // third.
    SetUpWith("VdiCrashHookEnabled=0\nChannelMode=STATIC\nEnableRDPinVMware=1\nDisableFastVMwareDetection=true\n"
              "RemotingMode=rdp\nChannelLibrary=/usr/lib/x.so\n");
    const VdiCommon::VdiCfgSection& sect = *VdiCommon::VdiCfg().operator->();
    EXPECT_TRUE(sect.m_disableFastVMwareDetection);
    EXPECT_TRUE(sect.m_enableRDPinVMware);
    EXPECT_FALSE(sect.m_vdiCrashHookEnabled);
    EXPECT_EQ(sect.m_channelMode, "STATIC");  // compared without case by the channel handle
    EXPECT_EQ(sect.m_remotingMode, "rdp");
    EXPECT_EQ(sect.m_channelLibrary, "/usr/lib/x.so");

    VdiCommon::InstallCrashHook();
    EXPECT_FALSE(CrashReporter::IsHookInstalled());
    // The disabled path logs this single line and installs nothing.
    EXPECT_EQ(HookLines(), (std::vector<std::string>{"InstallCrashHook: crash hook is disabled by config"}));
}

// Whatever order static initialisation took, the channel server's keys lead the sections'.
TEST_F(VdiCfg, TheSectionComesBeforeTheLogSetUpSection) {
    SetUpWith("");
    std::vector<std::string> names;
    // Names are gathered in the order of Items(), so a position in the vector stands for a
    // position in the configuration.
    for (const AppUtils::AppConfigItem& item : AppUtils::AppConfigInstance().Items()) names.push_back(item.m_memberName);
    const auto vdi = std::find(names.begin(), names.end(), "m_channelMode");
    const auto logSetUp = std::find(names.begin(), names.end(), "m_logNodes");
    // Both must be found before comparing: a missing m_logNodes would give end(), and any found
    // position is less than that, so the order check would pass wrongly.
    ASSERT_NE(vdi, names.end());
    ASSERT_NE(logSetUp, names.end());
    EXPECT_LT(vdi, logSetUp);
}

}  // namespace
