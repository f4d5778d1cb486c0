/*
 * Loads a channel library from a path and turns its exported symbols into the function table the
 * shim calls. The constructor does all the checking, in order: the path, the file, the load, then
 * the required symbols, and throws at the first check that fails. An object that exists therefore
 * has a loaded library with its four channel functions, and Functions can cast the addresses
 * without testing them.
 */
#include "VdpShim/ChannelLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "ESS/Raise.h"
#include "Platform/LinuxImpl/DllLoader.h"
#include "Utils/CurrentModule.h"
#include "Utils/StringUtils.h"

namespace VdpShim {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::wstring& reason) {
    ESS_THROW(ChannelLibraryError, L"ChannelLibrary '" + Utils::Utf8ToWide(path) + L"': " + reason);
}

}  // namespace

const std::vector<std::string>& ChannelLibrarySymbols() {
    // The order matters: the constructor requires entries 0 to 3, so a new optional name belongs
    // after the first four.
    static const std::vector<std::string> names = {
        "WTSVirtualChannelOpenEx", "WTSVirtualChannelRead",  "WTSVirtualChannelWrite", "WTSVirtualChannelClose",
        "WTSVirtualChannelOpen",   "WTSVirtualChannelQuery", "WTSFreeMemory",          "WTSQuerySessionInformationW",
    };
    return names;
}

ChannelLibrary::ChannelLibrary(const std::string& path) {
    if (!std::filesystem::path(path).is_absolute()) Refuse(path, L"not an absolute path");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) Refuse(path, ObSharedUtils::LastErrorInfo::Current().ToString());
    if (!S_ISREG(info.st_mode)) Refuse(path, L"not a regular file");
    // Anyone who can change the file could run code in the bridge.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (info.st_uid != 0 && info.st_uid != ::geteuid())) {
        Refuse(path, L"others than its owner can write it, or it belongs to another account");
    }
    // Loading already runs the library's initialisers, so the file checks have to come before
    // this.
    m_dll = std::make_unique<Win32::WinSysDll>(ChannelLibrarySymbols(), Utils::Utf8ToWide(path), 0);
    if (!m_dll->IsLoaded()) {
        // dlerror hands out its text once and may return null, so it is read a single time and
        // tested.
        const char* reason = ::dlerror();
        Refuse(path, L"cannot be loaded: " + Utils::Utf8ToWide(reason != nullptr ? reason : "unknown reason"));
    }
    for (std::size_t i = 0; i < c_requiredChannelSymbols; ++i) {
        const std::string& name = ChannelLibrarySymbols()[i];
        if (m_dll->Address(name) == nullptr) Refuse(path, L"has no symbol " + Utils::Utf8ToWide(name));
    }
}

ChannelLibrary::~ChannelLibrary() = default;

void* ChannelLibrary::Address(const std::string& symbol) const { return m_dll->Address(symbol); }

ChannelFunctions ChannelLibrary::Functions() const {
    ChannelFunctions functions;
    functions.m_openEx = reinterpret_cast<OpenExFn>(Address("WTSVirtualChannelOpenEx"));
    functions.m_read = reinterpret_cast<ReadFn>(Address("WTSVirtualChannelRead"));
    functions.m_write = reinterpret_cast<WriteFn>(Address("WTSVirtualChannelWrite"));
    functions.m_close = reinterpret_cast<CloseFn>(Address("WTSVirtualChannelClose"));
    // This one and m_freeMemory are not among the required symbols, so either can be null in the
    // result.
    functions.m_querySessionInformationW =
        reinterpret_cast<QuerySessionInformationWFn>(Address("WTSQuerySessionInformationW"));
    functions.m_freeMemory = reinterpret_cast<FreeMemoryFn>(Address("WTSFreeMemory"));
    functions.m_addDynamicHeader = true;
    return functions;
}

}  // namespace VdpShim
