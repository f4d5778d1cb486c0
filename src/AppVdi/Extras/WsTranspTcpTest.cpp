/*
 * Starts a TcpEchoServer from a message on the owner's thread, either as soon as that message is
 * handled or after a delay counted from then.
 */
#include "AppVdi/Extras/WsTranspTcpTest.h"

namespace AppVdi::Extras {

WsTranspTcpTest::WsTranspTcpTest(ObLogV2::Log& parentLog, int delayMs, int port)
    : iCore::MsgObject(NotOwned),
      m_log(parentLog, "WsTcpEchoSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid) {
    // Even without a delay the creation is posted, so Server() returns null right after
    // construction.
    if (delayMs > 0) {
        PostLambda([this, delayMs, port] { RunDelayed([this, port] { CreateServer(port); }, delayMs, false); });
    } else {
        PostLambda([this, port] { CreateServer(port); });
    }
}

WsTranspTcpTest::~WsTranspTcpTest() { m_test.reset(); }

void WsTranspTcpTest::CreateServer(int port) {
    m_test = std::make_unique<TcpEchoServer>(m_log, port);
    // This is the port asked for, 0 included; the address really bound is in TcpEchoServer's own
    // log line.
    m_log.Add(ObLogV2::TagInfo(), "TCP echo server at {} port", port);
}

}  // namespace AppVdi::Extras
