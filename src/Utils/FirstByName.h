#pragma once

// The first object of each name in a list that only grows, found without a scan. The
// objects must outlive the index and keep their names: the keys are views of them.

#include <string_view>
#include <unordered_map>

namespace Utils {

template <class T>
class FirstByName {
public:
    // The first object added under that name, or null.
    T* Find(std::string_view name) const {
        const auto it = m_first.find(name);
        return it == m_first.end() ? nullptr : it->second;
    }

    // Notes object under its name (unless an earlier one has it) and runs append, which puts
    // the object into the caller's list; when append throws, the index is as it was.
    template <class Append>
    void Add(std::string_view name, T* object, Append append) {
        const bool first = m_first.emplace(name, object).second;
        try {
            append();
        } catch (...) {
            if (first) m_first.erase(name);
            throw;
        }
    }

private:
    std::unordered_map<std::string_view, T*> m_first;
};

}  // namespace Utils
