#pragma once

// How the service's user processes will carry a session's data, as their configuration
// ("config.ini" beside the executable, which each reads as it starts) says: the virtual
// channel (over our channel sockets or a remoting stack's library) or a TCP link instead
// (VelWebRtcMode: inside the process, to a media program it starts; VelVdiSrvTcpListenPort:
// a TCP server), for the service's start-up line: a user process set up for a TCP link
// serves no channel, and its desktop application still gets echoes from a local media
// program, so without this line the set-up looks like a working channel.
//
//     LogAndPrint("...; " + UserDataWayText(UserConfigPath()) + "; ...");

#include <filesystem>
#include <string>

namespace Utils {
class IniFile;
}

namespace AppVdi::WinService {

// The user processes' configuration file: "config.ini" beside the executable.
std::filesystem::path UserConfigPath();

// "user processes carry data over ..." for the file at path (none: the defaults); a file
// that cannot be read says so (its user processes would not start either).
std::string UserDataWayText(const std::filesystem::path& path);
// The same for a parsed file (null: none); path names it.
std::string UserDataWayText(const Utils::IniFile* file, const std::filesystem::path& path);

}  // namespace AppVdi::WinService
