// The firmware's SMBIOS block: the system information parser reads only inside it and
// either gives the record or refuses with its text.
#include <memory>
#include <string>

#include "ESS/Exceptions.h"
#include "FuzzSupport.h"
#include "Platform/SmBios.h"

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t steer = input.Byte();
    const std::string_view rest = input.Rest();
    // Odd: a bare table as Linux shows it, with a header that matches its size; even: the
    // whole block as given, header and all.
    const std::string block =
        (steer & 1) != 0 ? Win32::SmBios::MakeHeader(static_cast<std::uint32_t>(rest.size())) + std::string(rest)
                         : std::string(rest);
    // An exact-size copy: a read past the block is a heap overflow the sanitizer reports.
    const std::unique_ptr<char[]> exact(new char[block.size() + 1]);
    block.copy(exact.get(), block.size());
    try {
        const Win32::SystemInfo info = Win32::SmBios::ParseSystemInfo(std::string_view(exact.get(), block.size()));
        const std::string line = Win32::FormatSystemInfo(info);
        if (line.size() < info.m_manufacturer.size() + info.m_serial.size()) __builtin_trap();
    } catch (const ESS::Exception&) {
        // a refused block
    }
    return 0;
}
