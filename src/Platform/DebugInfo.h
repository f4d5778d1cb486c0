#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Platform/ElfFile.h"

namespace Platform {

// What an ELF file says about its own debug information.
struct ElfDebugFacts {
    bool m_isElf = false;         // a readable 64-bit ELF file
    bool m_hasDebugInfo = false;  // a .debug_info section (or its compressed .zdebug_info form)
    bool m_hasSymtab = false;     // a full symbol table (.symtab), not only the exported one
    std::string m_debugLink;      // the separate debug file named by .gnu_debuglink
    std::string m_buildId;        // the GNU build-id note, lower-case hex
};

// Reads only the headers and the few small sections it needs, every offset bounds-checked:
// a truncated or malformed file gives m_isElf = false or fewer facts, never a fault.
ElfDebugFacts ReadElfDebugFacts(const ReadAt& read, std::uint64_t fileSize);
ElfDebugFacts ReadElfDebugFactsFromFile(const std::string& path);

// Where a separate debug file of the executable may be, in search order: the executable's
// name with ".debug" appended, then the .gnu_debuglink name beside it, in its ".debug"
// folder and under /usr/lib/debug, then the build-id path under /usr/lib/debug.
std::vector<std::string> SeparateDebugFileCandidates(const std::string& exePath, const ElfDebugFacts& facts);

// The executable carries debug information, or a separate debug file of it exists.
bool HasDebugInformation(const std::string& exePath, const ElfDebugFacts& facts,
                         const std::function<bool(const std::string&)>& fileExists);

// The same for the running executable; decided once per process.
bool IsPdbPresent();

}  // namespace Platform
