/*
 * Copies out of the options and the two socket addresses the text that a resolve and a handshake
 * need, so that neither step reads the options again.
 */
#include "ObWebSock/details/ShareableArgs.h"

#include "ESS/Assert.h"
#include "ObWebSock/WebSockOptions.h"
#include "ObWebSock/details/WsBeastUtils.h"

namespace ObWebSock::details {

AddrArgs::AddrArgs(const WebSockOptions& options)
    : m_hostName(options.m_serverAddr.address.host), m_service(std::to_string(options.m_serverAddr.port)) {}

// With no query parameters the target is just "/"; one parameter a=1 makes it "/?a=1".
HandshakeArgs::HandshakeArgs(const ObNet::HostAddr& remote, const ObNet::HostAddr& local,
                             const WebSockOptions& options)
    : m_hostHeader(MakeHostHeader(remote)),
      m_target("/" + CombineQueryParams(options.m_queryParams)),
      m_remAddr(remote),
      m_locAddr(local) {
    ESS_ASSERT(!m_remAddr.IsEmpty());
    ESS_ASSERT(!m_locAddr.IsEmpty());
}

}  // namespace ObWebSock::details
