#pragma once

// The system's own view of the host's TCP connections, for the log when the owner of a
// connection cannot be found: the lines of the connection listing that concern one port.

#include <string>
#include <vector>

namespace AppVdi::WinService {

// The listing: ss (iproute2) by absolute path, numeric, all states, with the processes, in
// the C locale so that its columns read the same everywhere.
std::vector<std::string> NetStatCommand();
std::vector<std::string> NetStatEnvironment();

// The local port of one listing line, or -1: an ss line's fourth column (the local
// address) ends in ":<port>" ("[::ffff:127.0.0.1]:10118" too); a line that begins with
// "TCP " (a Windows-style listing) has its port after the first ':' up to the next blank.
// Headers and other lines give -1.
int NetStatLinePort(const std::string& line);

// The lines of a listing text whose local port is port, in order, joined by "\n".
std::string NetStatLinesForPort(const std::string& listing, int port);

// NetStatLinesForPort over a fresh listing; the error text instead when it cannot be had.
std::wstring NetStatForPort(int port);

}  // namespace AppVdi::WinService
