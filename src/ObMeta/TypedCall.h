#pragma once

// Turns a field kind known only at run time into a call with a typed pointer:
// TypedCall<Context, Call> holds, for each kind 0 to 14, the function
// Context<value type of the kind>::Do(value type*, Call&).

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "ESS/Assert.h"
#include "ObMeta/FieldType.h"
#include "ObMeta/KindTypes.h"

namespace ObMeta {

// Context is a class template over the value type whose static Do(T*, Call&) acts on
// the value. The table is built once per instantiation and then only read.
template <template <class> class Context, class Call>
class TypedCall {
public:
    using Fn = void (*)(void*, Call&);
    static constexpr int c_kinds = FieldType::tSmartEnum + 1;

    constexpr TypedCall() { Fill(std::make_integer_sequence<int, c_kinds>()); }

    void Dispatch(FieldType::Type kind, void* p, Call& call) const {
        const auto index = static_cast<std::uint32_t>(kind);
        if (index >= m_table.size() || m_table[index] == nullptr) [[unlikely]] {
            ESS_HALT("Can't dispatch type " + std::to_string(static_cast<std::int32_t>(kind)));
        }
        m_table[index](p, call);
    }

private:
    template <int Kind>
    static void Entry(void* p, Call& call) {
        using T = KindValueType<Kind>;
        Context<T>::Do(static_cast<T*>(p), call);
    }

    template <int... Kinds>
    constexpr void Fill(std::integer_sequence<int, Kinds...>) {
        ((m_table[Kinds] = &Entry<Kinds>), ...);
    }

    std::array<Fn, FieldType::tComplexType + 1> m_table{};
};

}  // namespace ObMeta
