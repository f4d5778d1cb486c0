#include "ObLogV2/ObLogPathV2.h"

#include <fmt/format.h>

#include "ESS/Assert.h"

namespace ObLogV2 {

namespace {

// Two lower-case digits per byte, separated by blanks.
std::string HexBytes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 0) out += ' ';
        out += fmt::format("{:02x}", static_cast<unsigned char>(text[i]));
    }
    return out;
}

}  // namespace

Path::Path(std::shared_ptr<Path> parent, const std::string& name) : m_parentPath(std::move(parent)), m_name(name) {
    VerifyName(m_name);
    m_fullName = m_parentPath ? m_parentPath->FullName() + "." + m_name : m_name;
}

bool Path::IsValidName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7F || c == '.') return false;
    }
    return true;
}

void Path::VerifyName(const std::string& name) {
    if (IsValidName(name)) return;
    ESS_HALT(fmt::format("Bad log name '{}' ({})", name, HexBytes(name)));
}

}  // namespace ObLogV2
