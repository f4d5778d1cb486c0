// Registers the toolkit's checks in the "/Utils/" group, in the group's table order.

#include "TestFw2/TestFwStorage.h"
#include "Tests/UtilsTests/ThreadToolkitSuites.h"
#include "Utils/DelayInit.h"

namespace {

// A new check needs its declaration in ThreadToolkitSuites.h and a row here; the row's place sets
// its place in the registration order.
void Register() {
    const std::pair<const char*, TestFw2::Test::Fn> checks[] = {
        {"AliveCallback", UtilsTests::AliveCallbackTest},
        {"AnyValueHolder", UtilsTests::AnyValueHolderTest},
        {"BoostExceptionHook", UtilsTests::BoostExceptionHook},
        {"SafeRef", UtilsTests::SafeRefServerTest},
        {"WeakRef", UtilsTests::WeakRefTest},
        {"Mutexed", UtilsTests::MutexedTest},
        {"CtRef", UtilsTests::CtRefTest},
        {"SyncMap", UtilsTests::SyncMapTest},
    };
    // The names point to string literals, which outlive this local table.
    for (const auto& [name, fn] : checks) TestFw2::Test::Register({nullptr, "/Utils/", name, fn, -98});
}

// Constructed during static initialisation, it hands Register to DelayInit instead of calling it
// here.
const Utils::DelayInit::Functor g_registration(Register, "ThreadToolkitTests registration", 0);

}  // namespace
