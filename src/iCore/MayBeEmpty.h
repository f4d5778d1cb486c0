#pragma once

#include <functional>
#include <type_traits>

#include <boost/function.hpp>

namespace iCore::details {

// Callables that can be empty: calling an empty one is the fatal "boost::bad_function_call",
// so they are called through a check; lambdas and other function objects never are.
template <class F>
inline constexpr bool c_mayBeEmpty = std::is_pointer_v<F>;
template <class Sig>
inline constexpr bool c_mayBeEmpty<boost::function<Sig>> = true;
template <class Sig>
inline constexpr bool c_mayBeEmpty<std::function<Sig>> = true;

}  // namespace iCore::details
