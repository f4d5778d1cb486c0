#pragma once

// The executor of a completion handler on a thread that runs its own I/O context and takes
// ready work (a message thread): work that must not run at once (a composed operation that
// finished without I/O, from data it had already read) runs as the thread's ready work, on its
// next turn, instead of waiting in the context behind a look at the sockets; work that may run
// at once (a completion the context hands on) runs at once. Elsewhere, and off its thread, it
// is the context's own executor. Include in .cpp files only: Asio is heavy.
//
// Usage:
//     stream.async_read(buffer, boost::asio::bind_executor(
//         AsioUtils::ReadyWorkExecutor(stream.get_executor()), handler));

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "AsioUtils/OwnIoContext.h"

namespace AsioUtils {

template <class Inner>
class ReadyWorkExecutor {
public:
    explicit ReadyWorkExecutor(const Inner& inner) : m_inner(inner) {}

    template <class Property>
        requires boost::asio::can_query<const Inner&, const Property&>::value
    decltype(auto) query(const Property& property) const {
        return boost::asio::query(m_inner, property);
    }

    template <class Property>
        requires boost::asio::can_require<const Inner&, const Property&>::value
    auto require(const Property& property) const {
        using Required = std::decay_t<decltype(boost::asio::require(m_inner, property))>;
        return ReadyWorkExecutor<Required>(boost::asio::require(m_inner, property));
    }

    template <class Property>
        requires boost::asio::can_prefer<const Inner&, const Property&>::value
    auto prefer(const Property& property) const {
        using Preferred = std::decay_t<decltype(boost::asio::prefer(m_inner, property))>;
        return ReadyWorkExecutor<Preferred>(boost::asio::prefer(m_inner, property));
    }

    template <class Function>
    void execute(Function&& fn) const {
        namespace execution = boost::asio::execution;
        OwnIoContext* own = OwnIoContext::ReadyWorkTakerOf(boost::asio::query(m_inner, execution::context));
        if (own == nullptr) {
            m_inner.execute(std::forward<Function>(fn));
        } else if (boost::asio::query(m_inner, execution::blocking) == execution::blocking.never) {
            own->AddReady(std::make_unique<Work<std::decay_t<Function>>>(std::forward<Function>(fn)));
        } else {
            std::decay_t<Function> run(std::forward<Function>(fn));
            run();
        }
    }

    friend bool operator==(const ReadyWorkExecutor& a, const ReadyWorkExecutor& b) noexcept {
        return a.m_inner == b.m_inner;
    }
    friend bool operator!=(const ReadyWorkExecutor& a, const ReadyWorkExecutor& b) noexcept { return !(a == b); }

private:
    template <class Function>
    class Work final : public ReadyWork {
    public:
        explicit Work(Function fn) : m_fn(std::move(fn)) {}
        void Run() override { m_fn(); }

    private:
        Function m_fn;
    };

    Inner m_inner;
};

}  // namespace AsioUtils
