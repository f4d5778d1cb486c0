#pragma once

#include <cstddef>
#include <string>

#include "Platform/TypeName.h"
#include "Utils/StringUtils.h"

namespace PfrToStr::details {

// The part of a readable type name behind its depth-th "::" counted from the end; the
// whole name for depth 0 or when it has fewer separators ("int" stays "int").
std::string CutTypeName(const std::string& name, std::size_t depth);

// T's printed name: its readable name (Platform::FormatTypeidName) cut to depth N.
template <class T, std::size_t N>
std::wstring ShortTypeName() {
    return Utils::AnsiToWide(CutTypeName(Platform::TypeNameOf<T>(), N));
}

}  // namespace PfrToStr::details
