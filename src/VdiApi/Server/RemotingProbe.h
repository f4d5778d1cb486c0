#pragma once

// What the remoting-mode detection asks the system, apart from the bridge shim.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Utils/IBasicInterface.h"

namespace VdiApi::Server {

class IRemotingProbe : public Utils::IBasicInterface {
public:
    // The session is a remote desktop session (the system's own answer).
    virtual bool IsRemoteSession() = 0;
    // The session id of the host's glass (RemoteFX) session, and this process's session id;
    // either absent when unknown.
    virtual std::optional<std::uint32_t> GlassSessionId() = 0;
    virtual std::optional<std::uint32_t> OwnSessionId() = 0;
    // The client-protocol number of the session when the shim has no query for it.
    virtual std::optional<std::uint16_t> ClientProtocol() = 0;
    // The system manufacturer from the firmware; empty when there is none.
    virtual std::string Manufacturer() = 0;
};

// The Linux answers: a remote session is one that logind records as REMOTE=1, or whose
// environment carries a remoting server's marker (xrdp's sessions: XRDP_SESSION); its
// protocol is RDP, else the console. Linux has no glass session. The manufacturer is the
// firmware's (DMI sys_vendor).
struct LinuxProbeSources {
    std::filesystem::path m_sessionFolder = "/run/systemd/sessions";
    std::string m_sessionId;                                          // empty: the process's own
    std::optional<std::map<std::string, std::string>> m_environment;  // absent: the process's own
};
std::unique_ptr<IRemotingProbe> MakeLinuxProbe(const LinuxProbeSources& sources = {});

// The environment variables that mark a remoting server's session.
const char* const* RemotingEnvironmentMarkers();

}  // namespace VdiApi::Server
