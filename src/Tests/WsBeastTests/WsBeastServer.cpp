// The run mode "WsBeastServer": a WebSocket echo server written straight on Beast's
// asynchronous operations, the peer of "WsBeastClient". The I/O context runs on the message
// thread "WsBeastThread", inside the construction of its owner; the first connection that
// ends stops the whole server.
//     velorin-vdi /entry WsBeastServer [port]
// It listens on 127.0.0.1 (port 1234 unless given; 0 lets the system choose, logged by the
// node "Listener"). Exit code 0 after the stop, 1 when it could not listen, 2 for a bad port.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "AppUtils/AppSetupInstance.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Tests/WsBeastTests/WsBeastCommon.h"
#include "Tests/WsBeastTests/WsBeastListener.h"
#include "Utils/DelayInit.h"
#include "iCore/MsgObject.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

struct SrvSettings {
    std::string m_address;
    int m_port = 0;
    int m_threads = 1;
};

class WsBeastSrvOwner : public iCore::MsgObject {
public:
    WsBeastSrvOwner(const ObLogV2::Log& parent, const SrvSettings& settings, bool& listenFailed)
        : iCore::MsgObject(ThreadOwned),
          m_log(parent, "WsBeastSrv", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid) {
        const tcp::endpoint endpoint(net::ip::make_address(settings.m_address), static_cast<unsigned short>(settings.m_port));
        m_log.Add(ObLogV2::TagInfo(), "address '{}' port '{}' threads '{}'", settings.m_address, settings.m_port,
                  settings.m_threads);
        {
            net::io_context ioc(settings.m_threads);
            const auto listener = std::make_shared<WsBeastTests::WsBeastListener>(ioc, endpoint);
            listenFailed = !listener->Listening();
            if (listener->Listening()) listener->Run();
            std::vector<std::thread> more;
            for (int i = 1; i < settings.m_threads; ++i) more.emplace_back([&ioc] { ioc.run(); });
            m_log.Add(ObLogV2::TagInfo(), "Pre ioc.run()");
            ioc.run();
            for (std::thread& thread : more) thread.join();
            // Leaving the scope drops the connections still open.
        }
        m_log.Add(ObLogV2::TagInfo(), "Post ioc.run()");
        PostLambda([this] { getMsgThread().Stop(); });
    }

private:
    ObLogV2::Log m_log;
};

int RunWsBeastServer(const Utils::ArgStringList& args) {
    static_cast<void>(AppUtils::AppSetupInstance());  // configuration and logging, once per process
    const std::optional<int> port = WsBeastTests::PortParam(args, 0);
    if (!port) return 2;
    // Only local peers: the sample has no business with other hosts.
    const SrvSettings settings{"127.0.0.1", *port, 1};
    bool listenFailed = false;
    {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Wait, "WsBeastThread");
        iCore::ThreadRunnerFunc runner(profile, [&](iCore::MsgThread&) {
            ObLog::Root().Add(ObLogV2::TagInfo(), "Launching WsBeastThread");
            new WsBeastSrvOwner(ObLog::Root(), settings, listenFailed);
        });
    }
    return listenFailed ? 1 : 0;
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem("WsBeastServer", RunWsBeastServer, false);

}  // namespace
