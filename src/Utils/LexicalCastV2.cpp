#include "Utils/LexicalCastV2.h"

#include "Platform/TypeName.h"
#include "Utils/StringUtils.h"

namespace LcDetails {

std::wstring NarrowToWideText(std::string_view text) { return Utils::AnsiToWide(text); }

std::string TypeName(const std::type_info& type) { return Platform::FormatTypeidName(type.name()); }

std::wstring FormatCastErrorText(const std::string& fromType, const std::string& toType, const std::wstring& value,
                                 const std::string& reason) {
    std::wstring text = L"Can't cast '";
    text += Utils::AnsiToWide(fromType);
    text += L"' -> '";
    text += Utils::AnsiToWide(toType);
    text += L"', value '";
    text += value;
    text += L"': ";
    text += Utils::AnsiToWide(reason);
    return text;
}

std::string BoostReason() { return boost::bad_lexical_cast().what(); }

void RaiseOptionalIsNull(const ESS::CppLocation& location) {
    ESS::Throw<BadLexicalCast>(location, std::wstring(L"optional is null"));
}

}  // namespace LcDetails
