#pragma once

#include <string>

#include "ESS/Exceptions.h"
#include "ObMeta/ObMetaEnum.h"

namespace ObWebSock {

// The kinds of failure of the WebSocket layer (the integers are part of the logs).
// UntrustedServerError: a client's check of the server it reached refused it (nothing was sent).
OBMETA_SMART_ENUM(WsErrorType, CannotGetAddressError = 0, SendQueueLimitReachedError = 1,
                  CannotCreateServerSocketError = 2, CannotSendInTheStateError = 3, CannotCreateServer = 4,
                  AddressInUseError = 5, ClosedError = 6, AsioGenericError = 7, PeerNotReadingError = 8,
                  UntrustedServerError = 9);

struct WsError {
    WsError() = default;
    WsError(WsErrorType type, std::wstring text) : m_type(type), m_text(std::move(text)) {}

    // "<kind name> '<text>'".
    std::wstring ToString() const;

    WsErrorType m_type;
    std::wstring m_text;
    // The peer ended the connection with a close frame: an orderly end rather than a failure
    // (its kind is ClosedError, as for a time-out or a dropped stream).
    bool m_peerClosed = false;
    // With m_peerClosed: the reason its close frame gave (may be empty).
    std::wstring m_closeReason;
    // A connection being made: the server answered its upgrade request with this HTTP status
    // instead of 101 (it refused the connection, and the text says why); 0 otherwise.
    int m_refusedStatus = 0;
};

class WsErrorException : public ESS::BaseExceptionT<WsError> {
public:
    using ESS::BaseExceptionT<WsError>::BaseExceptionT;
};

}  // namespace ObWebSock
