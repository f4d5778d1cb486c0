/*
 * Turns Boost error codes and exceptions into the WebSocket layer's own error: a kind and a wide
 * text that begins with the numeric value. MakeWsError joins the results of ErrorKindOf and
 * ErrorTextOf, and both text forms take their description from DescriptionOf, so the same code
 * reads alike in each.
 */
#include "ObWebSock/details/WsAsioError.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <fmt/format.h>

#include "Utils/StringUtils.h"

namespace ObWebSock::details {

WsErrorType ErrorKindOf(const boost::system::error_code& ec) {
    namespace asio_error = boost::asio::error;
    if (ec == boost::beast::websocket::error::closed || ec == boost::beast::error::timeout ||
        ec == asio_error::eof || ec == asio_error::operation_aborted) {
        return WsErrorType::ClosedError;
    }
    if (ec == asio_error::address_in_use || ec == asio_error::access_denied) return WsErrorType::AddressInUseError;
    return WsErrorType::AsioGenericError;
}

std::string DescriptionOf(const boost::system::error_code& ec) {
    return fmt::format("{} [{}]", ec.message(), ec.to_string());
}

std::wstring ErrorTextOf(const boost::system::error_code& ec, const std::string& step) {
    const std::string description = DescriptionOf(ec);
    const std::string text = step.empty() ? description : fmt::format("{} | {}", step, description);
    return Utils::AnsiToWide(fmt::format("{} | {}", ec.value(), text));
}

std::wstring ErrorTextOf(const boost::system::system_error& e) {
    std::string text = e.what();
    // The exception's text normally ends with its code's own text, so only that suffix is swapped
    // and a prefix such as "bind: " stays; a text that ends otherwise is left whole.
    const std::string full = e.code().what();
    if (text.ends_with(full)) text.replace(text.size() - full.size(), full.size(), DescriptionOf(e.code()));
    return Utils::AnsiToWide(fmt::format("{} | {}", e.code().value(), text));
}

WsError MakeWsError(const boost::system::error_code& ec, const std::string& step) {
    WsError error(ErrorKindOf(ec), ErrorTextOf(ec, step));
    // Time-outs and local aborts are ClosedError too, so this mark is what tells a close by the
    // peer from them.
    error.m_peerClosed = ec == boost::beast::websocket::error::closed;
    return error;
}

}  // namespace ObWebSock::details
