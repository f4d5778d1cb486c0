#pragma once

// Converters: how users of the printer add texts for types of their own.
//
// A converter is a type with a static member
//     static bool Convert(const T& value, std::wstring& out);
// for every T it accepts (overloads or a constrained template); whether it accepts T is
// decided at compile time by whether that call is well-formed. At run time it may still
// decline a value by returning false.
//
// Usage:
//     struct ConvBytes {
//         static bool Convert(const Utils::ByteArray& a, std::wstring& out) { ...; return true; }
//     };
//     using Cfg = PfrToStr::Config<PfrToStr::ExtraConvChain<ConvBytes>>;
//     std::wstring text = PfrToStr::ToString<Cfg>(value, {});

#include <concepts>
#include <string>

namespace PfrToStr {

template <class Conv, class T>
concept ConverterAccepts = requires(const T& value, std::wstring& out) {
    { Conv::Convert(value, out) } -> std::convertible_to<bool>;
};

template <class T, class... Convs>
concept AcceptedByAny = (ConverterAccepts<Convs, T> || ...);

// A converter made of converters: accepts a type when one of them does, and tries those
// that accept it in the order of the list until one produces the text.
template <class... Convs>
struct ExtraConvChain {
    template <class T>
    requires AcceptedByAny<T, Convs...>
    static bool Convert(const T& value, std::wstring& out) { return (TryOne<Convs>(value, out) || ...); }

private:
    template <class Conv, class T>
    static bool TryOne(const T& value, std::wstring& out) {
        if constexpr (ConverterAccepts<Conv, T>) {
            if (Conv::Convert(value, out)) return true;
            out.clear();  // a converter that declines leaves nothing for the next one
            return false;
        } else {
            return false;
        }
    }
};

}  // namespace PfrToStr
