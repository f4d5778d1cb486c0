// Texts of the kernel's /proc files: connection tables, stat lines, status and environ
// blocks, socket links and plain numbers.
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "Platform/LinuxImpl/ProcFiles.h"
#include "Platform/LinuxImpl/TcpTable.h"
#include "Platform/LinuxImpl/ToolHelp.h"

// Hands the same text to each of the /proc parsers in turn, whatever kind of file it came from.
// The connection tables are also joined to owners and searched; the field lookups instead take a
// key and a body cut from the text at the split byte.
VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t split = input.Byte();
    const std::string_view text = input.Rest();
    const auto [key, body] = Fuzz::CutAt(text, split);

    for (bool ipv6 : {false, true}) {
        const auto entries = Win32::details::ParseProcNetTcp(text, ipv6);
        std::map<std::uint64_t, std::uint32_t> owners;
        // The inode itself, cut to 32 bits, serves as the owner; a repeated inode keeps its first
        // entry.
        for (const auto& entry : entries) owners.emplace(entry.m_inode, static_cast<std::uint32_t>(entry.m_inode));
        const auto rows = Win32::details::JoinOwners(entries, owners);
        // The join must give one row for each entry, even when several share an inode.
        if (rows.size() != entries.size()) __builtin_trap();
        for (const auto& row : rows) {
            (void)Win32::FindTcpConnectionOwner(rows, row.m_localAddr, row.m_localPort, row.m_remoteAddr,
                                                row.m_remotePort);
        }
    }
    (void)Win32::ParseProcStat(text);
    (void)Win32::details::StatusField(body, key);
    (void)Win32::details::EnvironValue(body, key);
    (void)Win32::details::ParseUint32(text);
    (void)Win32::details::SocketInodeFromLink(text);
    for (unsigned state = 0; state < 4; ++state) (void)Win32::details::TcpStateFromKernel(split + state);
    return 0;
}
