/*
 * Erases a value's type and gives it back only to callers that name it: the converting constructor
 * copies its argument into a Value<T>, which the holder then sees only through IValue. Typed reads
 * need an exact type match, with no numeric or base-class conversion. Copying a holder copies just
 * the shared pointer.
 */
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "ESS/Assert.h"
#include "Utils/DeleteIfPointer.h"
#include "Utils/IBasicInterface.h"

namespace Utils {

namespace details {

[[noreturn]] void ThrowAnyValueCast(const char* heldType, const char* wantedType);

}  // namespace details

// One immutable value of any copyable type, or nothing; copies share the value.
// A held pointer owns its object, which goes with the last holder.
class AnyValueHolder {
public:
    class IValue : public IBasicInterface, boost::noncopyable {
    public:
        virtual const char* TypeName() const = 0;
        virtual bool Compare(const IValue& other) const = 0;
        virtual std::type_index Type() const = 0;
    };

    template <class T>
    struct Value final : IValue {
        explicit Value(const T& value) : m_value(value) {}
        ~Value() override {
            // A held pointer owns its object (deletion traits apply; null is skipped).
            if constexpr (std::is_pointer_v<T>) Detail::TryDeletePointer::Do(m_value);
        }

        const char* TypeName() const override { return typeid(T).name(); }
        std::type_index Type() const override { return typeid(T); }
        // The types must already match, as operator== ensures: another T makes the cast null and
        // trips the assertion. Pointers compare by address.
        bool Compare(const IValue& other) const override {
            const auto* p = dynamic_cast<const Value<T>*>(&other);
            ESS_ASSERT(p != 0);
            if constexpr (std::equality_comparable<T>) {
                return p->m_value == m_value;
            } else {
                return false;
            }
        }

        const T m_value;
    };

    AnyValueHolder() = default;

    // The constraint stops a holder from being wrapped inside another one. Each call makes a
    // separate Value, so share a held pointer by copying the holder: two holders built from one
    // raw pointer would both try to delete it.
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, AnyValueHolder>)
    AnyValueHolder(const T& value)  // NOLINT: implicit, a holder stands for its value
        : m_value(new Value<T>(value)) {
        static_assert(!std::is_array_v<T>, "hold a std::string, not a character array");
        static_assert(!std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>,
                      "a held pointer is deleted: hold a std::string instead of a character pointer");
    }

    bool Empty() const { return !m_value; }
    explicit operator bool() const { return !Empty(); }

    const char* TypeName() const {
        ESS_ASSERT(!Empty());
        const char* res = m_value->TypeName();
        ESS_ASSERT(res != 0);
        return res;
    }

    template <class T>
    bool IsType() const {
        ESS_ASSERT(!Empty());
        return m_value->Type() == std::type_index(typeid(T));
    }

    // Null means a different type; an empty holder trips the assertion in IsType instead.
    template <class T>
    const T* TryAs() const {
        return IsType<T>() ? &As<T>() : nullptr;
    }

    // The reference points into the shared value and is valid only while some holder keeps it.
    template <class T>
    const T& As() const {
        ESS_ASSERT(!Empty());
        const auto* p = dynamic_cast<const Value<T>*>(m_value.get());
        if (p == nullptr) details::ThrowAnyValueCast(m_value->TypeName(), typeid(T).name());
        return p->m_value;
    }

    template <class T>
    bool Equal(const T& value) const {
        // Must precede TryAs, which asserts on an empty holder. With int 5 held, Equal(5) is true
        // but Equal(5L) is false.
        if (Empty()) return false;
        const T* p = TryAs<T>();
        if constexpr (std::equality_comparable<T>) {
            return p != nullptr && *p == value;
        } else {
            return false;
        }
    }

    friend bool operator==(const AnyValueHolder& a, const AnyValueHolder& b) {
        if (a.Empty()) return b.Empty();
        if (b.Empty()) return false;
        // Keeps mismatched types away from the assertion in Compare. For a type without ==, even a
        // holder compared with itself gives false.
        if (a.m_value->Type() != b.m_value->Type()) return false;
        return a.m_value->Compare(*b.m_value);
    }
    friend bool operator!=(const AnyValueHolder& a, const AnyValueHolder& b) { return !(a == b); }

private:
    boost::shared_ptr<const IValue> m_value;
};

}  // namespace Utils
