#pragma once

// Listens on a local TCP address and hands every accepted connection to its owner, on the
// owner's thread, as a connected TcpSocket. Accepting goes on for the server's whole life:
// 50 accepts are kept pending, each completion starts the next one. The I/O runs on the
// network thread, or with IoOn::OwnerThread on the owner's thread (see TcpSocket.h); the
// accepted connections run theirs where the server runs its own.
//
// Usage:
//     class Echo : public Utils::SafeRefServer, public ObNet::ITcpServerToUser { ... };
//     ObNet::TcpSocketServer server(thread, Utils::SafeRef<ObNet::ITcpServerToUser>(&echo));
//     if (!server.Listen(ObNet::HostAddr(ObNet::HostAddr::LoopbackV4, 0))) ...;
//     // NewConnection(socket): socket->SetUser(...) before returning, then keep the socket.

#include <string>

#include <boost/shared_ptr.hpp>

#include "ObNet/BlockedCreate.h"
#include "ObNet/HostAddr.h"
#include "ObNet/TcpSocket.h"
#include "Utils/IBasicInterface.h"
#include "Utils/SafeRef.h"
#include "iCore/MsgObject.h"

namespace ObNet {

struct TcpError {
    std::wstring m_text;
    int m_code = 0;
};

class ITcpServerToUser : public Utils::IBasicInterface {
public:
    virtual void NewConnection(boost::shared_ptr<TcpSocket> socket) = 0;
    // An accept failed for good: the server accepts nothing more. Transient failures (no
    // descriptor left, a connection aborted before it was taken) are logged on the network
    // thread's log node and accepting goes on.
    virtual void ServerError(TcpError error) = 0;
};

// How the I/O half reports; called where the server's I/O runs.
class ITcpServerImplNotify : public Utils::IBasicInterface {
public:
    virtual void OnAcceptedSocket(boost::shared_ptr<AcceptedSocket> socket) = 0;
    virtual void OnAcceptError(TcpError error) = 0;
};

class TcpSocketServer : public iCore::MsgObject, public ITcpServerImplNotify {
public:
    static constexpr int c_pendingAccepts = 50;

    // OwnerThread takes effect when the server is made on its thread.
    TcpSocketServer(iCore::MsgThread& thread, Utils::SafeRef<ITcpServerToUser> user, IoOn ioOn = IoOn::NetThread);
    ~TcpSocketServer() override;

    TcpSocketServer(const TcpSocketServer&) = delete;
    TcpSocketServer& operator=(const TcpSocketServer&) = delete;

    // Opens, binds (address reuse off) and listens on a numeric local address, then starts
    // accepting; false when the bind fails. A host name is a fatal "Wrong local address";
    // other socket failures throw boost::system::system_error. Runs where the I/O runs
    // while the caller waits.
    [[nodiscard]] bool Listen(const HostAddr& addr);
    // The listening address and port; throws boost::system::system_error before a bind.
    HostAddr LocalHostInf() const;

    class TcpServerImpl;

private:
    void OnAcceptedSocket(boost::shared_ptr<AcceptedSocket> socket) override;
    void OnAcceptError(TcpError error) override;

    BlockedCreate<TcpServerImpl> m_impl;
    Utils::SafeRef<ITcpServerToUser> m_user;
};

}  // namespace ObNet
