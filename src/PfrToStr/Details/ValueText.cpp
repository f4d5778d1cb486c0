/*
 * Builds the wide texts of single values: narrow text is widened and then quoted by the wide
 * overload, and both float widths share one template.
 */
#include "PfrToStr/Details/ValueText.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "Utils/StringUtils.h"

namespace PfrToStr::details {

std::wstring QuotedText(const std::string& text) { return QuotedText(Utils::AnsiToWide(text)); }

std::wstring QuotedText(const std::wstring& text) { return L"'" + text + L"'"; }

namespace {

template <class F>
std::wstring FloatTextOf(F value, const std::wstring& format) {
    std::wstring text;
    if (format.empty()) {
        text = LexicalCast<std::wstring>(value);
    } else {
        // The format ":.1f" becomes "{:.1f}" and prints 2 as "2.0". The pattern is known only at
        // run time, hence fmt::runtime.
        text = fmt::format(fmt::runtime(L"{" + format + L"}"), value);
    }
    if (text.empty()) {
        LcDetails::RaiseCastError<std::wstring>(ESS_LOCATION, value, "the formatting gave no character");
    }
    return text;
}

}  // namespace

std::wstring FloatText(double value, const std::wstring& format) { return FloatTextOf(value, format); }

std::wstring FloatText(float value, const std::wstring& format) { return FloatTextOf(value, format); }

std::wstring WidenMemberText(const std::string& text) { return Utils::CharToWide(text); }

}  // namespace PfrToStr::details
