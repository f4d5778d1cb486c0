#include "AppVdi/ServerCommon/OwnProcessPeer.h"

#include <unistd.h>

#include "AppVdi/WinService/FindProcByPort.h"
#include "ESS/Exceptions.h"

namespace AppVdi::ServerCommon {

bool OwnProcessPeer(const ObNet::HostAddr& local, const ObNet::HostAddr& peer) {
    try {
        return WinService::FindProcByPort(local, peer, nullptr).m_pid == static_cast<std::uint32_t>(::getpid());
    } catch (const ESS::Exception&) {
        return false;
    }
}

}  // namespace AppVdi::ServerCommon
