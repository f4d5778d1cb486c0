#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "PfrToStr/Details/ValueText.h"

namespace PfrToStr::details {

template <class T>
using MemberText = decltype(std::declval<const T&>().ToString());

template <class R>
concept TextResult = std::is_convertible_v<R, std::wstring> || std::is_convertible_v<R, std::string>;

// Not satisfied when T has no ToString callable without arguments.
template <class T>
concept HasToStringMember = TextResult<MemberText<T>>;

// The built-in converter of types that bring their own ToString: the text between "{ "
// and " }", unless it is already braced.
struct MemberToString {
    template <HasToStringMember T>
    static bool Convert(const T& value, std::wstring& out) {
        if constexpr (std::is_convertible_v<MemberText<T>, std::wstring>) {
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
