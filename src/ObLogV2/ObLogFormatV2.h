#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "Utils/FmtFormat.h"

namespace ObLogV2 {

namespace Details {

// A deferred argument: its function runs only when the message is really formatted,
// so expensive texts cost nothing under a disabled tag. An empty function is a format
// error (the message is then replaced by the "Unable to format string" record).
template <class S>
class ToStrWrapper {
public:
    explicit ToStrWrapper(std::function<S()> fn) : m_fn(std::move(fn)) {}

    S Text() const {
        if (!m_fn) throw fmt::format_error("empty deferred argument");
        return m_fn();
    }

private:
    std::function<S()> m_fn;
};

// The message text of a call: verbatim without arguments, formatted with them; narrow
// results are widened from UTF-8 (BuildUtf8Text below keeps them). False when formatting
// failed (any std::exception).
template <class Char, class... Args>
bool BuildText(std::wstring& out, const Char* pMsg, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        if constexpr (std::is_same_v<Char, char>) {
            out = ESS::ToWide(pMsg);
        } else {
            out = pMsg;
        }
        return true;
    } else {
        try {
            Utils::FmtBuffer<Char> buffer;
            Utils::FmtFormatTo(buffer, pMsg, args...);
            if constexpr (std::is_same_v<Char, char>) {
                out = ESS::ToWide(std::string_view(buffer.data(), buffer.size()));
            } else {
                out.assign(buffer.data(), buffer.size());
            }
            return true;
        } catch (const ESS::HookRethrow&) {
            throw;  // an assertion inside an argument's code, turned into an exception by a hook
        } catch (const std::exception&) {
            return false;
        }
    }
}

// A narrow message's text, kept as UTF-8: the text itself without arguments, else the
// formatted text in the buffer.
template <class... Args>
bool BuildUtf8Text(Utils::FmtBuffer<char>& buffer, std::string_view& out, const char* pMsg, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        out = pMsg;
        return true;
    } else {
        try {
            Utils::FmtFormatTo(buffer, pMsg, args...);
            out = std::string_view(buffer.data(), buffer.size());
            return true;
        } catch (const ESS::HookRethrow&) {
            throw;
        } catch (const std::exception&) {
            return false;
        }
    }
}

}  // namespace Details

// Wraps a function returning std::string or std::wstring into a deferred argument.
template <class Fn>
auto Deferred(Fn&& fn) {
    using S = std::decay_t<std::invoke_result_t<Fn&>>;
    static_assert(std::is_same_v<S, std::string> || std::is_same_v<S, std::wstring>);
    return Details::ToStrWrapper<S>(std::function<S()>(std::forward<Fn>(fn)));
}

}  // namespace ObLogV2

// The deferred text takes the placeholder's place; width and alignment apply to it.
template <class S, class Char>
struct fmt::formatter<ObLogV2::Details::ToStrWrapper<S>, Char> : fmt::formatter<fmt::basic_string_view<Char>, Char> {
    template <class Context>
    auto format(const ObLogV2::Details::ToStrWrapper<S>& value, Context& ctx) const -> decltype(ctx.out()) {
        const S text = value.Text();
        if constexpr (std::is_same_v<typename S::value_type, Char>) {
            return fmt::formatter<fmt::basic_string_view<Char>, Char>::format(fmt::basic_string_view<Char>(text), ctx);
        } else {
            static_assert(std::is_same_v<Char, wchar_t>, "narrow messages take no wide text arguments");
            const std::wstring wide = Utils::Utf8ToWide(text);
            return fmt::formatter<fmt::basic_string_view<Char>, Char>::format(fmt::basic_string_view<Char>(wide), ctx);
        }
    }
};
