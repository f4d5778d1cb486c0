#include "ESS/CppLocation.h"

#include "Utils/StringUtils.h"

namespace ESS {

std::string CppLocation::ToString() const {
    if (m_file == nullptr) return {};
    std::string text = m_file;
    text += ':';
    text += std::to_string(m_line);
    text += " in ";
    if (m_function != nullptr) text += m_function;
    return text;
}

std::wstring CppLocation::ToWString() const { return Utils::AnsiToWide(ToString()); }

}  // namespace ESS
