// The connection listing's lines: the local port of each, and the lines kept for one port.
#include <string>

#include "AppVdi/WinService/NetStat.h"
#include "FuzzSupport.h"

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const int high = input.Byte();
    const int port = high << 8 | input.Byte();
    const std::string listing(input.Rest());

    for (const std::string_view line : Fuzz::Split(listing, '\n')) {
        if (AppVdi::WinService::NetStatLinePort(std::string(line)) < -1) __builtin_trap();
    }
    // Every kept line is a line of the listing with that port.
    const std::string kept = AppVdi::WinService::NetStatLinesForPort(listing, port);
    if (kept.empty()) return 0;
    for (const std::string_view line : Fuzz::Split(kept, '\n')) {
        if (AppVdi::WinService::NetStatLinePort(std::string(line)) != port) __builtin_trap();
        if (listing.find(line) == std::string::npos) __builtin_trap();
    }
    return 0;
}
