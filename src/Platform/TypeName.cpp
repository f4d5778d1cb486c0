/*
 * Turns the compiler's type names into short readable text. FormatTypeidName answers the two plain
 * string types directly and passes other names through demangling, text replacement and finally
 * StripDecorations. Each step works on the text the previous one left, so their order matters.
 */
#include "Platform/TypeName.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace Platform {

namespace {

// Searching resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, since it would match without end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Deletes the words "class", "enum" and "struct" together with the character after them,
// a trailing "__ptr64", and every run of white space.
std::string StripDecorations(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool erased = false;
        // Word boundaries are tested in the input, not in out, where the white space is already
        // gone. "enum class X" becomes "X", while "subclass" stays whole.
        if (i == 0 || !IsWordChar(text[i - 1])) {
            for (std::string_view word : {std::string_view("class"), std::string_view("enum"), std::string_view("struct")}) {
                const std::size_t end = i + word.size();
                if (text.compare(i, word.size(), word) == 0 && end < text.size() && !IsWordChar(text[end])) {
                    i = end + 1;
                    erased = true;
                    break;
                }
            }
        }
        if (erased) continue;
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        out += text[i++];
    }
    constexpr std::string_view ptr64 = "__ptr64";
    if (out.size() >= ptr64.size() && out.compare(out.size() - ptr64.size(), ptr64.size(), ptr64) == 0) {
        out.erase(out.size() - ptr64.size());
    }
    return out;
}

}  // namespace

std::string DemangleTypeName(const char* name) {
    if (name == nullptr) return {};
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) return demangled.get();
    return name;
}

std::string FormatTypeidName(const char* name) {
    if (name == nullptr) return {};
    const std::string_view raw(name);
    if (raw == typeid(std::string).name()) return "std::string";
    if (raw == typeid(std::wstring).name()) return "std::wstring";

    std::string text = DemangleTypeName(name);
    // The long forms go first, because they contain the "std::__cxx11::" prefix and the spaces
    // that later steps remove. A vector of strings ends as
    // "std::vector<std::string,std::allocator<std::string>>".
    ReplaceAll(text, "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string");
    ReplaceAll(text, "std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >", "std::wstring");
    ReplaceAll(text, "std::__cxx11::", "std::");
    return StripDecorations(text);
}

}  // namespace Platform
