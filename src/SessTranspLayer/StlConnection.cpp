/*
 * Forwards each call unchanged to the StlConnectionImpl that the constructor builds and m_impl
 * owns, so users of the class need not see the state machine and its timers.
 */
#include "SessTranspLayer/StlConnection.h"

#include "SessTranspLayer/StlConnectionImpl.h"

namespace SessTranspLayer {

StlConnection::StlConnection(const StlConfig& config, ObLogV2::Log& parentLog, IStl2Owner& owner,
                             IStlTransport& transport)
    : m_impl(std::make_unique<StlConnectionImpl>(config, parentLog, owner, transport)) {}

// Defined where StlConnectionImpl is complete, because unique_ptr needs the full type to delete
// it; defaulted in the header it would not compile for users.
StlConnection::~StlConnection() = default;

void StlConnection::Connect() { m_impl->Connect(); }
void StlConnection::Disconnect() { m_impl->Disconnect(); }
void StlConnection::SendData(const Utils::ByteArray& data) { m_impl->SendData(data); }
bool StlConnection::IsConnected() const { return m_impl->IsConnected(); }
std::uint64_t StlConnection::SrcId() const { return m_impl->SrcId(); }
StlStatistics StlConnection::GetStatistics() const { return m_impl->GetStatistics(); }
Utils::ByteArray StlConnection::GetRawPacket(const Utils::ByteArray& data) { return m_impl->GetRawPacket(data); }
void StlConnection::HoldReceiving(bool held) { m_impl->HoldReceiving(held); }

}  // namespace SessTranspLayer
