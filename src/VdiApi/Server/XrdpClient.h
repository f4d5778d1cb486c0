#pragma once

// Which RDP client connection an xrdp session has now, as a process of that session can see
// it. xrdp's process for a client connection joins the session's channel server (chansrv) at
// <socket folder>/xrdp_chansrv_socket_<display> and holds that connection while the client
// stays; chansrv's end of it is a socket bound to that path, which the kernel's table of
// local sockets (/proc/net/unix) lists, connected, with its inode. A new connection of a
// client (a reconnect to the session) is a new inode.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace VdiApi::Server {

// The inode of chansrv's end of the client's connection; empty when no client is connected,
// or when the process does not run in an xrdp session (no DISPLAY, no such socket).
std::optional<std::uint64_t> XrdpClientConnection();

// The same from a table in /proc/net/unix's form, for the first of the given paths that a
// connected socket in it is bound to (the newest, when several are).
std::optional<std::uint64_t> XrdpClientConnection(std::istream& table, const std::vector<std::string>& paths);

// Where the session's chansrv listens: in $XRDP_SOCKET_PATH when it is set, in
// /run/xrdp/sockdir (Debian's xrdp) and in /tmp/.xrdp (older ones), for DISPLAY's number;
// none without a DISPLAY of the form ":N" or ":N.S".
std::vector<std::string> XrdpChansrvSocketPaths();

}  // namespace VdiApi::Server
