#include "Utils/EarlyAssert.h"

#include <cstdlib>
#include <iostream>

#include "Utils/StringUtils.h"

namespace Utils {

void EarlyAssert(const char* condition, const ESS::CppLocation& location) {
    AppExit(L"Assertion '" + AnsiToWide(condition != nullptr ? condition : "") + L"' failed @ " +
            AnsiToWide(location.ToString()));
}

void AppExit(const std::wstring& reason) {
    // The wide stream may not be set up for non-ASCII output; UTF-8 on the narrow stream
    // keeps the whole text readable.
    std::cerr << "AppExit, reason: " << WideToUtf8(reason) << std::endl;
    std::abort();
}

}  // namespace Utils
