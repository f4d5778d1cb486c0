#pragma once

#include <functional>
#include <string>

#include "ESS/CppLocation.h"
#include "Utils/IBasicInterface.h"

namespace ESS::AssertElse {

// Decides what a failed check does.
class IHook : public Utils::IBasicInterface {
public:
    // True: the failure ends the process like an assertion.
    virtual bool IsFatal() = 0;
    // For a non-fatal failure: should it be reported (through PutInformation)?
    virtual bool ShouldReport(const CppLocation& location) = 0;
    virtual void PutInformation(const std::wstring& text) = 0;
};

using InfoFn = std::function<std::wstring()>;

// A check site whose condition is false calls this and then takes its fallback path.
// Returns false (when it returns at all: with the default hook the failure is fatal).
// An exception from the hook or the info function halts the process.
bool DoProcess(const char* condition, const CppLocation& location, const InfoFn& info);
bool DoProcess(const char* condition, const CppLocation& location, const char* info);
// The same without the guard against exceptions.
bool DoProcessImpl(const char* condition, const CppLocation& location, const InfoFn& info);

// The installed hook, or the default one (fatal, never reports).
IHook& GetHook();
// Installs a hook in place of the default one (null: back to the default); returns the
// previous installed hook. The hook must outlive its installation.
IHook* SetHook(IHook* hook);

// "Assertion '<condition>' failed at '<location>'; info '<info>'"
std::wstring FailureText(const char* condition, const CppLocation& location, const std::wstring& info);

}  // namespace ESS::AssertElse

// True when the condition holds; otherwise hands the failure to the hook and gives false,
// so the site can go on with its fallback: if (!ESS_ASSERT_ELSE(p != nullptr, "no peer")) return;
// The info is a narrow text or a function giving the wide text (commas allowed).
#define ESS_ASSERT_ELSE(cond, ...) \
    (static_cast<bool>(cond) ? true : ::ESS::AssertElse::DoProcess(#cond, ESS_LOCATION, __VA_ARGS__))
