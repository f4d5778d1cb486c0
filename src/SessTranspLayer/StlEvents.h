/*
 * Defines the events that drive a connection's state machine. Most are bare markers whose type is
 * the whole message; received data and errors also carry a value. Since they are passed around as
 * the base class, the virtual text lets a log name an event without knowing its type.
 */
#pragma once

#include <string>

#include "SessTranspLayer/StlCmd.h"
#include "Utils/ByteArray.h"

namespace SessTranspLayer::Events {

// The events of a connection's state machine; an event prints as its short class name.
class EvBase {
public:
    virtual ~EvBase() = default;
    virtual std::string ToString() const = 0;
};

// Stringizing the argument ties the printed name to the class name. The closing semicolon is left
// to each use.
#define SESSTRANSPLAYER_EVENT(Name)                                  \
    class Name : public EvBase {                                     \
    public:                                                          \
        std::string ToString() const override { return #Name; }     \
    }

SESSTRANSPLAYER_EVENT(EvConnectCmd);
SESSTRANSPLAYER_EVENT(EvWaitTranspCmd);
SESSTRANSPLAYER_EVENT(EvConnectPackCmd);
SESSTRANSPLAYER_EVENT(EvConnected);
SESSTRANSPLAYER_EVENT(EvDiscUserCmd);
SESSTRANSPLAYER_EVENT(EvDiscPackCmd);
SESSTRANSPLAYER_EVENT(EvDisconected);
SESSTRANSPLAYER_EVENT(EvPing);
SESSTRANSPLAYER_EVENT(EvPong);

#undef SESSTRANSPLAYER_EVENT

// Holds the chunk as a member, not a reference, so a queued event does not depend on the sender's
// variable.
class EvRxData : public EvBase {
public:
    explicit EvRxData(const Utils::ByteArray& data) : m_data(data) {}
    std::string ToString() const override { return "EvRxData"; }
    Utils::ByteArray m_data;
};

class EvErr : public EvBase {
public:
    explicit EvErr(DiscCause cause) : m_cause(cause) {}
    std::string ToString() const override { return "EvErr cause: " + m_cause.ToString(); }
    DiscCause m_cause;
};

}  // namespace SessTranspLayer::Events
