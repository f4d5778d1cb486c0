#pragma once

// Name resolution for the socket implementations, on the network thread. Included by the
// socket sources only (Asio).

#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "ObNet/HostAddr.h"
#include "Utils/AliveCallback.h"
#include "Utils/ThreadContextChecker.h"

namespace ObNet {

template <class Protocol>
class InternalDnsResolver {
public:
    using Results = typename Protocol::resolver::results_type;
    using Handler = std::function<void(const boost::system::error_code&, const Results&)>;

    // On the network thread.
    explicit InternalDnsResolver(boost::asio::io_context& context) : m_resolver(context) {}
    // A pending resolution's handler is never called once this is gone.
    ~InternalDnsResolver() { m_context.Assert(); }

    InternalDnsResolver(const InternalDnsResolver&) = delete;
    InternalDnsResolver& operator=(const InternalDnsResolver&) = delete;

    // Resolves the host text with the service text, or the port in decimal when there is
    // none; any address family, in the platform resolver's order.
    void Resolve(const HostAddr& addr, const Handler& handler) {
        m_context.Assert();
        const std::string service = addr.address.service.empty() ? std::to_string(addr.port) : addr.address.service;
        m_resolver.async_resolve(
            addr.address.host, service,
            m_alive.template Wrap<void(const boost::system::error_code&, Results)>(
                [handler](const boost::system::error_code& ec, Results results) { handler(ec, results); }));
    }

private:
    typename Protocol::resolver m_resolver;
    Utils::ThreadContextChecker m_context;
    Utils::AliveCallback<> m_alive;  // declared last: dies first
};

}  // namespace ObNet
