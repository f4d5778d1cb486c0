#include "Platform/GetStackEntry.h"

#include "Platform/StackTrace.h"
#include "Utils/AppEntry.h"
#include "Utils/FmtCout.h"

namespace Platform {

std::string GetStackReport(const std::string& stackText) { return "\nstack:\n" + stackText + "\ndone"; }

namespace {

// Prints the stack of its own thread.
int GetStack(const Utils::ArgStringList&) {
    Utils::FmtCout::Instance().Write(GetStackReport(GetStackTraceString().Str()));
    return 0;
}

const Utils::DelayInit::Functor g_getStack = Utils::AppEntry::RegisterItem("GetStack", GetStack, true);

}  // namespace

}  // namespace Platform
