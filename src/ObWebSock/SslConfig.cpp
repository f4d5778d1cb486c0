/*
 * Each factory call makes a new options object and returns it under shared ownership.
 */
#include "ObWebSock/SslConfig.h"

#include <boost/make_shared.hpp>

namespace ObWebSock {

boost::shared_ptr<SockSslConfig> SockSslConfig::Create() { return boost::make_shared<SockSslConfig>(); }

boost::shared_ptr<SockSrvSslConfig> SockSrvSslConfig::Create() { return boost::make_shared<SockSrvSslConfig>(); }

}  // namespace ObWebSock
