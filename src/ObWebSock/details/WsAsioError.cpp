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

std::wstring ErrorTextOf(const boost::system::error_code& ec, const std::string& step) {
    const std::string description = ec.what();
    const std::string text = step.empty() ? description : fmt::format("{} | {}", step, description);
    return Utils::AnsiToWide(fmt::format("{} | {}", ec.value(), text));
}

WsError MakeWsError(const boost::system::error_code& ec, const std::string& step) {
    return WsError(ErrorKindOf(ec), ErrorTextOf(ec, step));
}

}  // namespace ObWebSock::details
