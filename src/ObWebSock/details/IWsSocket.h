#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ObWebSock/HandledProof.h"
#include "ObWebSock/ReadBudget.h"
#include "ObWebSock/WsData.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/IBasicInterface.h"

namespace ObWebSock::details {

// The engine of one connection as its owner reaches it (through a cross-thread reference
// whose calls run on the I/O thread).
class IWsSocket : public Utils::IBasicInterface {
public:
    // Writes the message, or queues it behind the write in flight. A queue at its
    // high-water mark is reported (Events::Backlog) and still takes messages; one beyond
    // the hard bounds ends the connection with "SendQueueLimitReachedError". Once the
    // connection has failed, every message not written whole comes back (Events::Unsent).
    virtual void Send(const WsData& data) = 0;
    // The same, and once this message is written whole it is reported (Events::Written),
    // whether or not every write is: an owner that waits for one message of many.
    virtual void SendTellingWritten(const WsData& data) = 0;
    // The queue is at its high-water mark now: set where Events::Backlog{true} is posted,
    // cleared where Events::Backlog{false} is.
    virtual bool BacklogFull() const = 0;
    // Stops (true) or resumes (false) reading from the peer: held, no read is issued, so a
    // peer that goes on sending fills its own socket and is slowed down by TCP.
    virtual void HoldReading(bool hold) = 0;
    // From now on each finished write is reported to the owner (Events::Written).
    virtual void ReportWrites() = 0;
    // From now on each message written whole is kept until the peer (a socket of this host)
    // has read it and sent a message after, or closed politely; when the connection fails,
    // those it may not have handled come back (Events::Unread). With HandledProof::OwnerTells
    // the last of what it read stays kept as well.
    virtual void TrackPeerReads(HandledProof proof) = 0;
    // Sends a close frame with the code and reason once the messages already queued are
    // written; the connection's end comes as the read's error.
    virtual void CloseWithFrame(std::uint16_t code, const std::string& reason) = 0;
    // The owner waits no longer for the peer (one that stopped reading while its connection
    // closes, say): the connection fails now as if the peer had gone, with the messages it
    // was not seen to handle (Events::Unread) and those not written (Events::Unsent) handed
    // back first, then the error, whose text is why.
    virtual void GiveUp(const std::wstring& why) = 0;
    // The largest message accepted from now on: a frame whose header announces more is
    // refused before its payload is read, and closes the connection.
    virtual void SetReadMessageMax(std::size_t bytes) = 0;
    // From now on each received message is read only once the owner has handled the one
    // before (Handled): what the peer sends meanwhile waits in the sockets, where TCP slows
    // the peer down, instead of in the owner's queue. Only for an owner on the engine's own
    // thread, which calls Handled after each Events::RecvData.
    virtual void PaceReadsByOwner() = 0;
    virtual void Handled() = 0;
    // From now on what the connection reads is charged to the budget (ReadBudget), and each
    // message received holds its bytes' charge until its last copy is gone; empty: counted only.
    virtual void ChargeReadsTo(const std::shared_ptr<ReadBudget>& budget) = 0;
};

using WsSocketRef = Utils::CtRefImpl::CrossThreadRef<IWsSocket*>;

}  // namespace ObWebSock::details
