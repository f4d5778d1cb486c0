#pragma once

#include <string>

namespace Platform {

// The calling thread's stack as text. Stack capture comes with the crash-reporting
// layer; until then this returns an empty text and exception texts simply omit it.
std::string GetStackTraceString();

}  // namespace Platform
