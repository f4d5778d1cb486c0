#pragma once

// One client connection as the key-value service sees it. The socket glue implements it
// over a WebSocket, the tests over a recorder, so the service itself knows no sockets.
// The service owns its connections: destroying one closes it.

#include <string>

namespace AppVdi::WinService {

class IKvConnection {
public:
    virtual ~IKvConnection() = default;

    // What socket events name the connection by; stable while it lives.
    virtual const void* Id() const = 0;
    // The peer's port for the logs; -1 when unknown.
    virtual int PeerPort() const = 0;
    virtual void SendText(const std::wstring& text) = 0;
    // Ends the connection the polite way: a close frame with the reason, behind what was sent.
    // It stays the service's until its end comes (KeyValueService::Remove).
    virtual void End(const std::wstring& reason) = 0;
    // Refused before it was filed: told why with a close frame (1008, the reason cut to what
    // a frame carries). The service lets go of it right after; the closing goes on without it.
    virtual void Refuse(const std::wstring& reason) = 0;
};

}  // namespace AppVdi::WinService
