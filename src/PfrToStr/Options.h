#pragma once

#include <cstdint>
#include <string>

namespace PfrToStr {

// The run-time choices of one printing call; the printer keeps its own copy.
struct Options {
    enum class Layout : std::int32_t { OneLine = 0, MultiLine = 1 };
    enum class TypeNames : std::int32_t { None = 0, TopLevel = 1, AllLevels = 2 };

    // Any value other than MultiLine prints one line.
    Layout m_layout = Layout::OneLine;
    // An fmt format for the value, without its braces (":.1f"); empty keeps the default text.
    std::wstring m_floatFormat;
    // Any value other than TopLevel and AllLevels names nothing.
    TypeNames m_typeNames = TypeNames::TopLevel;
};

}  // namespace PfrToStr
