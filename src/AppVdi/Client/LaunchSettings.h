#pragma once

#include <cstdint>
#include <string>

namespace AppVdi::Client {

// What the media-process launcher takes from the configuration.
struct LaunchSettings {
    std::wstring m_exe;      // the executable's path; empty: none configured
    std::string m_jsArgs;    // the launch template (VelVdiJsArgs); empty: no arguments
    // The process shares this process's standard streams (a main job's console); false:
    // they are /dev/null, as for a host service's user process, whose streams are the service's.
    bool m_sharedStreams = true;

    // From the bridge's section, for this platform's OS kind.
    static LaunchSettings FromConfig();
};

// The media executable for an OS kind: the Electron path on the compatibility-tree kind;
// otherwise jsExe, taken relative to exeFolder unless absolute, normalised, and on the
// Windows kind with the extension ".exe". An empty jsExe stays empty.
std::wstring MediaExePath(std::int32_t osKind, const std::string& jsExe, const std::string& electronExe,
                          const std::wstring& exeFolder);

}  // namespace AppVdi::Client
