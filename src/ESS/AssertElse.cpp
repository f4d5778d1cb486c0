/*
 * Decides what follows when a check's condition is false. DoProcess puts an exception guard around
 * DoProcessImpl, which asks the current hook: a fatal answer leads to DoAssert, otherwise the
 * failure may be reported and false goes back for the site's fallback. The info function is called
 * only when its text is used, so a failure neither fatal nor reported builds no text.
 */
#include "ESS/AssertElse.h"

#include <cxxabi.h>

#include <atomic>
#include <typeinfo>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "Platform/StackTrace.h"
#include "Utils/ExceptionInfo.h"

namespace ESS::AssertElse {

namespace {

// The only hook of the system: every failed check is fatal.
class DefaultHook final : public IHook {
public:
    constexpr DefaultHook() = default;
    bool IsFatal() override { return true; }
    bool ShouldReport(const CppLocation&) override { return false; }
    void PutInformation(const std::wstring&) override { ESS_HALT("Unimplemented!"); }
};

// Constant-initialised, so checks made by other static initialisers find it.
constinit DefaultHook g_defaultHook;
constinit IHook* g_pDefaultHook = &g_defaultHook;
constinit std::atomic<IHook*> g_pInstalledHook{nullptr};

}  // namespace

IHook& GetHook() {
    // Loaded once, so the pointer tested is the one returned even if SetHook swaps it meanwhile.
    if (IHook* installed = g_pInstalledHook.load()) return *installed;
    ESS_ASSERT(g_pDefaultHook);
    return *g_pDefaultHook;
}

// Swaps and reads in one step; passing the returned pointer back later restores the former state,
// null included.
IHook* SetHook(IHook* hook) { return g_pInstalledHook.exchange(hook); }

std::wstring FailureText(const char* condition, const CppLocation& location, const std::wstring& info) {
    return L"Assertion '" + ToWide(condition != nullptr ? condition : "") + L"' failed at '" +
           ToWide(location.ToString()) + L"'; info '" + info + L"'";
}

bool DoProcessImpl(const char* condition, const CppLocation& location, const InfoFn& info) {
    IHook& hook = GetHook();
    if (hook.IsFatal()) {
        DoAssert(FailureText(condition, location, info()), ESS_LOCATION, true);
        AbortAfterAssert();
    }
    if (hook.ShouldReport(location)) {
        const std::wstring text =
            FailureText(condition, location, info()) + L"; stack:\n" + ToWide(Platform::GetStackTraceString().Str());
        hook.PutInformation(text);
    }
    return false;
}

bool DoProcess(const char* condition, const CppLocation& location, const InfoFn& info) {
    try {
        return DoProcessImpl(condition, location, info);
    } catch (const HookRethrow&) {
        // Must stand before the std::exception handler, which would otherwise catch this derived
        // type and halt.
        throw;  // an assertion hook hands the failure back to the check's caller
    } catch (const std::exception& e) {
        HaltOnUnexpected(Utils::ExceptionInfo(e), L"");
    } catch (...) {
        Utils::ExceptionInfo info;
        // An exception outside std::exception has no what(), so the type name is what identifies
        // it: a thrown int gives "i".
        if (const std::type_info* type = abi::__cxa_current_exception_type()) info.m_typeName = type->name();
        HaltOnUnexpected(info, L"");
    }
    throw NoReturnException();
}

bool DoProcess(const char* condition, const CppLocation& location, const char* info) {
    const std::string text = info != nullptr ? info : "";
    // The lambda may refer to the local text, as the call ends before that text is destroyed.
    return DoProcess(condition, location, [&text] { return ToWide(text); });
}

}  // namespace ESS::AssertElse
