#pragma once

// A remoting stack's own WTS-style channel library (xrdp's libxrdpapi, for one) serving the
// Terminal Services side of the shim in place of our sockets.

#include <memory>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"
#include "VdpShim/ChannelApi.h"

namespace Win32 {
class WinSysDll;
}

namespace VdpShim {

class ChannelLibraryError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// The names bound from such a library, in table order: the channel functions first (the
// four that must be there), then the rest.
const std::vector<std::string>& ChannelLibrarySymbols();
constexpr std::size_t c_requiredChannelSymbols = 4;

class ChannelLibrary {
public:
    // Loads the library at path. Throws ChannelLibraryError naming the path and the reason: a
    // relative path, a file that is no regular file or that others than its owner (this
    // account or root) can write, a library that cannot be loaded, a required symbol missing.
    explicit ChannelLibrary(const std::string& path);
    ~ChannelLibrary();
    ChannelLibrary(const ChannelLibrary&) = delete;
    ChannelLibrary& operator=(const ChannelLibrary&) = delete;

    // Dynamic reads get the channel header added: these libraries give none.
    ChannelFunctions Functions() const;
    // Null for a symbol the library lacks or a name not in the table.
    void* Address(const std::string& symbol) const;

private:
    std::unique_ptr<Win32::WinSysDll> m_dll;
};

}  // namespace VdpShim
