#pragma once

// Include in .cpp files only.

#include <string>

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "ObWebSock/WsError.h"

namespace ObWebSock::details {

// The kind of an I/O failure, chosen by the failure's category and value (the bare
// numbers mean different things on different systems): a closed WebSocket, a time-out, an
// end of stream or an aborted operation is "ClosedError"; an address in use or access
// denied is "AddressInUseError"; anything else "AsioGenericError".
WsErrorType ErrorKindOf(const boost::system::error_code& ec);

// "<message> [<category>:<value>]": the library's description without the source
// location that a code may carry (a file, line and function of the library are no help to
// whoever reads the error).
std::string DescriptionOf(const boost::system::error_code& ec);

// "<value> | <step> | <description>" ("<value> | <description>" without a step).
std::wstring ErrorTextOf(const boost::system::error_code& ec, const std::string& step);

// "<value> | <what>": the exception's text with its code's description in place of the
// library's own, so the calls' prefix stays ("bind: ...") and the source location goes.
std::wstring ErrorTextOf(const boost::system::system_error& e);

// The error of a failed step; one the peer's close frame ended is marked m_peerClosed.
WsError MakeWsError(const boost::system::error_code& ec, const std::string& step);

}  // namespace ObWebSock::details
