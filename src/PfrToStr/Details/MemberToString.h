#pragma once

#include <string>
#include <type_traits>

#include "PfrToStr/Details/ValueText.h"

namespace PfrToStr::details {

template <class T>
concept HasToStringMember = requires(const T& value) {
    { value.ToString() } -> std::convertible_to<std::wstring>;
} || requires(const T& value) {
    { value.ToString() } -> std::convertible_to<std::string>;
};

// The built-in converter of types that bring their own ToString: the text between "{ "
// and " }", unless it is already braced.
struct MemberToString {
    template <HasToStringMember T>
    static bool Convert(const T& value, std::wstring& out) {
        if constexpr (std::is_convertible_v<decltype(value.ToString()), std::wstring>) {
            out = value.ToString();
        } else {
            out = WidenMemberText(std::string(value.ToString()));
        }
        const bool braced = !out.empty() && out.front() == L'{' && out.back() == L'}';
        if (!braced) out = L"{ " + out + L" }";
        return true;
    }
};

}  // namespace PfrToStr::details
