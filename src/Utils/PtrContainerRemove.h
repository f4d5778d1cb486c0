#pragma once

namespace Utils {

// Erases (and so deletes) the first element of a pointer container whose object is p,
// compared by address; false, and nothing changed, when there is none.
template <class Container, class T>
bool PtrContainerRemove(Container& c, const T* p) {
    for (auto it = c.begin(); it != c.end(); ++it) {
        if (&*it == p) {
            c.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace Utils
