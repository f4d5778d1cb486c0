#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Registry.h"

namespace Win32 {

// Holds one open registry key of the program's registry (Platform::GetRegistryBackend).
// The registry is read-only; the key keeps the backend it was opened in.
class RegKey {
public:
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Closes the held key, then opens the sub-key; true when it exists. Access and view
    // (32/64-bit) make no difference here: nothing can be written and there are no views.
    [[nodiscard]] bool Open(Platform::RegRoot root, const std::wstring& subKey, bool readOnly, std::int32_t view);
    void Close();
    bool Valid() const { return m_backend != nullptr; }

    // The value as text: strings as stored (up to the first zero character), expandable
    // strings with "%NAME%" expanded from the environment, numbers in decimal; empty when
    // the value is absent or longer than 1,023 UTF-16 units. Asserts that a key is held.
    std::wstring String(const std::wstring& valueName) const;

private:
    std::shared_ptr<const Platform::IRegistryBackend> m_backend;
    Platform::RegRoot m_root = Platform::RegRoot::LocalMachine;
    std::wstring m_path;
};

// The text String gives for a value read from the registry (environment from getenv).
std::wstring RegValueText(const Platform::RegValue& value);

}  // namespace Win32
