/*
 * Tells whether this process runs in a remote session, from the login session's state file or a
 * marker in the environment, and derives the client protocol from that answer.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/algorithm/string/trim.hpp>

#include "Platform/LinuxImpl/SmBiosReader.h"
#include "VdiApi/Server/RemotingProbe.h"
#include "VdpShim/SessionWatch.h"

namespace VdiApi::Server {

namespace {

constexpr std::uint16_t c_protocolConsole = 0;
constexpr std::uint16_t c_protocolRdp = 2;

class LinuxProbe : public IRemotingProbe {
public:
    explicit LinuxProbe(LinuxProbeSources sources) : m_sources(std::move(sources)) {
        // Without a given id the process's own login session is used; if that is empty too, only
        // the markers count.
        if (m_sources.m_sessionId.empty()) m_sources.m_sessionId = VdpShim::SessionWatch::OwnLoginSessionId();
    }

    bool IsRemoteSession() override { return LogindSaysRemote() || HasMarker(); }
    // With neither session id known, ClassifySession can never reach ActiveRemoteFx through this
    // probe.
    std::optional<std::uint32_t> GlassSessionId() override { return std::nullopt; }
    std::optional<std::uint32_t> OwnSessionId() override { return std::nullopt; }
    std::optional<std::uint16_t> ClientProtocol() override {
        return IsRemoteSession() ? c_protocolRdp : c_protocolConsole;
    }
    std::string Manufacturer() override {
        const std::optional<Win32::SystemInfo> info = Win32::GetSystemInfo();
        return info ? info->m_manufacturer : std::string();
    }

private:
    // A file that cannot be opened yields no lines and so counts as not remote. The whole trimmed
    // line has to match.
    bool LogindSaysRemote() const {
        if (m_sources.m_sessionId.empty()) return false;
        std::ifstream in(m_sources.m_sessionFolder / m_sources.m_sessionId);
        std::string line;
        while (std::getline(in, line)) {
            boost::algorithm::trim(line);
            if (line == "REMOTE=1") return true;
        }
        return false;
    }

    bool HasMarker() const {
        for (const char* const* name = RemotingEnvironmentMarkers(); *name != nullptr; ++name) {
            // A supplied environment replaces the process's own completely. Only presence matters:
            // a variable with an empty value counts.
            if (m_sources.m_environment) {
                if (m_sources.m_environment->count(*name) != 0) return true;
            } else if (std::getenv(*name) != nullptr) {
                return true;
            }
        }
        return false;
    }

    LinuxProbeSources m_sources;
};

}  // namespace

// The null entry ends the list and stops the loop in HasMarker, so it must stay last.
const char* const* RemotingEnvironmentMarkers() {
    static const char* const markers[] = {"XRDP_SESSION", nullptr};
    return markers;
}

std::unique_ptr<IRemotingProbe> MakeLinuxProbe(const LinuxProbeSources& sources) {
    return std::make_unique<LinuxProbe>(sources);
}

}  // namespace VdiApi::Server
