#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ESS/Assert.h"
#include "Utils/LexicalCastV2.h"

namespace Utils {

// Appends to out the parts of text between the occurrences of delim (searched left to
// right, not overlapping); empty parts only with keepEmpty. Returns out.size().
template <class Cont, class Str>
std::size_t Split(Cont& out, const Str& text, const Str& delim, bool keepEmpty) {
    ESS_ASSERT(!delim.empty());
    typename Str::size_type start = 0;
    for (;;) {
        const typename Str::size_type found = text.find(delim, start);
        const typename Str::size_type end = (found == Str::npos) ? text.size() : found;
        if (keepEmpty || end != start) out.push_back(text.substr(start, end - start));
        if (found == Str::npos) return out.size();
        start = found + delim.size();
    }
}

inline std::vector<std::string> Split(const std::string& text, const char* delim, bool keepEmpty = false) {
    ESS_ASSERT(delim != nullptr);
    std::vector<std::string> out;
    Split(out, text, std::string(delim), keepEmpty);
    return out;
}

// Joins the texts extractFn gives for the elements with separator between neighbours.
template <class Cont, class Str>
struct Concater {
    using Element = typename Cont::value_type;
    using ExtractFn = std::function<Str(const Element&)>;

    static Str Do(const Cont& cont, const ExtractFn& extractFn, const Str& separator) {
        ESS_ASSERT(extractFn);
        Str result;
        auto it = std::begin(cont);
        const auto end = std::end(cont);
        while (it != end) {
            result += extractFn(*it);
            if (++it != end) result += separator;
        }
        return result;
    }
};

namespace StringUtilsTemplDetails {

template <class Str>
const Str& CommaSeparator() {
    static const Str separator(1, typename Str::value_type(','));
    return separator;
}

}  // namespace StringUtilsTemplDetails

// The elements joined with "," (each element's lexical cast to Str unless extractFn is given).
template <class Str = std::string, class Cont>
Str ConcatenateElements(const Cont& cont) {
    using E = typename Cont::value_type;
    return Concater<Cont, Str>::Do(
        cont, [](const E& e) { return LexicalCast<Str>(e); }, StringUtilsTemplDetails::CommaSeparator<Str>());
}

template <class Str = std::string, class Cont>
Str ConcatenateElements(const Cont& cont, const typename Concater<Cont, Str>::ExtractFn& extractFn) {
    return Concater<Cont, Str>::Do(cont, extractFn, StringUtilsTemplDetails::CommaSeparator<Str>());
}

}  // namespace Utils
