#pragma once

// The state of one printing call and its operation for each kind of value. A template
// library: only the programs that print instantiate it, so Boost.PFR stays out of every
// other translation unit.

#include <cstddef>
#include <string>
#include <variant>

#include <boost/pfr/core.hpp>
#include <boost/pfr/tuple_size.hpp>
#include <boost/variant/apply_visitor.hpp>
#include <boost/variant/variant.hpp>

#include "PfrToStr/ConvChain.h"
#include "PfrToStr/Details/Context.h"
#include "PfrToStr/Details/Kinds.h"
#include "PfrToStr/Details/MemberToString.h"
#include "PfrToStr/Details/TypeName.h"
#include "PfrToStr/Details/ValueText.h"
#include "PfrToStr/Options.h"

namespace PfrToStr::details {

// Cfg: the compile-time configuration (PfrToStr::Config): the extra converter chain and the
// depth of printed type names.
template <class Cfg>
class Printer {
public:
    using ExtraConv = typename Cfg::ExtraConv;

    explicit Printer(const Options& opt) : m_opt(opt), m_ctx(m_opt) {}
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    std::wstring TakeText() { return m_ctx.TakeText(); }

    // The first kind that fits decides; converters come before the structure rule, so a
    // structure with a ToString member prints as its text.
    template <class T>
    void Print(const T& value, bool isLast) {
        if constexpr (ConverterAccepts<ExtraConv, T> || HasToStringMember<T>) {
            PrintConverted(value, isLast);
        } else if constexpr (IsBoostVariant<T>::value || IsStdVariant<T>::value) {
            PrintVariant(value, isLast);
        } else if constexpr (IsVector<T>::value) {
            PrintSequence(value, isLast);
        } else if constexpr (IsText<T>) {
            m_ctx.AddValue(QuotedText(value), isLast);
        } else if constexpr (std::is_same_v<T, bool>) {
            m_ctx.AddValue(BoolText(value), isLast);
        } else if constexpr (IsFloat<T>) {
            m_ctx.AddValue(FloatText(value, m_opt.m_floatFormat), isLast);
        } else if constexpr (IsNumberOrEnum<T>) {
            m_ctx.AddValue(LexicalText(value), isLast);
        } else if constexpr (IsStruct<T>) {
            PrintStruct(value, isLast);
        } else {
            static_assert(c_alwaysFalse<T>, "PfrToStr has no text for this type: add a converter for it");
        }
    }

    template <class T>
    void PrintConverted(const T& value, bool isLast) {
        const std::wstring name = NameByRule<T>();
        std::wstring text;
        bool done = false;
        if constexpr (ConverterAccepts<ExtraConv, T>) done = ExtraConv::Convert(value, text);
        if constexpr (HasToStringMember<T>) {
            if (!done) {
                text.clear();
                done = MemberToString::Convert(value, text);
            }
        }
        // Declined by every converter: the value leaves no trace, not even a separator.
        if (!done) return;
        m_ctx.AddValue(name.empty() ? text : name + L" " + text, isLast);
    }

    template <class T>
    void PrintStruct(const T& value, bool isLast) {
        const std::wstring name = NameByRule<T>();
        m_ctx.ScopeStart(name.empty() ? L"{" : name + L" {");
        constexpr std::size_t count = boost::pfr::tuple_size_v<T>;
        std::size_t index = 0;
        boost::pfr::for_each_field(value, [&](const auto& field) { Print(field, ++index == count); });
        m_ctx.ScopeEnd(L"}", isLast);
    }

    template <class T>
    void PrintSequence(const T& value, bool isLast) {
        m_ctx.ScopeStart(L"[");
        std::size_t index = 0;
        for (const auto& item : value) Print(item, ++index == value.size());
        m_ctx.ScopeEnd(L"]", isLast);
    }

    // A variant adds nothing of its own: the held value prints in its place.
    template <class T>
    void PrintVariant(const T& value, bool isLast) {
        const auto visit = [&](const auto& held) { Print(held, isLast); };
        if constexpr (IsBoostVariant<T>::value) {
            boost::apply_visitor(visit, value);
        } else {
            std::visit(visit, value);
        }
    }

private:
    // Named are structures and converted values: all of them, or those printed at the top.
    template <class T>
    std::wstring NameByRule() const {
        const bool named = m_opt.m_typeNames == Options::TypeNames::AllLevels ||
                           (m_opt.m_typeNames == Options::TypeNames::TopLevel && m_ctx.Level() == 0);
        return named ? ShortTypeName<T, Cfg::c_typeNameDepth>() : std::wstring();
    }

    const Options m_opt;
    Context m_ctx;
};

}  // namespace PfrToStr::details
