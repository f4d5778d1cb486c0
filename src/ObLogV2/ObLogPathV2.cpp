/*
 * Builds a node's dotted name once, at construction, from the parent's finished full name, so
 * later reads are plain lookups.
 */
#include "ObLogV2/ObLogPathV2.h"

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "Utils/HexDump.h"

namespace ObLogV2 {

Path::Path(std::shared_ptr<Path> parent, const std::string& name) : m_parentPath(std::move(parent)), m_name(name) {
    VerifyName(m_name);
    m_fullName = m_parentPath ? m_parentPath->FullName() + "." + m_name : m_name;
}

bool Path::IsValidName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // The dot joins parent and child in the full name, so a name holding one would read as two
        // nodes.
        if (byte < 0x20 || byte > 0x7F || c == '.') return false;
    }
    return true;
}

void Path::VerifyName(const std::string& name) {
    if (IsValidName(name)) return;
    ESS_HALT(fmt::format("Bad log name '{}' ({})", name, Utils::DumpToHexString(name.data(), name.size())));
}

}  // namespace ObLogV2
