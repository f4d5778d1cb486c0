#pragma once

#include <string>

namespace ESS {

// A place in the source: file, enclosing function (full signature) and line.
// The texts are static (string literals from the macros below).
class CppLocation {
public:
    constexpr CppLocation() = default;
    constexpr CppLocation(const char* file, const char* function, int line)
        : m_file(file), m_function(function), m_line(line) {}

    const char* File() const { return m_file; }
    const char* Function() const { return m_function; }
    int Line() const { return m_line; }
    bool HasFile() const { return m_file != nullptr; }

    // "file:line in function"; empty when there is no file.
    std::string ToString() const;
    std::wstring ToWString() const;

    // Same file, function text and line (compared as texts).
    bool operator==(const CppLocation& other) const;

private:
    const char* m_file = nullptr;
    const char* m_function = nullptr;
    int m_line = 0;
};

}  // namespace ESS

#define ESS_LOCATION ::ESS::CppLocation(__FILE__, __PRETTY_FUNCTION__, __LINE__)
