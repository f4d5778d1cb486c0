#pragma once

// A stream socket whose sends, on a thread that runs its own I/O context and takes ready
// work (a message thread), go to the system at once and complete as ready work: an
// answer's send then costs its system call and nothing more. Asio's own send tries the
// system first too, but posts its completion to the context, where it waits behind a look
// at the sockets that finds nothing. A send the socket does not take at once (or that
// fails) goes the usual way, and so does every send elsewhere. It counts what it hands to
// the system, so that the stream's position needs no question to the kernel. A read that
// follows one which filled its buffer (the peer's bytes were still coming) is tried at once
// the same way, so that a stream of messages is read without a look at the sockets between
// two reads; any other read goes the usual way, which waits for the socket when it is empty.
// A socket with TCP_NODELAY sends a lone message at once, but a burst (a second send before
// the thread has looked at its sockets again) would go out a segment per message, each
// costing the peer's kernel and the peer a wake-up: the sends after the first are held back
// in the kernel (MSG_MORE) and pushed together just before the thread's next look.
// Include in .cpp files only: Asio and Beast are heavy.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "Platform/TcpHeldSends.h"

namespace ObWebSock::details {

// A send's completion that first adds what was sent to its socket's count. The count is
// shared: a completion may run after the socket is gone (cancelled, with nothing sent).
template <class Handler>
class CountingHandler {
public:
    CountingHandler(Handler handler, std::shared_ptr<std::uint64_t> count)
        : m_handler(std::move(handler)), m_count(std::move(count)) {}

    void operator()(const boost::system::error_code& ec, std::size_t sent) {
        *m_count += sent;
        m_handler(ec, sent);
    }

    const Handler& Inner() const noexcept { return m_handler; }

private:
    Handler m_handler;
    std::shared_ptr<std::uint64_t> m_count;
};

// A read's completion that first notes whether the read filled its buffer.
template <class Handler>
class ReadEndHandler {
public:
    ReadEndHandler(Handler handler, std::size_t asked, bool* filled)
        : m_handler(std::move(handler)), m_asked(asked), m_filled(filled) {}

    void operator()(const boost::system::error_code& ec, std::size_t got) {
        if (!ec) *m_filled = got == m_asked;
        m_handler(ec, got);
    }

    const Handler& Inner() const noexcept { return m_handler; }

private:
    Handler m_handler;
    std::size_t m_asked;
    bool* m_filled;  // the socket's: it outlives its operations (the stream's handlers hold it)
};

template <class Socket>
class SendAtOnceSocket {
public:
    using executor_type = typename Socket::executor_type;
    using next_layer_type = Socket;

    template <class... Args>
    explicit SendAtOnceSocket(Args&&... args)
        : m_socket(std::forward<Args>(args)...),
          m_written(std::make_shared<std::uint64_t>(0)),
          m_held(std::make_shared<Held>(Held{&m_socket, false})) {}
    ~SendAtOnceSocket() { m_held->m_socket = nullptr; }
    SendAtOnceSocket(const SendAtOnceSocket&) = delete;
    SendAtOnceSocket& operator=(const SendAtOnceSocket&) = delete;

    executor_type get_executor() noexcept { return m_socket.get_executor(); }
    Socket& next_layer() noexcept { return m_socket; }
    const Socket& next_layer() const noexcept { return m_socket; }

    // The bytes handed to the system through this socket since it was made (every write of
    // the WebSocket layer, the upgrade's and the control frames' included): where the
    // stream's end is, without a system call.
    std::uint64_t BytesWritten() const noexcept { return *m_written; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& bytes) {
                const std::size_t asked = boost::asio::buffer_size(bytes);
                AsioUtils::OwnIoContext* own =
                    m_readFilled ? AsioUtils::OwnIoContext::ReadyWorkTakerOf(m_socket.get_executor().context())
                                 : nullptr;
                if (own != nullptr) {
                    const ssize_t got = ReceiveNow(bytes);
                    if (got > 0) {
                        const auto size = static_cast<std::size_t>(got);
                        m_readFilled = size == asked;
                        own->AddReady(std::make_unique<SentWork<decltype(handler)>>(std::move(handler), size));
                        return;
                    }
                    m_readFilled = false;  // drained (or ended, or failed: the usual read tells)
                }
                m_socket.async_read_some(bytes, ReadEndHandler<decltype(handler)>(std::move(handler), asked,
                                                                                  &m_readFilled));
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& bytes) {
                AsioUtils::OwnIoContext* own =
                    AsioUtils::OwnIoContext::ReadyWorkTakerOf(m_socket.get_executor().context());
                if (own != nullptr) {
                    const bool more = InBurst(*own);
                    const ssize_t sent = SendNow(bytes, more ? MSG_MORE : 0);
                    if (sent > 0) {
                        if (more) PushBeforeNextLook(*own);
                        *m_written += static_cast<std::size_t>(sent);
                        own->AddReady(std::make_unique<SentWork<decltype(handler)>>(std::move(handler),
                                                                                    static_cast<std::size_t>(sent)));
                        return;
                    }
                }
                m_socket.async_write_some(bytes, CountingHandler<decltype(handler)>(std::move(handler), m_written));
            },
            token, buffers);
    }

