#include "Platform/StackTrace.h"

namespace Platform {

std::string GetStackTraceString() { return {}; }

}  // namespace Platform
