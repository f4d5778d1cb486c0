#pragma once

// The address of a Unix socket named `name` in `folder`, wherever the folder lies: a socket
// address holds 108 bytes of path, and a checkout, a build tree or a temporary folder can
// be longer than that. The path itself when it fits; else the folder is opened and named
// through its descriptor ("/proc/self/fd/<fd>/<name>"), held as long as the address lives.
// A name that cannot fit even so, or a folder that cannot be opened, is an error naming
// the path: never a cut path, nor a write past the address.
//
//     const Platform::UnixSocketAddress address(folder, "ObVlDVCh");
//     if (!address.Ok()) throw ...(address.Error());
//     ::bind(fd, address.Sockaddr(), address.Length());

#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <string>

#include "Platform/UniqueFd.h"

namespace Platform {

class UnixSocketAddress {
public:
    UnixSocketAddress(const std::filesystem::path& folder, const std::string& name);

    bool Ok() const { return m_error.empty(); }
    // Why there is no address: "<path>: <reason>"; empty when Ok. errno is set too.
    const std::string& Error() const { return m_error; }
    int Errno() const { return m_errno; }

    const sockaddr* Sockaddr() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    socklen_t Length() const { return m_length; }

private:
    bool Fill(const std::string& path);

    UniqueFd m_folder;  // held while the address names the folder through it
    sockaddr_un m_address{};
    socklen_t m_length = 0;
    std::string m_error;
    int m_errno = 0;
};

}  // namespace Platform
