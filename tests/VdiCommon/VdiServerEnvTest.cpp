/*
 * Checks that AssertEmpty accepts an environment with both callbacks set and stops the process,
 * naming the callback, when one is missing.
 */
#include "VdiCommon/VdiServer.h"

#include <gtest/gtest.h>

#include "ObLogV2/LogCapture.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using VdiCommon::VdiServerEnv;

// An environment around a real message thread; AssertEmpty looks at the callbacks only.
class VdiServerEnvDeathTest : public testing::Test {
protected:
    // The threadsafe style runs the death test in a freshly started process, as a plain fork is
    // unreliable while the message thread runs.
    VdiServerEnvDeathTest() { testing::FLAGS_gtest_death_test_style = "threadsafe"; }

    VdiServerEnv Env(bool withInfo, bool withHandle) {
        VdiServerEnv env{*m_thread, m_log.R(), nullptr, {}, {}};
        if (withInfo) env.m_getVdiInfoCallback = [] { return boost::optional<VdiCommon::VdiInfo>(); };
        if (withHandle)
            env.m_createHandleCallback = [](ObLogV2::Log&) { return std::unique_ptr<VdiCommon::IChannelHandle>(); };
        return env;
    }

    LogTesting::CapturedRoot m_log;
    // Declared before m_runner, whose function assigns it; declared later, its own nullptr
    // initialiser could wipe that out.
    iCore::MsgThread* m_thread = nullptr;
    iCore::ThreadRunnerFunc m_runner{iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "EnvTest"),
                                     [this](iCore::MsgThread& thread) { m_thread = &thread; }};
};

TEST_F(VdiServerEnvDeathTest, BothCallbacksSetPasses) { Env(true, true).AssertEmpty(); }

TEST_F(VdiServerEnvDeathTest, TheCallbacksAreCheckedInOrder) {
    EXPECT_DEATH(Env(true, false).AssertEmpty(), ">>>\nm_createHandleCallback\n<<<");
    EXPECT_DEATH(Env(false, true).AssertEmpty(), ">>>\nm_getVdiInfoCallback\n<<<");
    // With both missing, the message names m_getVdiInfoCallback, which shows it is checked first.
    EXPECT_DEATH(Env(false, false).AssertEmpty(), ">>>\nm_getVdiInfoCallback\n<<<");
}

}  // namespace
