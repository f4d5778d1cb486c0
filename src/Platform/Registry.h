#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Utils/IBasicInterface.h"

namespace Platform {

// The predefined root keys, with the handle values Windows gives them.
enum class RegRoot : std::uint32_t {
    ClassesRoot = 0x80000000,
    CurrentUser = 0x80000001,
    LocalMachine = 0x80000002,
    Users = 0x80000003,
    PerformanceData = 0x80000004,
    CurrentConfig = 0x80000005,
    DynData = 0x80000006,
    CurrentUserLocalSettings = 0x80000007,
    PerformanceText = 0x80000050,
    PerformanceNlsText = 0x80000060,
};

// Value types, numbered as in the Windows registry.
enum class RegType : std::uint32_t { String = 1, ExpandString = 2, Binary = 3, Dword = 4, MultiString = 7, Qword = 11 };

struct RegValue {
    RegType m_type = RegType::String;
    std::wstring m_text;        // the string types
    std::uint64_t m_number = 0;  // Dword, Qword

    static RegValue String(std::wstring text) { return {RegType::String, std::move(text), 0}; }
    static RegValue ExpandString(std::wstring text) { return {RegType::ExpandString, std::move(text), 0}; }
    static RegValue Dword(std::uint32_t value) { return {RegType::Dword, {}, value}; }
    static RegValue Qword(std::uint64_t value) { return {RegType::Qword, {}, value}; }
};

// The registry the program reads: read-only keys and values. Key paths are separated by
// backslashes; paths and value names compare without regard to letter case, and leading
// or trailing backslashes do not matter. Absent keys and values are simply absent.
class IRegistryBackend : public Utils::IBasicInterface {
public:
    virtual bool HasKey(RegRoot root, const std::wstring& path) const = 0;
    virtual std::optional<RegValue> Value(RegRoot root, const std::wstring& path, const std::wstring& name) const = 0;
};

// An in-memory registry: the Linux sources fill one, and so do tests.
class RegistryMap : public IRegistryBackend {
public:
    // Adds the key (and so its parents) without values.
    void AddKey(RegRoot root, const std::wstring& path);
    void SetValue(RegRoot root, const std::wstring& path, const std::wstring& name, RegValue value);

    bool HasKey(RegRoot root, const std::wstring& path) const override;
    std::optional<RegValue> Value(RegRoot root, const std::wstring& path, const std::wstring& name) const override;

private:
    using KeyId = std::pair<RegRoot, std::wstring>;
    std::map<KeyId, std::map<std::wstring, RegValue>> m_keys;
};

// The backend every registry read goes to: the Linux sources unless one was set.
std::shared_ptr<const IRegistryBackend> GetRegistryBackend();
// Replaces the backend (null: back to the Linux sources); returns the previous one.
std::shared_ptr<const IRegistryBackend> SetRegistryBackend(std::shared_ptr<const IRegistryBackend> backend);

// Sets a backend for its own lifetime, then restores the previous one.
class ScopedRegistryBackend {
public:
    explicit ScopedRegistryBackend(std::shared_ptr<const IRegistryBackend> backend)
        : m_previous(SetRegistryBackend(std::move(backend))) {}
    ~ScopedRegistryBackend() { SetRegistryBackend(m_previous); }
    ScopedRegistryBackend(const ScopedRegistryBackend&) = delete;
    ScopedRegistryBackend& operator=(const ScopedRegistryBackend&) = delete;

private:
    std::shared_ptr<const IRegistryBackend> m_previous;
};

// The Linux sources of the keys that matter, read once: the machine's firmware
// description (DMI, from the given folder) as Windows keeps it under
// "SYSTEM\CurrentControlSet\Control\SystemInformation" and "HARDWARE\DESCRIPTION\System\BIOS".
// A key exists when at least one of its values could be read.
std::shared_ptr<const IRegistryBackend> MakeLinuxRegistry(const std::filesystem::path& dmiFolder = "/sys/class/dmi/id");

// Replaces every "%NAME%" whose variable the lookup knows by its value; other text,
// unknown names and a lone "%" stay as they are.
std::wstring ExpandEnvironmentReferences(const std::wstring& text,
                                         const std::function<std::optional<std::wstring>(const std::wstring&)>& lookup);

}  // namespace Platform
