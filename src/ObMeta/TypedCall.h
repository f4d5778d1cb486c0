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
    static_assert(c_kinds == 15, "DispatchInline lists every kind");

    constexpr TypedCall() { Fill(std::make_integer_sequence<int, c_kinds>()); }

    void Dispatch(FieldType::Type kind, void* p, Call& call) const {
        const auto index = static_cast<std::uint32_t>(kind);
        if (index >= m_table.size() || m_table[index] == nullptr) [[unlikely]] {
            ESS_HALT("Can't dispatch type " + std::to_string(static_cast<std::int32_t>(kind)));
        }
        m_table[index](p, call);
    }

    // The same call through a switch, which lets the compiler inline the handlers into the
    // caller (a table's indirect call cannot be): for the record walk's hot path.
    [[gnu::always_inline]] void DispatchInline(FieldType::Type kind, void* p, Call& call) const {
        switch (kind) {
        case 0: return Entry<0>(p, call);
        case 1: return Entry<1>(p, call);
        case 2: return Entry<2>(p, call);
        case 3: return Entry<3>(p, call);
        case 4: return Entry<4>(p, call);
        case 5: return Entry<5>(p, call);
        case 6: return Entry<6>(p, call);
        case 7: return Entry<7>(p, call);
        case 8: return Entry<8>(p, call);
        case 9: return Entry<9>(p, call);
        case 10: return Entry<10>(p, call);
        case 11: return Entry<11>(p, call);
        case 12: return Entry<12>(p, call);
        case 13: return Entry<13>(p, call);
        case 14: return Entry<14>(p, call);
        default: return Dispatch(kind, p, call);  // halts, as for a kind without an entry
        }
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
