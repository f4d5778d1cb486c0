/*
 * Widens a pattern for the message and reports a refused one through a fatal assertion.
 */
#include "UtilsHL/RegEx.h"

#include <fmt/xchar.h>

#include "Utils/StringUtils.h"

namespace UtilsHL::details {

std::wstring PatternText(const char* pattern) { return Utils::AnsiToWide(pattern); }

std::wstring PatternText(const wchar_t* pattern) { return pattern; }

void IncorrectRegEx(const std::wstring& pattern, int code, std::ptrdiff_t position, const ESS::CppLocation& location) {
    const std::wstring text = fmt::format(L"Incorrect regex '{}' code '{}' pos '{}'", pattern, code, position);
    ESS::DoAssert(text, location, true);
    // The function is declared noreturn, so control must not come back from here.
    ESS::AbortAfterAssert();
}

}  // namespace UtilsHL::details
