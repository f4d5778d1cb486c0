#pragma once

// Our own channel: an AF_UNIX SOCK_SEQPACKET socket per channel name in vch/ of the
// account's runtime folder (0700), so message boundaries stay as written. The desktop side
// connects (ChannelFunctions of SocketChannelFunctions); the far end is a ChannelListener.
// Both sides accept only a peer of their own account, as the kernel reports it.

#include <filesystem>
#include <string>

#include "ESS/Exceptions.h"
#include "Platform/UniqueFd.h"
#include "VdpShim/ChannelApi.h"

namespace VdpShim {

class ChannelSocketError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// The folder of the channel sockets, made (0700) when missing; throws ChannelSocketError
// when the account has no private runtime folder or it cannot be made.
std::filesystem::path ChannelFolder();
// Puts the channel sockets of this process into a folder of the caller's choosing (made
// 0700 when missing, and it must be private then too); empty: back to the runtime folder.
void SetChannelFolder(const std::filesystem::path& folder);

// Reads and writes never block: a read with nothing waiting succeeds with 0 bytes, a write
// on a full socket fails with EAGAIN, a message longer than the read buffer fails with
// EMSGSIZE, and a peer that hung up posts the remote-disconnect change (once per channel).
ChannelFunctions SocketChannelFunctions();

// Whether the socket's peer runs under this process's account.
bool PeerIsOurs(int socket);

// The far end of one channel name: listens in the folder, one listener per name (a second
// one is refused; a socket left by an ended listener is replaced).
class ChannelListener {
public:
    // Throws ChannelSocketError with the reason.
    ChannelListener(const std::filesystem::path& folder, const std::string& name);
    ~ChannelListener();
    ChannelListener(const ChannelListener&) = delete;
    ChannelListener& operator=(const ChannelListener&) = delete;

    // Polls for POLLIN to learn of a waiting connection.
    int Fd() const { return m_socket.Get(); }
    // A waiting connection of our account (non-blocking); empty when none waits. Others are
    // closed at once.
    Platform::UniqueFd Accept();

private:
    std::filesystem::path m_path;
    Platform::UniqueFd m_lock;  // held while listening: the name is ours
    Platform::UniqueFd m_socket;
};

}  // namespace VdpShim
