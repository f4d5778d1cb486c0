#pragma once

// The far end of our channel sockets, in place of the remoting client's side: listens on
// one channel name, serves one connection at a time as a VdiCommon::IChannelHandle (for a
// poller on the endpoint side), puts the channel header before each message of a dynamic
// channel and keeps every message within one read of the desktop side.
//
// The newest connection is the one that counts: the desktop side holds one channel of a
// name at a time and opens another only after it gave the one before up, so a connection
// that waits behind a newer one leads to a channel nobody serves (a client's plug-in still
// relays channels whose opens the remoting stack gave up on). Such a connection is closed
// as soon as the host sees the newer one: every look (CreateHandle, ConnectionWaits) empties
// the listener's queue and keeps only the newest connection.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/UniqueFd.h"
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

    // The newest connection that waits now, as a handle used on the calling thread (the
    // older ones are closed); null when none waits.
    std::unique_ptr<VdiCommon::IChannelHandle> CreateHandle(ObLogV2::Log& log);

    // Whether a connection waits to be taken (newer than every one taken before); closes the
    // older ones that wait behind it. Any thread.
    bool ConnectionWaits();

    bool Dynamic() const { return m_dynamic; }

private:
    // Takes every connection the listener holds; keeps the newest. Under m_mutex.
    void TakeWaiting();

    std::unique_ptr<VdpShim::ChannelListener> m_listener;
    const bool m_dynamic;
    std::mutex m_mutex;
    Platform::UniqueFd m_waiting;  // the newest connection taken off the listener, not served yet
    std::size_t m_closedOlder = 0;  // waiting connections closed for a newer one, not logged yet
};

}  // namespace VdiApi::Host
