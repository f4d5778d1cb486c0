/*
 * Formats and compares source locations, accepting null for the file and function texts.
 */
#include "ESS/CppLocation.h"

#include <cstring>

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

namespace {

bool SameText(const char* a, const char* b) {
    // Also settles two nulls, which strcmp must not be given.
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    return std::strcmp(a, b) == 0;
}

}  // namespace

bool CppLocation::operator==(const CppLocation& other) const {
    return m_line == other.m_line && SameText(m_file, other.m_file) && SameText(m_function, other.m_function);
}

std::wstring CppLocation::ToWString() const { return Utils::AnsiToWide(ToString()); }

}  // namespace ESS
