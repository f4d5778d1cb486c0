/*
 * Checks the two functions that read socket listings as text. NetStatLinePort takes the local port
 * from one line, in the column layout of ss or the Windows style, and gives -1 for a line that has
 * none it can read. NetStatLinesForPort picks from a whole listing the lines whose local port is
 * the one asked for.
 */
#include "AppVdi/WinService/NetStat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using AppVdi::WinService::NetStatLinePort;
using AppVdi::WinService::NetStatLinesForPort;

TEST(NetStat, TheLocalPortOfAListingLine) {
    // The two styles treat IPv6 differently: in an ss line "[::]:22" gives 22, as the port is at
    // the column's end, while in a TCP line "[::]:135" gives -1, as the first ':' is inside the
    // brackets. Names, negative numbers and values too large for an int give -1 as well.
    const std::pair<const char*, int> cases[] = {
        // ss lines: the port at the end of the fourth column, the local address.
        {"ESTAB  0      0          127.0.0.1:10118      127.0.0.1:54872 users:((\"velorin-vdi\",pid=5,fd=9))", 10118},
        {"ESTAB  0      0          127.0.0.1:54872      127.0.0.1:10118", 54872},
        {"LISTEN 0      4096         0.0.0.0:10118        0.0.0.0:*     users:((\"x\",pid=1,fd=3))", 10118},
        {"ESTAB 0 0 [::ffff:127.0.0.1]:10118 [::ffff:127.0.0.1]:40000", 10118},
        {"LISTEN 0 128 [::]:22 [::]:*", 22},
        {"LISTEN 0 128 *:8080 *:*\r", 8080},
        {"TIME-WAIT 0 0 10.0.0.1:443 10.0.0.2:5000", 443},
        {"State  Recv-Q Send-Q Local Address:Port  Peer Address:Port Process", -1},
        {"ESTAB 0 0 127.0.0.1:http 127.0.0.1:5", -1},
        {"ESTAB 0 0 127.0.0.1:-5 127.0.0.1:5", -1},
        {"ESTAB 0 0 127.0.0.1:99999999999 127.0.0.1:5", -1},
        {"ESTAB 0 0", -1},
        // Windows-style lines: after the first ':' up to the next blank.
        {"TCP    127.0.0.1:10118        0.0.0.0:0              LISTENING       1234", 10118},
        {"  TCP    127.0.0.1:10118    127.0.0.1:50000    ESTABLISHED     4321\r", 10118},
        {"\tTCP 127.0.0.1:10118 127.0.0.1:50000 ESTABLISHED 1\n", 10118},
        {"TCP    [::]:135               [::]:0                 LISTENING       1", -1},
        {"TCP    127.0.0.1 0.0.0.0 LISTENING 1", -1},
        {"TCP 127.0.0.1:10118", -1},
        {"Active Connections", -1},
        {"  Proto  Local Address          Foreign Address        State           PID", -1},
        {"UDP    0.0.0.0:500            *:*                                    1234", -1},
        {"tcp 127.0.0.1:10118 x", -1},
        {"", -1},
    };
    for (const auto& [line, port] : cases) EXPECT_EQ(NetStatLinePort(line), port) << line;
}

// A line counts by its local port only, so the one from 40000 to 7000 is left out although 7000 is
// its peer. Kept lines stay byte for byte as they were, and the last gains no line break.
TEST(NetStat, TheLinesOfOnePortInOrderWithTheirCarriageReturns) {
    const std::string listing =
        "State  Recv-Q Send-Q Local Address:Port  Peer Address:Port Process\n"
        "LISTEN 0      4096         0.0.0.0:7000        0.0.0.0:*\n"
        "ESTAB  0      0          127.0.0.1:40000     127.0.0.1:7000\r\n"
        "ESTAB  0      0          127.0.0.1:7000      127.0.0.1:40000\r\n"
        "  TCP    127.0.0.1:7000    127.0.0.1:50000    ESTABLISHED     4321";
    EXPECT_EQ(NetStatLinesForPort(listing, 7000),
              "LISTEN 0      4096         0.0.0.0:7000        0.0.0.0:*\n"
              "ESTAB  0      0          127.0.0.1:7000      127.0.0.1:40000\r\n"
              "  TCP    127.0.0.1:7000    127.0.0.1:50000    ESTABLISHED     4321");
    EXPECT_EQ(NetStatLinesForPort(listing, 7001), "");
    EXPECT_EQ(NetStatLinesForPort("", 7000), "");
}

}  // namespace
