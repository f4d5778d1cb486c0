#pragma once

#include <cstddef>
#include <iterator>
#include <string>

namespace Utils {

namespace UtilsAlgorithmDetails {

template <class Str, class Sep>
void AppendSeparator(Str& out, const Sep& separator) {
    out += separator;
}

}  // namespace UtilsAlgorithmDetails

// The elements joined with the separator between neighbours.
template <class Cont, class Sep>
typename Cont::value_type Join(const Cont& cont, const Sep& separator) {
    typename Cont::value_type result;
    bool first = true;
    for (const auto& element : cont) {
        if (!first) UtilsAlgorithmDetails::AppendSeparator(result, separator);
        first = false;
        result += element;
    }
    return result;
}

// True when pred holds for some element (stops at the first).
template <class Cont, class Pred>
bool ExistsInCont(const Cont& cont, Pred pred) {
    for (const auto& element : cont) {
        if (pred(element)) return true;
    }
    return false;
}

// Erases every element for which pred holds, keeping the order of the rest; the count.
template <class Cont, class Pred>
std::size_t RemoveAllFromCont(Cont& cont, Pred pred) {
    std::size_t removed = 0;
    for (auto it = cont.begin(); it != cont.end();) {
        if (pred(*it)) {
            it = cont.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

// True when no two elements are equal (every pair is compared; meant for short lists).
template <class Cont>
bool AllItemsUnique(const Cont& cont) {
    for (auto i = std::begin(cont); i != std::end(cont); ++i) {
        for (auto j = std::next(i); j != std::end(cont); ++j) {
            if (*i == *j) return false;
        }
    }
    return true;
}

// Whether index names an element of cont (negative indexes never do).
template <class Cont>
bool ValidateIndex(const Cont& cont, long long index) {
    return index >= 0 && static_cast<unsigned long long>(index) < cont.size();
}

}  // namespace Utils
