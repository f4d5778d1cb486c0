#include "Platform/GetStackEntry.h"

#include "Platform/StackTrace.h"
#include "Utils/FmtCout.h"

namespace Platform {

std::string GetStackReport(const std::string& stackText) { return "\nstack:\n" + stackText + "\ndone"; }

namespace {

// Prints the stack of its own thread; kept a frame of its own, as the report shows it.
[[gnu::noinline]] int GetStack() {
    Utils::FmtCout::Instance().Write(GetStackReport(GetStackTraceString().Str()));
    return 0;
}

}  // namespace

int GetStackEntry(const std::deque<std::string>&) { return GetStack(); }

}  // namespace Platform
