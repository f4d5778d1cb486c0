#pragma once

// A text-message link to the local WebSocket peer (the desktop application, the media
// process, an external-command sender), with a connected state and a list of subscribers.
// Every call and every event happens on the transport's message thread. Subscribers are
// called in subscription order, each with its own copy of the event; while an event is
// being delivered, no subscriber may drop a subscription of the same transport.
//
// Usage:
//     m_sub = transport.Subscribe([this](IWsTransp::Event ev) { boost::apply_visitor(*this, ev); });
//     if (transport.IsConnected()) transport.Send(L"{\"type\":\"status\"}");

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/function.hpp>
#include <boost/variant.hpp>

#include "ObNet/HostAddr.h"
#include "ObWebSock/WsData.h"
#include "Utils/IBasicInterface.h"
#include "Utils/NotificationHandle.h"
#include "Utils/StringUtils.h"

namespace VelorinVdi::Common {

class IWsTransp : public Utils::IBasicInterface {
public:
    // Became connected (true) or disconnected (false).
    struct EvState {
        bool connected = false;
    };
    // One received text frame, kept as it came (UTF-8): its wide text is made once, on
    // the first Text(); copies share the frame.
    struct EvData {
        EvData(const std::wstring& text) : frame(text) {}  // NOLINT(google-explicit-constructor)
        explicit EvData(ObWebSock::WsData textFrame) : frame(std::move(textFrame)) {}

        const std::wstring& Text() const { return frame.GetTextMessage(); }
        const std::string& Utf8() const { return frame.GetTextUtf8(); }

        ObWebSock::WsData frame;
    };
    // A failure: one of the client connection is followed by EvState false, one of the
    // listener comes alone.
    struct EvError {
        std::wstring text;
        bool peerClosed = false;  // the peer ended the connection politely: an end, not a fault
    };
    // The server listens on this address.
    struct EvStartListening {
        ObNet::HostAddr addr;
    };
    // The client came back inside the reconnect window on a new connection: the same
    // conversation goes on (no EvState), and the texts held for it have been sent. refused:
    // the texts that did not fit the window's buffer and were never sent.
    struct EvResumed {
        std::size_t refused = 0;
    };

    // The texts waiting for the peer reached the high-water mark (full) or drained (not
    // full, also when the connection that held them is gone): a user that feeds the
    // transport from elsewhere pauses meanwhile. Sends are still taken while full.
    struct EvBacklog {
        bool full = false;
    };
    // Texts taken by Send that will never reach the peer (its connection failed before they
    // were written and could not be resumed, or the reconnect buffer had no room for them),
    // in the order sent, and why: a user answers their senders.
    struct EvRefused {
        std::vector<ObWebSock::WsData> texts;
        std::wstring reason;
        // Written to a connection that failed before its peer was seen to handle them: the
        // peer may have handled some (see PeerAnswersNameTheirTexts).
        bool written = false;
    };

    // The alternative's index is part of the contract: keep the order.
    using Event = boost::variant<EvState, EvData, EvError, EvStartListening, EvResumed, EvBacklog, EvRefused>;
    using Subscriber = boost::function<void(Event)>;

    // One text frame.
    virtual void Send(const std::wstring& text) = 0;
    // One text frame from its UTF-8 (valid UTF-8), sent as it is; a transport that takes
    // wide text only gets it through Send.
    virtual void SendUtf8(std::string text) { Send(Utils::Utf8ToWide(text)); }
    // Ends the peer's connection with a close frame that tells it the reason (the bridge is
    // going away); users hear EvState false. A transport that cannot does nothing.
    virtual void EndConnection(const std::string& reason) { static_cast<void>(reason); }
    // The bridge is ending: reads nothing more from its peer, for good (HoldReceive no longer
    // resumes it), so that what it answers is what it has read; a peer that connects from now
    // on is closed with the reason. A transport that cannot stop reading does nothing.
    virtual void StopReceiving(const std::string& reason) { static_cast<void>(reason); }
    // Connections sent their close frame whose end has not come yet (the peer still taking
    // what went before it, or its answer); a transport that cannot tell: none.
    virtual bool ConnectionsClosing() const { return false; }
    // The bridge's end waits no longer for the peers of those connections: each fails now,
    // and the texts its peer was not seen to handle come back as EvRefused (written) with
    // the rest of what it held, reason told. A transport that cannot does nothing.
    virtual void GiveUpClosing(const std::string& reason) { static_cast<void>(reason); }
    // Subscribed while the handle lives.
    [[nodiscard]] virtual Utils::NotificationHandle Subscribe(const Subscriber& fn) = 0;
    virtual bool IsConnected() = 0;
    // The longest text frame, in bytes, that the transport takes from its peer: a longer one
    // ends the connection before any subscriber sees it.
    virtual std::size_t ReadMessageMax() const = 0;
    // Stops (true) or resumes (false) reading from the peer, which then fills its own
    // socket and slows down; kept until changed, for later connections too. A transport
    // that cannot hold its reading ignores it.
    virtual void HoldReceive(bool /*hold*/) {}
    // The texts waiting for the peer are at the high-water mark now, before EvBacklog full
    // arrives: a user that feeds the transport from elsewhere asks after each text it hands
    // over and pauses its feeder at once. An answer true counts as EvBacklog full told: EvBacklog
    // false follows once they drain or their connection is gone. A transport that cannot
    // tell answers false (its EvBacklog still comes).
    virtual bool SendBacklogFull() { return false; }
    // The texts taken by Send so far, and how many of them have left this process: written
    // to the peer's socket, or handed back to the users as refused. A user that answers for
    // a text to someone else counts it as taken only once it has left (a crash before would
    // lose it unseen); texts mostly leave in the order sent. onOut runs on the transport's
    // thread after TextsOut may have grown. A transport that cannot tell counts every text
    // out as it is taken.
    // Whether the peer answers each relayed text ("recv") it handles with a "send" that
    // carries that text's "id_orig" as its own "id_orig" (as the media stand-in echoes; its
    // "id" stays its own numbering): such an answer shows that the peer handled that text and
    // the ones before it, which the kernel's counts cannot tell of a peer that died right
    // after it read them. Off unless the run mode knows its peer answers so.
    virtual bool PeerAnswersNameTheirTexts() const { return false; }
    // Such a peer's current connection has shown it: one of its answers named a text written
    // to it. Until then the kernel's counts alone tell what it handled (a peer configured so
    // that does not name its texts would otherwise have handled texts refused as unhandled).
    virtual void PeerShowedNamedAnswers() {}
    virtual std::uint64_t TextsTaken() const { return 0; }
    virtual std::uint64_t TextsOut() const { return 0; }
    virtual void WatchTextsOut(const std::function<void()>& /*onOut*/) {}
};

}  // namespace VelorinVdi::Common
