#pragma once

// The Data records received on the current connection of the channel's link, numbered from
// 1, and how many of them are done with: written to the local peer's socket, or refused back
// to the far side. Records finish out of order (one waits for the peer while a later one is
// refused for want of room); the far side's count is the number of leading records that
// are all done, so that it never counts one that a crash here would lose. Used on the hub's
// thread.
//
//     const std::uint64_t number = count.Received();  // per Data record received
//     count.Done(number);                             // written on or refused
//     tell(count.DoneUpTo());
//     count.Reset();                                  // the connection has ended

#include <cstdint>
#include <set>

namespace VelorinVdi::Common {

class TakenDataCount {
public:
    // The number of the record just received.
    std::uint64_t Received() { return ++m_received; }
    // A number never received on this connection, or done already, changes nothing.
    void Done(std::uint64_t number);
    // The leading records all done.
    std::uint64_t DoneUpTo() const { return m_doneUpTo; }
    std::uint64_t ReceivedCount() const { return m_received; }
    void Reset();

private:
    std::uint64_t m_received = 0;
    std::uint64_t m_doneUpTo = 0;
    std::set<std::uint64_t> m_doneAhead;  // done, behind one that is not
};

}  // namespace VelorinVdi::Common
