#pragma once

#include <cstdint>
#include <string>

#include "SessTranspLayer/StlCmd.h"
#include "Utils/ByteArray.h"
#include "Utils/IBasicInterface.h"

namespace SessTranspLayer {

// The connection's side of a byte transport. All calls on the connection's message thread.
class IStlTransport2Owner : public Utils::IBasicInterface {
public:
    virtual void OnTransportConnected() = 0;
    // One received chunk, never empty.
    virtual void OnTransportData(const Utils::ByteArray& data) = 0;
    virtual void OnTransportError(const std::wstring& reason) = 0;
};

// The byte transport below a connection. Chunks reach the peer in the order sent; the bytes
// of one Send arrive as one delivery or as several in order.
class IStlTransport : public Utils::IBasicInterface {
public:
    virtual bool IsConnected() = 0;
    // Called once, by the connection's constructor.
    virtual void SetUser(IStlTransport2Owner& owner) = 0;
    // One chunk of at most the connection's m_maxPacketSize bytes.
    virtual void Send(const Utils::ByteArray& data) = 0;
};

// The user of a connection; srcId is always the connection's own SrcId(). ReceiveData and
// Disconnected run inside the connection's state machine: they may call SendData,
// IsConnected, SrcId and GetStatistics, never Connect or Disconnect.
class IStl2Owner : public Utils::IBasicInterface {
public:
    virtual void Connected(std::uint64_t srcId) = 0;
    virtual void ReceiveData(const Utils::ByteArray& data, std::uint64_t srcId) = 0;
    virtual void Disconnected(DiscCause cause, std::uint64_t srcId) = 0;
};

// An empty base a test transport may derive from.
class StlConnectionDebugger {};

}  // namespace SessTranspLayer
