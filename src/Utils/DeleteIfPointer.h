#pragma once

#include <type_traits>

#include "Utils/IBasicInterface.h"

namespace Utils {

// Deletion traits: an object whose class derives from one of these is released its own way.
// INonDestructable: left alone. ISpecialDestructable: its SpecialDestroy runs instead.
class INonDestructable : public IBasicInterface {};

class ISpecialDestructable : public IBasicInterface {
public:
    virtual void SpecialDestroy() = 0;
};

namespace Detail {

struct TryDeletePointer {
    // Releases *p by its class's rule. A null pointer is skipped: this runs in destructors,
    // where nothing may be thrown.
    template <class T>
    static void Do(T* p) {
        if (p == nullptr) return;
        if constexpr (std::is_base_of_v<INonDestructable, T>) {
            return;
        } else if constexpr (std::is_base_of_v<ISpecialDestructable, T>) {
            static_cast<ISpecialDestructable*>(const_cast<std::remove_const_t<T>*>(p))->SpecialDestroy();
        } else {
            delete p;
        }
    }
};

}  // namespace Detail

// Releases a value that may be a pointer; any other value is left alone.
template <class V>
void DeleteIfPointer(V& value) {
    if constexpr (std::is_pointer_v<V>) Detail::TryDeletePointer::Do(value);
}

}  // namespace Utils
