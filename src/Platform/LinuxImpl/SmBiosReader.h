#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/SmBios.h"

namespace Win32 {

// Where the kernel shows the firmware's SMBIOS data: the raw structure table (readable by
// root only) and the attribute files it decoded from it (the serial number root only).
struct SmBiosSources {
    std::filesystem::path m_table = "/sys/firmware/dmi/tables/DMI";
    std::filesystem::path m_idFolder = "/sys/class/dmi/id";
};

// The machine's system information; throws ESS::Exception with the reason. The raw table
// is parsed when it can be read; when it cannot (not root, no firmware tables), the
// attribute files stand in, an unreadable one giving an empty text. With neither, the
// text is "get size failed, error #<errno>: " and which sources failed.
SystemInfo GetSystemInfoImpl(const SmBiosSources& sources = {});

// The same, or nothing when it cannot be read; the reason is dropped, and where neither
// source can be read no exception is made for it.
std::optional<SystemInfo> GetSystemInfo(const SmBiosSources& sources = {});

// What "SmBiosInfo" prints: "SMBIOS info: " and the record, or the reason in one line.
struct SmBiosReport {
    std::string m_line;
    bool m_found = false;
};
SmBiosReport MakeSmBiosReport(const SmBiosSources& sources = {});

// The run mode "SmBiosInfo" (registered by the application layer): prints the report;
// 0 when the record was read, 1 when only its reason could be printed.
int SmBiosInfoEntry(const std::deque<std::string>& args);

}  // namespace Win32
