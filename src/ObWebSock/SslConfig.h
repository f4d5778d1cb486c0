#pragma once

#include <boost/shared_ptr.hpp>

#include "ObMeta/ObMetaEnum.h"

namespace ObWebSock {

OBMETA_SMART_ENUM(WsSslErrorHandling, IgnoreSilent = 0, Ignore = 1, Process = 2);

// TLS options are carried as data only: TLS is not built, and a connection or a server
// asked to use it refuses with an error instead of falling back to plain text.
struct SockSslConfig {
    static boost::shared_ptr<SockSslConfig> Create();

    WsSslErrorHandling m_errorHandling;
};

struct SockSrvSslConfig {
    static boost::shared_ptr<SockSrvSslConfig> Create();
};

}  // namespace ObWebSock
