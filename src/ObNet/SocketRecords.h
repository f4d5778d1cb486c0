#pragma once

// The identity and the event records that every TCP and UDP socket delivers.

#include <string>

#include "ObNet/HostAddr.h"
#include "Utils/ByteArray.h"

namespace ObNet {

// The address of a socket's SocketIdBase part is the socket's identity: Id() returns it and
// every event carries it.
class SocketIdBase {};

struct SocketData {
    const SocketIdBase* m_id = nullptr;
    HostAddr m_peer;  // TCP: the connected peer; UDP: the datagram's source
    Utils::ByteArray m_data;
};

struct SocketError {
    const SocketIdBase* m_id = nullptr;
    std::wstring m_text;
    int m_code = 0;  // the system error's value, or -1 for the transport's own errors
    bool m_reserved = false;
};

}  // namespace ObNet
