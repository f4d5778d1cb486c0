#pragma once

// The far end of our channel sockets, in place of the remoting client's side: listens on
// one channel name, serves one connection at a time as a VdiCommon::IChannelHandle (for a
// poller on the endpoint side), puts the channel header before each message of a dynamic
// channel and keeps every message within one read of the desktop side.

#include <filesystem>
#include <memory>
#include <string>

#include "VdiCommon/VdiServer.h"

namespace ObLogV2 {
class Log;
}

namespace VdpShim {
class ChannelListener;
}

namespace VdiApi::Host {

class ChannelHost {
public:
    // The most bytes one read of the host gives.
    static constexpr std::size_t c_readSize = 64 * 1024;

    // Listens on folder/name. Throws VdpShim::ChannelSocketError when another host has the
    // name or the socket cannot be made.
    ChannelHost(const std::filesystem::path& folder, const std::string& name, bool dynamic);
    ~ChannelHost();
    ChannelHost(const ChannelHost&) = delete;
    ChannelHost& operator=(const ChannelHost&) = delete;

    // The connection that waits now, as a handle used on the calling thread; null when none
    // waits.
    std::unique_ptr<VdiCommon::IChannelHandle> CreateHandle(ObLogV2::Log& log);

    // Whether another connection waits to be taken; any thread.
    bool ConnectionWaits() const;

    bool Dynamic() const { return m_dynamic; }

private:
    std::unique_ptr<VdpShim::ChannelListener> m_listener;
    const bool m_dynamic;
};

}  // namespace VdiApi::Host
