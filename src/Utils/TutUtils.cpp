/*
 * Runs a callable under a hook that turns an assertion into an exception, and catches that
 * exception as the sign of one.
 */
#include "Utils/TutUtils.h"

#include "ESS/Assert.h"
#include "ESS/ExceptionHook.h"
#include "ESS/Raise.h"

namespace Utils {

bool CheckAssertion(const std::function<void()>& f, bool mustAssert) {
    ESS_ASSERT(f);
    ESS::ExceptionHookRethrow<ESS::HookRethrow> hook;
    bool ok = false;
    try {
        // Exceptions of other types pass on to the caller.
        f();
    } catch (const ESS::HookRethrow&) {
        ok = true;
    }
    if (mustAssert && !ok) ESS::Throw<ESS::TutException>(ESS_LOCATION, std::wstring(L"ok"));
    return ok;
}

}  // namespace Utils
