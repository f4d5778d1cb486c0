#pragma once

#include <cstddef>
#include <string>

#include <boost/regex.hpp>

#include "ESS/Assert.h"
#include "ESS/CppLocation.h"

namespace UtilsHL {

// Every regular expression of the program: boost.regex, Perl syntax by default.
template <class Char>
using RegEx = boost::basic_regex<Char>;

using RegExFlags = boost::regex_constants::syntax_option_type;

namespace details {

std::wstring PatternText(const char* pattern);
std::wstring PatternText(const wchar_t* pattern);

// A pattern boost.regex refused is a programming or configuration error: a fatal
// assertion naming the pattern, boost's error code and the position of the error.
[[noreturn]] void IncorrectRegEx(const std::wstring& pattern, int code, std::ptrdiff_t position,
                                 const ESS::CppLocation& location);

}  // namespace details

// Compiles the pattern or stops the process; never returns an invalid expression.
template <class Char>
RegEx<Char> CreateRegEx(const Char* pattern, RegExFlags flags = boost::regex_constants::normal) {
    ESS_ASSERT(pattern != nullptr);
    try {
        return RegEx<Char>(pattern, flags);
    } catch (const boost::regex_error& e) {
        details::IncorrectRegEx(details::PatternText(pattern), static_cast<int>(e.code()), e.position(), ESS_LOCATION);
    }
}

template <class Char, class Traits, class Alloc>
RegEx<Char> CreateRegEx(const std::basic_string<Char, Traits, Alloc>& pattern,
                        RegExFlags flags = boost::regex_constants::normal) {
    return CreateRegEx(pattern.c_str(), flags);
}

}  // namespace UtilsHL