private:
    // The completion of a send or a read that the system took or gave at once.
    template <class Handler>
    class SentWork final : public AsioUtils::ReadyWork {
    public:
        SentWork(Handler handler, std::size_t sent) : m_handler(std::move(handler)), m_sent(sent) {}
        void Run() override { m_handler(boost::system::error_code(), m_sent); }

    private:
        Handler m_handler;
        std::size_t m_sent;
    };

    // What the socket took without waiting; 0 or less when it took nothing (full, an
    // error, or nothing to send): the usual send then waits for it or reports the error.
    template <class ConstBuffers>
    ssize_t SendNow(const ConstBuffers& buffers, int flags) {
        Parts parts;
        msghdr message = parts.Message(buffers);
        if (message.msg_iovlen == 0) return 0;
        return ::sendmsg(m_socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL | flags);
    }

    // Whether this send follows another of this socket since the thread last looked at its
    // sockets. Only a socket with TCP_NODELAY holds sends back: without it the kernel
    // gathers them itself, and the push (which sets the option) would change how it sends.
    bool InBurst(const AsioUtils::OwnIoContext& own) {
        const std::size_t look = own.Looks();
        const bool again = look == m_lastSendLook;
        m_lastSendLook = look;
        if (!again) return false;
        if (m_noDelay == NoDelay::Unknown) {
            m_noDelay = Platform::TcpSendsAtOnce(m_socket.native_handle()) ? NoDelay::On : NoDelay::Off;
        }
        return m_noDelay == NoDelay::On;
    }

    // The socket may be gone by the push, or closed (its descriptor may be another's by then).
    void PushBeforeNextLook(AsioUtils::OwnIoContext& own) {
        if (m_held->m_pushDue) return;
        m_held->m_pushDue = true;
        own.BeforeNextLook([held = m_held] {
            held->m_pushDue = false;
            if (held->m_socket != nullptr && held->m_socket->is_open()) {
                Platform::TcpPushHeld(held->m_socket->native_handle());
            }
        });
    }

    // What the socket holds, without waiting; 0 or less when it held nothing (empty, the
    // end, an error, or no room to read into): the usual read then waits or reports it.
    template <class MutableBuffers>
    ssize_t ReceiveNow(const MutableBuffers& buffers) {
        Parts parts;
        msghdr message = parts.Message(buffers);
        if (message.msg_iovlen == 0) return 0;
        return ::recvmsg(m_socket.native_handle(), &message, MSG_DONTWAIT);
    }

    // The non-empty parts of a buffer sequence as one system call's message.
    struct Parts {
        static constexpr std::size_t c_max = 64;  // as many as Asio gathers in one call
        iovec m_parts[c_max];

        template <class Buffers>
        msghdr Message(const Buffers& buffers) {
            std::size_t count = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers) && count < c_max; ++it) {
                const boost::asio::const_buffer part(*it);
                if (part.size() == 0) continue;
                m_parts[count].iov_base = const_cast<void*>(part.data());
                m_parts[count].iov_len = part.size();
                ++count;
            }
            msghdr message{};
            message.msg_iov = m_parts;
            message.msg_iovlen = count;
            return message;
        }
    };

    // What the push before the next look needs: the socket while it lives.
    struct Held {
        Socket* m_socket;
        bool m_pushDue;
    };
    enum class NoDelay { Unknown, On, Off };

    Socket m_socket;
    std::shared_ptr<std::uint64_t> m_written;
    std::shared_ptr<Held> m_held;
    std::size_t m_lastSendLook = static_cast<std::size_t>(-1);
    NoDelay m_noDelay = NoDelay::Unknown;
    // The last read filled its buffer: the next is tried at once.
    bool m_readFilled = false;
};

// The WebSocket closing handshake ends the connection on the socket underneath.
template <class Socket>
void teardown(boost::beast::role_type role, SendAtOnceSocket<Socket>& socket, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, socket.next_layer(), ec);
}

template <class Socket, class TeardownHandler>
void async_teardown(boost::beast::role_type role, SendAtOnceSocket<Socket>& socket, TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, socket.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace ObWebSock::details

namespace ObWebSock::details {

// A wrapping completion runs where the one it wraps would (executor, allocator,
// cancellation), as Asio's own wrappers do.
template <template <class, class> class Associator, class Wrapper, class Handler, class DefaultCandidate>
struct WrappedAssociator : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(const Wrapper& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.Inner());
    }
    static auto get(const Wrapper& h, const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.Inner(), c)) {
        return Associator<Handler, DefaultCandidate>::get(h.Inner(), c);
    }
};

}  // namespace ObWebSock::details

template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, ObWebSock::details::CountingHandler<Handler>, DefaultCandidate>
    : ObWebSock::details::WrappedAssociator<Associator, ObWebSock::details::CountingHandler<Handler>, Handler,
                                            DefaultCandidate> {};

template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, ObWebSock::details::ReadEndHandler<Handler>, DefaultCandidate>
    : ObWebSock::details::WrappedAssociator<Associator, ObWebSock::details::ReadEndHandler<Handler>, Handler,
                                            DefaultCandidate> {};
