#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Win32 {

// Loads one shared library with dlopen and unloads it again. Only absolute paths are
// loaded: a bare name would be searched for along the library path.
class DllLoader {
public:
    DllLoader() = default;
    virtual ~DllLoader();
    DllLoader(const DllLoader&) = delete;
    DllLoader& operator=(const DllLoader&) = delete;

    virtual bool IsLoaded() const { return m_module != nullptr; }

    // Unloads what is loaded, then loads the library under the quiet error mode.
    // flags: dlopen flags; 0 means RTLD_NOW | RTLD_LOCAL. False when nothing was loaded.
    [[nodiscard]] bool Load(const std::wstring& name, std::uint32_t flags);

    void* Module() const { return m_module; }
    const std::wstring& Name() const { return m_name; }

private:
    void Unload();

    std::wstring m_name;
    void* m_module = nullptr;
};

// A loader with a table of function addresses looked up by name; a missing library or
// function gives a null address.
class WinSysDll : public DllLoader {
public:
    WinSysDll(const std::vector<std::string>& functions, const std::wstring& dllName, std::uint32_t flags);
    ~WinSysDll() override;

    const std::map<std::string, void*>& Functions() const { return m_functions; }
    // Null for a name that is not in the table.
    void* Address(const std::string& function) const;

private:
    std::map<std::string, void*> m_functions;
};

// The three system libraries of the Windows build, kept by name: on Linux they are never
// found, so their tables hold null addresses.
class PropSysDll : public WinSysDll {
public:
    PropSysDll();
};

class Shell32Dll : public WinSysDll {
public:
    Shell32Dll();
};

class ComBaseDll : public WinSysDll {
public:
    ComBaseDll();
};

// The process-wide registry of libraries loaded at start-up, by name. Its loaders stay
// loaded until the process ends.
const std::map<std::wstring, WinSysDll*>& WinModules();

// The start-up item: loads the three system libraries into WinModules (once).
void FillWinModules();

}  // namespace Win32
