// A stand-in for a remoting stack's WTS-style channel library that behaves as xrdp's does,
// with the RDP client's side played by the test through the Client* functions:
//   - a channel is a byte stream: a read takes whatever bytes wait, up to its buffer, so
//     the far side's writes arrive merged or cut anywhere, as the client sent them;
//   - a channel belongs to the client that was there when it was opened: after that client
//     went, writes are still accepted (and lost) and reads bring nothing, no error; a client
//     that comes later gets a channel only from a new open;
//   - a dynamic open may be given up (the open fails) while the client still gets its
//     channel a little later: a stale channel that no handle of the desktop side serves.
// Thread-safe: the desktop side's poller and the test's client run on different threads.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Channel {
    int m_client = 0;         // the client it leads to
    bool m_dynamic = false;
    bool m_open = true;       // the desktop side has not closed it
    std::string m_toClient;   // written by the desktop side, not yet taken by the client
    std::string m_toDesktop;  // written by the client, not yet read by the desktop side
};

struct State {
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Channel>> m_channels;  // every channel a client got, in order
    int m_client = 0;                                  // the client there now; 0: none
    int m_nextClient = 1;
    int m_dynamicOpensGivenUp = 0;  // dynamic opens still to fail, each leaving a stale channel
    int m_opens = 0;
    int m_closes = 0;
};

State& S() {
    static auto* const state = new State;
    return *state;
}

// The channels of the client there now, in the order it got them.
std::vector<Channel*> ClientChannels(State& s) {
    std::vector<Channel*> out;
    for (auto& channel : s.m_channels) {
        if (s.m_client != 0 && channel->m_client == s.m_client) out.push_back(channel.get());
    }
    return out;
}

Channel* ClientChannel(State& s, int index) {
    const std::vector<Channel*> channels = ClientChannels(s);
    return index >= 0 && static_cast<std::size_t>(index) < channels.size() ? channels[index] : nullptr;
}

}  // namespace

extern "C" {

// The client's side.
__attribute__((visibility("default"))) void ClientArrives() {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    s.m_client = s.m_nextClient++;
}
// Killed: its channels stay open at the desktop side, dead.
__attribute__((visibility("default"))) void ClientGoes() {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    s.m_client = 0;
}
__attribute__((visibility("default"))) int ClientChannelCount() {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    return static_cast<int>(ClientChannels(s).size());
}
// Whether the desktop side still holds the client's channel.
__attribute__((visibility("default"))) int ClientChannelOpen(int index) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    const Channel* channel = ClientChannel(s, index);
    return channel != nullptr && channel->m_open ? 1 : 0;
}
// Up to size bytes the desktop side wrote on the client's channel; the count taken.
__attribute__((visibility("default"))) std::uint32_t ClientTake(int index, char* buffer, std::uint32_t size) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    Channel* channel = ClientChannel(s, index);
    if (channel == nullptr) return 0;
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(size, channel->m_toClient.size()));
    std::memcpy(buffer, channel->m_toClient.data(), count);
    channel->m_toClient.erase(0, count);
    return count;
}
__attribute__((visibility("default"))) void ClientWrite(int index, const char* data, std::uint32_t size) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    Channel* channel = ClientChannel(s, index);
    if (channel != nullptr && channel->m_open) channel->m_toDesktop.append(data, size);
}
// The next count dynamic opens fail after the client got their channels.
__attribute__((visibility("default"))) void GiveUpDynamicOpens(int count) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    s.m_dynamicOpensGivenUp = count;
}
__attribute__((visibility("default"))) int DesktopOpens() {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    return s.m_opens;
}
__attribute__((visibility("default"))) int DesktopCloses() {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    return s.m_closes;
}

// The desktop side: the WTS-style functions.
__attribute__((visibility("default"))) void* WTSVirtualChannelOpenEx(std::uint32_t, const char* name,
                                                                    std::uint32_t flags) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    if (name == nullptr || s.m_client == 0) return nullptr;  // no client: no channel, no reason
    ++s.m_opens;
    auto channel = std::make_unique<Channel>();
    channel->m_client = s.m_client;
    channel->m_dynamic = (flags & 1) != 0;
    Channel* made = channel.get();
    s.m_channels.push_back(std::move(channel));
    if (made->m_dynamic && s.m_dynamicOpensGivenUp > 0) {
        --s.m_dynamicOpensGivenUp;
        made->m_open = false;  // nobody at the desktop side holds it
        return nullptr;
    }
    return made;
}
__attribute__((visibility("default"))) int WTSVirtualChannelRead(void* handle, std::uint32_t, char* buffer,
                                                                 std::uint32_t size, std::uint32_t* bytesRead) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    auto* channel = static_cast<Channel*>(handle);
    *bytesRead = 0;
    if (channel->m_client != s.m_client) return 1;  // its client went: nothing comes, no error
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(size, channel->m_toDesktop.size()));
    std::memcpy(buffer, channel->m_toDesktop.data(), count);
    channel->m_toDesktop.erase(0, count);
    *bytesRead = count;
    return 1;
}
__attribute__((visibility("default"))) int WTSVirtualChannelWrite(void* handle, const char* buffer,
                                                                  std::uint32_t length, std::uint32_t* bytesWritten) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    auto* channel = static_cast<Channel*>(handle);
    if (channel->m_client == s.m_client) channel->m_toClient.append(buffer, length);
    *bytesWritten = length;  // taken, whether anyone gets it or not
    return 1;
}
__attribute__((visibility("default"))) int WTSVirtualChannelClose(void* handle) {
    State& s = S();
    const std::lock_guard<std::mutex> lock(s.m_mutex);
    static_cast<Channel*>(handle)->m_open = false;
    ++s.m_closes;
    return 1;
}

}  // extern "C"
