#include "Utils/TutUtils.h"

#include "ESS/Assert.h"
#include "ESS/ExceptionHook.h"

namespace Utils {

void TutFailure(const char* conditionText, const ESS::CppLocation& location) {
    ESS::Throw<ESS::TutException>(location, ESS::ToWide(conditionText));
}

void TutFailure(const std::wstring& text, const ESS::CppLocation& location) {
    ESS::Throw<ESS::TutException>(location, text);
}

bool CheckAssertion(const std::function<void()>& f, bool mustAssert) {
    ESS_ASSERT(f);
    ESS::ExceptionHookRethrow<ESS::HookRethrow> hook;
    bool ok = false;
    try {
        f();
    } catch (const ESS::HookRethrow&) {
        ok = true;
    }
    if (mustAssert) TUT_ASSERT(ok);
    return ok;
}

}  // namespace Utils
