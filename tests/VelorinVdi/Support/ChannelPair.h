#pragma once

// One virtual channel in memory, with its two ends: what one end's handle writes, the other
// end's handle reads, one write per read (write boundaries kept, as the channel keeps them).
// Each end has at most one open handle. Closing the pair makes both handles read "closed"
// and write Failed, and no end opens again until the pair is reopened (with nothing queued).
// Handles may live on any threads; the pair must outlive them.
//
// Usage (as the channel of two virtual-channel transports):
//     VdiTesting::ChannelPair pair;
//     env.m_createHandleCallback = [&pair](ObLogV2::Log&) { return pair.Open(0); };  // the other: Open(1)
//     pair.Close();  ...  pair.Reopen();

#include <cstddef>
#include <memory>

#include "VdiCommon/VdiServer.h"

namespace VdiTesting {

class ChannelPair {
public:
    explicit ChannelPair(std::size_t bufferSize = 1590);
    ~ChannelPair();
    ChannelPair(const ChannelPair&) = delete;
    ChannelPair& operator=(const ChannelPair&) = delete;

    // A handle of end 0 or 1; null while the pair is closed or while that end has one.
    std::unique_ptr<VdiCommon::IChannelHandle> Open(int end);
    void Close();
    void Reopen();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace VdiTesting
