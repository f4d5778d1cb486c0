// The structure printer's checks: the "/PfrToStr/" self-check group and the
// "PfrToStrTests" run mode, which runs the same checks in the same order and stops at the
// first failure.

#include <array>
#include <cstdint>

#include "TestFw2/TestFwStorage.h"
#include "Tests/PfrToStrTests/PfrToStrChecks.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/FmtCout.h"

namespace {

struct Check {
    const char* m_name;
    TestFw2::Test::Fn m_fn;
};

constexpr std::array c_checks{
    Check{"VisualExample", PfrToStrTests::VisualExample},
    Check{"NetworkEventDump", PfrToStrTests::NetworkEventDump},
    Check{"SimpleVariant", PfrToStrTests::SimpleVariant},
    Check{"AdvTestForDefault", PfrToStrTests::AdvTestForDefault},
    Check{"AdvTestNonDefault", PfrToStrTests::AdvTestNonDefault},
    Check{"ChainTest", PfrToStrTests::ChainTest},
    Check{"BasicToStr", PfrToStrTests::BasicToStrTest},
    Check{"TestFormat", PfrToStrTests::TestFormat},
};

constexpr std::int32_t c_groupOrder = -90;

void RegisterPfrToStrGroup() {
    for (const Check& check : c_checks) {
        TestFw2::Test::Register({nullptr, "/PfrToStr/", check.m_name, check.m_fn, c_groupOrder});
    }
}

const Utils::DelayInit::Functor g_groupRegistration(RegisterPfrToStrGroup, "PfrToStrTestsGroup registration", 0);

int RunPfrToStrTests(const Utils::ArgStringList&) {
    Utils::FmtCout::Instance().Write(L"Running...");
    for (const Check& check : c_checks) check.m_fn();
    return 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("PfrToStrTests", RunPfrToStrTests, true);

}  // namespace
