#pragma once

// The endpoint side of the bridge: the hub in its client role next to the media process.
// Its WebSocket leg is a server on 127.0.0.1 that the media process connects to (or the
// TCP echo check, or a transport the caller gives); its channel leg is the TCP
// media-bridge-control client towards the host. Once the WebSocket server listens and the
// TCP link to the host has come up it starts the media process with that port
// (JsMediaHandle) and, in-process, relaunches it after an error unless the one before was
// at most 15 s ago; in-process its link to the host connects again after any loss.
// Standalone it ends when its parent
// process ends, on a key, on a hub error or when the media process ends. A media process
// that cannot start is named on the console once. An end by a failure (the server not
// reached, the media process ended or given up) is told to m_failureFn with its reason.
// A message object: everything runs on its thread.
//
// Usage (on a message thread):
//     auto client = std::make_unique<VdiClient>(VdiClientParams(addr, nullptr, true), NotOwned);

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "AppVdi/Client/RelaunchPolicy.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObNet/HostAddr.h"
#include "Utils/NotificationHandle.h"
#include "VelorinVdi/Common/IWsTransp.h"
#include "VelorinVdi/Common/TranspResult.h"
#include "iCore/MsgObject.h"

namespace MediaBridgeControl {
class IMbcTranspEvents;
}
namespace VelorinVdi::Common {
class Manager;
}
namespace iCoreHL {
class iCoreWaitLoop;
}
namespace AppVdi::Extras::WsPing {
class Server;
}

namespace CrashReporterTestUtils {
class DoCrashJSON;
}

namespace AppVdi::Client {

class JsMediaHandle;
class LinkWatch;

struct VdiClientParams {
    using CreateTranspFn = std::function<VelorinVdi::Common::TranspResult(ObLogV2::Log&, MediaBridgeControl::IMbcTranspEvents&)>;

    // An empty address takes VelVdiCliTcpServer when that is written in the file.
    VdiClientParams(const ObNet::HostAddr& srvAddr, VelorinVdi::Common::IWsTransp* wsTransp, bool standalone);

    ObNet::HostAddr m_srvAddr;                        // the host's media-bridge-control server
    VelorinVdi::Common::IWsTransp* m_wsTransp = nullptr;  // not owned; none: the client makes its own
    bool m_standalone = false;                        // parent watched; hub and media errors end the client
    CreateTranspFn m_createTranspFn;                  // replaces the channel transport's factory
    bool m_unboundWait = true;
    // Why a failure ends the client, on its thread, before it ends; may be empty.
    std::function<void(const std::string&)> m_failureFn;
    // The media process shares this process's standard output and error (a console); false:
    // they are /dev/null (a host service's user process, whose streams are the service's).
    bool m_mediaSharesStreams = true;
};

class VdiClient : public iCore::MsgObject {
public:
    VdiClient(const VdiClientParams& params, ThreadOwnershipMode mode);
    ~VdiClient() override;

    VdiClient(const VdiClient&) = delete;
    VdiClient& operator=(const VdiClient&) = delete;

    // The console line of the client and its hub: standard output and the log node "cout".
    static void PrintToConsole(const std::string& text);

    // The process ends for this reason, once the media process has answered what it got:
    // no media process is relaunched from now on, its connection is closed with a close frame
    // (1001) behind what went before, and the data waiting for it or for a new one, and any
    // that comes, is refused.
    void Ending(const std::string& reason);
    // Nothing in flight at its hub (VelorinVdi::Common::Manager::Settled).
    bool Settled() const;
    // When the media process's last message came.
    std::chrono::steady_clock::time_point LastMediaMessage() const;
    // No media process is to answer any more: the client ended by a failure.
    bool Failed() const { return m_failed; }
    // The media process's connection was sent its close frame and has not ended yet.
    bool MediaClosing() const;
    // After Ending: the end waits no longer for the media process (one that neither answers
    // nor fails): its connection fails now, and what it was not seen to handle is refused.
    void GiveUpMedia(const std::string& reason);

private:
    VelorinVdi::Common::IWsTransp& ChooseWsTransp();
    std::unique_ptr<VelorinVdi::Common::Manager> MakeHub(VelorinVdi::Common::IWsTransp& wsTransp);
    VelorinVdi::Common::TranspResult CreateVdiTransp(ObLogV2::Log& log, MediaBridgeControl::IMbcTranspEvents& events);
    void StartKeyPoll();
    // "Press any key for exit..." once, standalone only.
    void InviteKey();
    void OnManagerError();
    void OnWsTranspEvent(const VelorinVdi::Common::IWsTransp::Event& event);
    void StartMediaWhenReady();
    void RestartJsMedia(int port);
    void OnJsMediaError(const std::wstring& error);
    void EndByFailure(const std::string& reason);

    VdiClientParams m_params;
    ObLogV2::Log m_log;
    std::unique_ptr<VelorinVdi::Common::IWsTransp> m_ownWsTransp;
    Utils::NotificationHandle m_wsSubscription;
    std::unique_ptr<CrashReporterTestUtils::DoCrashJSON> m_crash;  // armed by the option DoCrashJSON
    std::unique_ptr<JsMediaHandle> m_jsMedia;
    std::unique_ptr<iCoreHL::iCoreWaitLoop> m_waitLoop;
    std::unique_ptr<Extras::WsPing::Server> m_wsPing;
    int m_mediaPort = -1;
    bool m_mediaStarted = false;
    bool m_invited = false;
    RelaunchPolicy m_relaunch;
    bool m_launchErrorShown = false;
    bool m_failed = false;
    bool m_ending = false;
    std::unique_ptr<LinkWatch> m_linkWatch;  // outlives the hub, whose link reports to it
    std::unique_ptr<VelorinVdi::Common::Manager> m_manager;
};

}  // namespace AppVdi::Client
