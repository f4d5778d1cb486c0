#pragma once

#include <iterator>
#include <list>
#include <vector>

namespace Utils {

namespace OrderedInsertDetails {

// The first element the value goes before, by halving [first, last); equal elements never
// qualify, so a new value goes after the equal ones.
template <class It, class T, class Before>
It UpperBound(It first, It last, const T& value, Before before) {
    auto count = std::distance(first, last);
    while (count > 0) {
        const auto half = count / 2;
        It mid = first;
        std::advance(mid, half);
        if (before(value, *mid)) {
            count = half;
        } else {
            first = ++mid;
            count -= half + 1;
        }
    }
    return first;
}

template <class T>
auto Order(bool ascending) {
    return [ascending](const T& value, const T& element) { return ascending ? value < element : element < value; };
}

}  // namespace OrderedInsertDetails

// Inserts value into the sorted container at its place (after equal values).
template <class T, class A>
typename std::vector<T, A>::iterator OrderedInsert(std::vector<T, A>& cont, const T& value, bool ascending) {
    const auto pos =
        OrderedInsertDetails::UpperBound(cont.begin(), cont.end(), value, OrderedInsertDetails::Order<T>(ascending));
    return cont.insert(pos, value);
}

template <class T, class A>
typename std::list<T, A>::iterator OrderedInsert(std::list<T, A>& cont, const T& value, bool ascending) {
    const auto pos =
        OrderedInsertDetails::UpperBound(cont.begin(), cont.end(), value, OrderedInsertDetails::Order<T>(ascending));
    return cont.insert(pos, value);
}

}  // namespace Utils
