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
#include <string>

#include <boost/function.hpp>
#include <boost/variant.hpp>

#include "ObNet/HostAddr.h"
#include "Utils/IBasicInterface.h"
#include "Utils/NotificationHandle.h"

namespace VelorinVdi::Common {

class IWsTransp : public Utils::IBasicInterface {
public:
    // Became connected (true) or disconnected (false).
    struct EvState {
        bool connected = false;
    };
    // One received text frame.
    struct EvData {
        std::wstring text;
    };
    // A failure: one of the client connection is followed by EvState false, one of the
    // listener comes alone.
    struct EvError {
        std::wstring text;
    };
    // The server listens on this address.
    struct EvStartListening {
        ObNet::HostAddr addr;
    };

    // The alternative's index is part of the contract: keep the order.
    using Event = boost::variant<EvState, EvData, EvError, EvStartListening>;
    using Subscriber = boost::function<void(Event)>;

    // One text frame.
    virtual void Send(const std::wstring& text) = 0;
    // Subscribed while the handle lives.
    [[nodiscard]] virtual Utils::NotificationHandle Subscribe(const Subscriber& fn) = 0;
    virtual bool IsConnected() = 0;
    // The longest text frame, in bytes, that the transport takes from its peer: a longer one
    // ends the connection before any subscriber sees it.
    virtual std::size_t ReadMessageMax() const = 0;
};

}  // namespace VelorinVdi::Common
