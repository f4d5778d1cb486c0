/*
 * Looks up values of one open registry key and turns them into text. Open keeps the backend and
 * path that String later reads from, and RegValueText does the conversion without needing a key.
 */
#include "Platform/LinuxImpl/RegKey.h"

#include <cstdlib>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"

namespace Win32 {

namespace {

// The reading buffer holds 1,024 UTF-16 units with the terminating zero, and an
// expansion is taken when it needs 1 to 1,022 units, its terminating zero included.
constexpr std::size_t c_maxStoredUnits = 1023;
constexpr std::size_t c_maxExpandedUnits = 1022;

std::wstring UpToZero(const std::wstring& text) { return text.substr(0, text.find(L'\0')); }

std::optional<std::wstring> EnvironmentValue(const std::wstring& name) {
    const char* value = std::getenv(Utils::WideToAnsi(name).c_str());
    if (value == nullptr) return std::nullopt;
    return Utils::AnsiToWide(value);
}

}  // namespace

bool RegKey::Open(Platform::RegRoot root, const std::wstring& subKey, bool /*readOnly*/, std::int32_t /*view*/) {
    // Closing first means that a failed Open leaves no key held, not the previous one.
    Close();
    auto backend = Platform::GetRegistryBackend();
    if (!backend->HasKey(root, subKey)) return false;
    m_backend = std::move(backend);
    m_root = root;
    m_path = subKey;
    return true;
}

void RegKey::Close() {
    m_backend.reset();
    m_path.clear();
}

std::wstring RegKey::String(const std::wstring& valueName) const {
    ESS_ASSERT(Valid() && "Invalid key");
    const auto value = m_backend->Value(m_root, m_path, valueName);
    if (!value) return {};
    return RegValueText(*value);
}

std::wstring RegValueText(const Platform::RegValue& value) {
    using Platform::RegType;
    switch (value.m_type) {
    case RegType::Dword:
        // The cast keeps the low 32 bits, so a Dword prints as an unsigned number.
        return std::to_wstring(static_cast<std::uint32_t>(value.m_number));
    case RegType::Qword:
        return std::to_wstring(value.m_number);
    default:
        break;
    }
    // The length is checked before the cut at the first zero, so an overlong text gives nothing
    // even if a zero comes early.
    if (Utils::Utf16Length(value.m_text) > c_maxStoredUnits) return {};
    const std::wstring stored = UpToZero(value.m_text);
    if (value.m_type != RegType::ExpandString) return stored;
    const std::wstring expanded = Platform::ExpandEnvironmentReferences(stored, &EnvironmentValue);
    // An expansion of 1,021 units counts as 1,022 and is taken; one unit more, and the text is
    // returned with its references unexpanded.
    const std::size_t units = Utils::Utf16Length(expanded) + 1;
    return units <= c_maxExpandedUnits ? expanded : stored;
}

}  // namespace Win32
