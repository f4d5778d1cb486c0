/*
 * Loads shared libraries with dlopen and keeps tables of function addresses looked up by name. A
 * WinSysDll resolves its whole list once, while it is constructed; later look-ups read only the
 * table. FillWinModules puts the three fixed loaders into a registry that WinModules exposes, and
 * which is empty until then.
 */
#include "Platform/LinuxImpl/DllLoader.h"

#include <dlfcn.h>

#include <memory>

#include "Platform/ErrorMode.h"
#include "Utils/FuncRAII.h"
#include "Utils/StringUtils.h"

namespace Win32 {

DllLoader::~DllLoader() { Unload(); }

// Clearing the handle makes a second call harmless, as when the destructor follows an explicit
// Unload.
void DllLoader::Unload() {
    if (m_module != nullptr) ::dlclose(m_module);
    m_module = nullptr;
    m_name.clear();
}

// The former library goes first, so a failed Load leaves nothing loaded.
bool DllLoader::Load(const std::wstring& name, std::uint32_t flags) {
    if (IsLoaded()) Unload();
    const std::uint32_t previous = Platform::SetErrorMode(Platform::c_semFailCriticalErrors | Platform::c_semNoGpFaultErrorBox |
                                                          Platform::c_semNoOpenFileErrorBox);
    // Puts the previous error mode back on every return below, the early ones included.
    Utils::FuncRAII restore([previous] { Platform::SetErrorMode(previous); });

    // Only absolute paths are taken, so dlopen never searches its library folders; a bare name
    // such as PROPSYS.DLL is refused here.
    if (name.empty() || name.front() != L'/') return false;
    int mode = flags == 0 ? RTLD_NOW | RTLD_LOCAL : static_cast<int>(flags);
    // dlopen needs one of the two binding modes: RTLD_GLOBAL alone becomes RTLD_GLOBAL | RTLD_NOW.
    if ((mode & (RTLD_LAZY | RTLD_NOW)) == 0) mode |= RTLD_NOW;
    void* module = ::dlopen(Utils::WideToUtf8(name).c_str(), mode);
    if (module == nullptr) return false;
    m_module = module;
    m_name = name;
    return true;
}

WinSysDll::WinSysDll(const std::vector<std::string>& functions, const std::wstring& dllName, std::uint32_t flags) {
    static_cast<void>(Load(dllName, flags));  // a library that is not there leaves every address empty
    for (const std::string& function : functions) {
        void* address = IsLoaded() ? ::dlsym(Module(), function.c_str()) : nullptr;
        // Functions that were not found are entered too, with a null address.
        m_functions.emplace(function, address);
    }
}

WinSysDll::~WinSysDll() { m_functions.clear(); }

// Null means either a name that was not in the list or a function that was not found.
void* WinSysDll::Address(const std::string& function) const {
    const auto it = m_functions.find(function);
    return it == m_functions.end() ? nullptr : it->second;
}

PropSysDll::PropSysDll() : WinSysDll({"PropVariantToString", "InitPropVariantFromCLSID"}, L"PROPSYS.DLL", 0) {}

Shell32Dll::Shell32Dll()
    : WinSysDll({"SetCurrentProcessExplicitAppUserModelID", "GetCurrentProcessExplicitAppUserModelID"}, L"SHELL32.DLL", 0) {}

ComBaseDll::ComBaseDll()
    : WinSysDll({"RoGetActivationFactory", "RoRevokeActivationFactories", "RoRegisterActivationFactories", "RoInitialize",
                 "RoUninitialize", "RoActivateInstance", "WindowsCreateString", "WindowsGetStringRawBuffer",
                 "WindowsDeleteString", "WindowsStringHasEmbeddedNull", "WindowsIsStringEmpty"},
                L"COMBASE.DLL", 0) {}

namespace {

// Never destroyed: the loaders stay loaded until the process ends.
std::map<std::wstring, WinSysDll*>& Registry() {
    static auto* registry = new std::map<std::wstring, WinSysDll*>();
    return *registry;
}

}  // namespace

const std::map<std::wstring, WinSysDll*>& WinModules() { return Registry(); }

void FillWinModules() {
    auto& registry = Registry();
    // A repeated call keeps the existing loaders, so pointers already taken from the registry stay
    // valid.
    if (!registry.empty()) return;
    registry.emplace(L"PROPSYS.DLL", new PropSysDll());
    registry.emplace(L"SHELL32.DLL", new Shell32Dll());
    registry.emplace(L"COMBASE.DLL", new ComBaseDll());
}

}  // namespace Win32
