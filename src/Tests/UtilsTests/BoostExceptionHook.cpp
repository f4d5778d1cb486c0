// Built-in check that failures raised inside Boost reach the exception hooks as assertions:
// a call of an empty function object (through the checked call) and a Boost assertion.

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "ESS/ExceptionHook.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"

namespace UtilsTests {

void BoostExceptionHook() {
    ESS::ExceptionHookRethrow<ESS::HookRethrow> hook;

    try {
        boost::function<void()> empty;
        ESS_CHECKED_CALL(empty);
    } catch (const ESS::HookRethrow&) {
    } catch (const boost::bad_function_call&) {
        TUT_ASSERT(false && "Boost hook don't work!");
    } catch (...) {
        TUT_ASSERT(false && "Unknown exception type!");
    }

    bool ok = false;
    try {
        boost::shared_ptr<int> p;
        *p = 1;
    } catch (const ESS::HookRethrow&) {
        ok = true;
    }
    TUT_ASSERT(ok);
    TUT_ASSERT(hook.getCounter() == 2);
}

}  // namespace UtilsTests
