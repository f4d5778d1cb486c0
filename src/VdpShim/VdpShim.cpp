/*
 * Dispatches channel and session calls over two function tables held by one lazily built control:
 * the bridge's exports, tried first, and a fallback table from the configured library or the
 * sockets. The choice is made per function by a null check at the call, and the tables stay
 * unchanged after construction, so they need no lock. Two pieces of state live outside the
 * control: a per-thread note of how the last open failed, and a mutex-guarded set of channels
 * whose reads get a header. An open updates them, a read consults the set and a close removes the
 * channel from it.
 */
#include "VdpShim/VdpShim.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "ESS/Assert.h"
#include "Platform/LinuxImpl/DllLoader.h"
#include "Platform/Registry.h"
#include "Utils/StringUtils.h"
#include "VdpShim/ChannelLibrary.h"
#include "VdpShim/SessionWatch.h"
#include "VdpShim/SocketChannel.h"

namespace VdpShim {

// Kept outside the control so that IsConstructed and the assertion in UseChannelLibrary can look
// at it without building the control.
ControlState g_rdpvcbridgeControl;

namespace {

constexpr const char* c_bridgeFileName = "vdp_rdpvcbridge.so";
constexpr const wchar_t* c_bridgeKey = L"Software\\VMware, Inc.\\VMware VDM\\RemoteExperienceAgent";

// Chosen before the control is built; kept for the whole process (its functions are in use).
std::unique_ptr<ChannelLibrary>& ConfiguredLibrary() {
    static auto* const library = new std::unique_ptr<ChannelLibrary>;
    return *library;
}

// Fills both tables in its constructor and is reached through const access afterwards. Failing to
// find the bridge is not an error: the pointers in m_bridge stay null and the callers fall back.
class BridgeControl {
public:
    BridgeControl() {
        // Set before the library is looked at, so that a later UseChannelLibrary asserts instead
        // of resetting a library whose functions are in the table. It can therefore be true while
        // the constructor is still running.
        g_rdpvcbridgeControl.m_contructed = true;
        // Filled even when the bridge loads, because a bridge that lacks one of these exports
        // leaves that operation to this table.
        m_channel = ConfiguredLibrary() ? ConfiguredLibrary()->Functions() : SocketChannelFunctions();
        // RTLD_NOLOAD gives a handle when the library is already mapped and loads nothing
        // otherwise; the install path is tried after that.
        void* module = ::dlopen(c_bridgeFileName, RTLD_NOW | RTLD_NOLOAD);
        if (module == nullptr) module = LoadFromInstallPath();
        if (module == nullptr) return;
        m_loaded = true;
        // A missing export is stored as null, not skipped, so that index i here matches index i of
        // BridgeExportNames. VDP_VirtualChannelOpenEx, for example, is at index 11 in both.
        for (const std::string& name : BridgeExportNames()) m_exports.push_back(::dlsym(module, name.c_str()));
        // The exports the shim calls, looked up once.
        m_bridge.m_channel.m_openEx = Get<OpenExFn>("VDP_VirtualChannelOpenEx");
        m_bridge.m_channel.m_read = Get<ReadFn>("VDP_VirtualChannelRead");
        m_bridge.m_channel.m_write = Get<WriteFn>("VDP_VirtualChannelWrite");
        m_bridge.m_channel.m_close = Get<CloseFn>("VDP_VirtualChannelClose");
        m_bridge.m_channel.m_querySessionInformationW =
            Get<QuerySessionInformationWFn>("VDP_QuerySessionInformationW");
        m_bridge.m_channel.m_freeMemory = Get<FreeMemoryFn>("VDP_FreeMemory");
        m_bridge.m_register = Get<RegisterSessionNotificationFn>("VDP_RegisterSessionNotification");
        m_bridge.m_unRegister = Get<UnRegisterSessionNotificationFn>("VDP_UnRegisterSessionNotification");
        m_bridge.m_isViewSession = Get<IsViewSessionFn>("VDP_IsViewSession");
        m_bridge.m_isNestedSession = Get<IsNestedSessionFn>("VDP_IsNestedSession");
        m_bridge.m_getSdkVersion = Get<GetSdkVersionFn>("VDP_GetSDKVersion");
    }

    // Null where the bridge is absent or lacks the export.
    struct Bridge {
        ChannelFunctions m_channel;
        RegisterSessionNotificationFn m_register = nullptr;
        UnRegisterSessionNotificationFn m_unRegister = nullptr;
        IsViewSessionFn m_isViewSession = nullptr;
        IsNestedSessionFn m_isNestedSession = nullptr;
        GetSdkVersionFn m_getSdkVersion = nullptr;
    };
    const Bridge& Fns() const { return m_bridge; }

    // True means that the library was found, not that it has a given export, so callers still test
    // the pointer they need.
    bool Loaded() const { return m_loaded; }
    const ChannelFunctions& Channel() const { return m_channel; }
    // The loop is bounded by m_exports, which is empty without a bridge, so the result is then
    // null. A name outside the table gives null too, even if the library has such a symbol.
    void* Export(const std::string& name) const {
        const std::vector<std::string>& names = BridgeExportNames();
        for (std::size_t i = 0; i < m_exports.size(); ++i) {
            if (names[i] == name) return m_exports[i];
        }
        return nullptr;
    }
    template <class Fn>
    Fn Get(const char* name) const {
        // The cast is unchecked: Fn must match the signature of the export. A misspelled name
        // compiles and yields null, which quietly sends the calls to the fallback.
        return reinterpret_cast<Fn>(Export(name));
    }

private:
    // The loader stays with the control, which is never destroyed: the library's functions
    // may be called until the process ends.
    void* LoadFromInstallPath() {
        const std::optional<Platform::RegValue> value =
            Platform::GetRegistryBackend()->Value(Platform::RegRoot::LocalMachine, c_bridgeKey, L"InstallPath");
        if (!value || value->m_type != Platform::RegType::String) return nullptr;
        auto loader = std::make_unique<Win32::DllLoader>();
        if (!loader->Load(Utils::Utf8ToWide(BridgeLibraryPath(value->m_text)), 0)) return nullptr;
        // Moved into the member after a successful load; on the failure path above, the local
        // loader is destroyed on return.
        m_loader = std::move(loader);
        return m_loader->Module();
    }

    std::unique_ptr<Win32::DllLoader> m_loader;
    bool m_loaded = false;
    // The fallback table. Its m_addDynamicHeader also decides whether VirtualChannelOpenEx marks a
    // dynamic channel for headers.
    ChannelFunctions m_channel;
    std::vector<void*> m_exports;
    Bridge m_bridge;
};

// Whether the last open of a thread failed without setting errno, and whether a WTS-style
// library failed it.
enum class SilentOpen { None, Library, Other };
// Per thread, as errno is, so that an open on one thread does not change the reason reported on
// another. A later open on the same thread overwrites it.
thread_local SilentOpen t_lastOpen = SilentOpen::None;

std::mutex g_headerMutex;
// The caller must hold g_headerMutex while using the set. It is not destroyed at exit, so late
// reads and closes still find it.
std::set<ChannelHandle>& HeaderChannels() {
    static auto* const channels = new std::set<ChannelHandle>;
    return *channels;
}

// The lock covers the lookup and not the read that follows, so a waiting read does not hold up
// opens and closes of other channels.
bool NeedsHeader(ChannelHandle channel) {
    const std::lock_guard<std::mutex> lock(g_headerMutex);
    return HeaderChannels().count(channel) != 0;
}

// The length of the data and the first-and-last flags, little-endian, before the data. Such
// a library's channel (xrdp's) is a byte stream: one read may hold several of our messages
// or a part of one, and writes merge. The header marks each read whole all the same; the
// session layer above reassembles its packets from the bytes, wherever the reads cut them.
int ReadWithHeader(const ChannelFunctions& functions, ChannelHandle channel, std::uint32_t timeoutMs, char* buffer,
                   std::uint32_t size, std::uint32_t* bytesRead) {
    *bytesRead = 0;
    // At least one data byte must fit behind the header; for a smaller buffer the unsigned
    // subtraction below would wrap to a huge size.
    if (size <= c_dynamicHeaderSize) {
        errno = EINVAL;
        return 0;
    }
    std::uint32_t count = 0;
    // The data is read straight into its final place behind the space for the header, so it need
    // not be moved afterwards.
    const int result =
        functions.m_read(channel, timeoutMs, buffer + c_dynamicHeaderSize, size - c_dynamicHeaderSize, &count);
    if (result == 0) return 0;
    // An empty read gets no header: *bytesRead stays 0, so the caller can tell it from data. The
    // idle moment is used to poll the session watch.
    if (count == 0) {
        SessionWatch::Poll();
        return result;
    }
    // 3 is the first flag (1) plus the last flag (2). For 5 data bytes the header is 05 00 00 00
    // 03 00 00 00 on a little-endian machine, and the reported size is 5 plus the header size.
    const std::uint32_t header[2] = {count, 3};
    std::memcpy(buffer, header, sizeof header);
    *bytesRead = count + c_dynamicHeaderSize;
    return result;
}

// Threads that arrive during the first call wait until the constructor is done, so they don't see
// half-filled tables. Code run by that constructor must not call back into here: re-entering the
// initialization of a local static is undefined.
const BridgeControl& Control() {
    static const BridgeControl* const control = new BridgeControl;
    return *control;
}

}  // namespace

// The position of a name is also its index in the control's export table. Get finds nothing that
// is not listed here, so an export the shim starts to use must be added to this list as well.
const std::vector<std::string>& BridgeExportNames() {
    static const std::vector<std::string> names = {
        "VDP_IsViewSession",
        "VDP_IsPCoIPSession",
        "VDP_IsBlastSession",
        "VDP_IsRDPSession",
        "VDP_IsDesktopSession",
        "VDP_IsApplicationSession",
        "VDP_AreVirtualChannelsAvailable",
        "VDP_IsNestedSession",
        "VDP_IsNestedClient",
        "VDP_GetSDKVersion",
        "VDP_VirtualChannelOpen",
        "VDP_VirtualChannelOpenEx",
        "VDP_VirtualChannelClose",
        "VDP_VirtualChannelRead",
        "VDP_VirtualChannelWrite",
        "VDP_VirtualChannelPurgeInput",
        "VDP_VirtualChannelPurgeOutput",
        "VDP_VirtualChannelQuery",
        "VDP_QuerySessionInformationA",
        "VDP_QuerySessionInformationW",
        "VDP_FreeMemory",
        "VDP_RegisterSessionNotification",
        "VDP_UnRegisterSessionNotification",
        "VDP_GetSystemMetrics",
        "VDP_LogvMessage",
    };
    return names;
}

// "/opt/agent" gives "/opt/agent/x64/vdp_rdpvcbridge.so"; "agent" gives an empty string.
std::string BridgeLibraryPath(const std::wstring& installPath) {
    const std::filesystem::path folder(Utils::WideToUtf8(installPath));
    // A relative folder would be looked up from wherever the process happens to run.
    if (!folder.is_absolute()) return {};
    return (folder / "x64" / c_bridgeFileName).string();
}

void UseChannelLibrary(const std::string& path) {
    ESS_ASSERT(!g_rdpvcbridgeControl.m_contructed);
    // The old library is dropped before the new one is made, so if its constructor throws, nothing
    // is configured and the fallback is our sockets.
    ConfiguredLibrary().reset();
    if (!path.empty()) ConfiguredLibrary() = std::make_unique<ChannelLibrary>(path);
}

bool IsConstructed() { return g_rdpvcbridgeControl.m_contructed; }
bool IsBridgeLoaded() { return Control().Loaded(); }
bool ChannelFromLibrary() {
    const BridgeControl& control = Control();
    return control.Fns().m_channel.m_openEx != nullptr || ConfiguredLibrary() != nullptr;
}
// Differs from ChannelFromLibrary in how it takes the configured library. With the bridge's open
// both are true; with a configured library alone this is false and the other true; with neither,
// this is true and the other false.
bool ChannelKeepsBoundaries() {
    const BridgeControl& control = Control();
    return control.Fns().m_channel.m_openEx != nullptr || ConfiguredLibrary() == nullptr;
}
void* BridgeExport(const std::string& name) { return Control().Export(name); }

ChannelHandle VirtualChannelOpenEx(std::uint32_t sessionId, const char* name, std::uint32_t flags) {
    const BridgeControl& control = Control();
    // An open may fail without setting errno (xrdp's without DISPLAY): whatever errno held
    // before would pass for its reason.
    errno = 0;
    // A channel opened by the bridge is not entered in the header set.
    if (auto fn = control.Fns().m_channel.m_openEx) {
        ChannelHandle channel = fn(sessionId, name, flags);
        t_lastOpen = channel == nullptr && errno == 0 ? SilentOpen::Other : SilentOpen::None;
        return channel;
    }
    ChannelHandle channel = control.Channel().m_openEx(sessionId, name, flags);
    if (channel != nullptr || errno != 0) {
        t_lastOpen = SilentOpen::None;
    } else {
        // Kept apart from Other because the DISPLAY explanation in LastOpenError applies to a
        // configured library alone.
        t_lastOpen = ConfiguredLibrary() ? SilentOpen::Library : SilentOpen::Other;
    }
    if (channel != nullptr && control.Channel().m_addDynamicHeader && (flags & c_channelOptionDynamic) != 0) {
        // Remembered so that its reads get the channel header the platform would have given.
        const std::lock_guard<std::mutex> lock(g_headerMutex);
        HeaderChannels().insert(channel);
    }
    return channel;
}

ObSharedUtils::LastErrorInfo LastOpenError() {
    // Copied before anything else runs, since later calls may change errno.
    const int code = errno;
    if (t_lastOpen == SilentOpen::None) return ObSharedUtils::LastErrorInfo::FromCode(code);
    ObSharedUtils::LastErrorInfo info;
    const char* display = std::getenv("DISPLAY");
    if (t_lastOpen == SilentOpen::Library && (display == nullptr || *display == '\0')) {
        info.m_msg = L"DISPLAY is unset: the channel library finds the session's channel server through it";
    } else {
        info.m_msg = L"the channel open failed without a reason";
    }
    return info;
}

int VirtualChannelRead(ChannelHandle channel, std::uint32_t timeoutMs, char* buffer, std::uint32_t size,
                       std::uint32_t* bytesRead) {
    const BridgeControl& control = Control();
    if (auto fn = control.Fns().m_channel.m_read) return fn(channel, timeoutMs, buffer, size, bytesRead);
    if (NeedsHeader(channel)) return ReadWithHeader(control.Channel(), channel, timeoutMs, buffer, size, bytesRead);
    const int result = control.Channel().m_read(channel, timeoutMs, buffer, size, bytesRead);
    // *bytesRead is looked at after a success only. Empty reads are what drives the session watch
    // here; when the bridge supplies the read, the return above skips this.
    if (result != 0 && *bytesRead == 0) SessionWatch::Poll();
    return result;
}

// Headers belong to reads: data for a channel in the header set is passed on here as the caller
// gave it.
int VirtualChannelWrite(ChannelHandle channel, const char* buffer, std::uint32_t length, std::uint32_t* bytesWritten) {
    const BridgeControl& control = Control();
    if (auto fn = control.Fns().m_channel.m_write) return fn(channel, buffer, length, bytesWritten);
    return control.Channel().m_write(channel, buffer, length, bytesWritten);
}

int VirtualChannelClose(ChannelHandle channel) {
    const BridgeControl& control = Control();
    if (auto fn = control.Fns().m_channel.m_close) return fn(channel);
    {
        const std::lock_guard<std::mutex> lock(g_headerMutex);
        // Erased before the close: once closed, the handle value may be given to a new open on
        // another thread, and erasing then could remove the new channel's entry.
        HeaderChannels().erase(channel);
    }
    return control.Channel().m_close(channel);
}

int RegisterSessionNotification(std::uint64_t receiver, std::uint32_t flags) {
    const BridgeControl& control = Control();
    // Registering and unregistering are chosen by separate pointers. A receiver is removed from
    // the side that holds it as long as the bridge exports both functions or neither.
    if (auto fn = control.Fns().m_register) {
        return fn(receiver, flags);
    }
    return SessionWatch::Register(receiver, flags);
}

int UnRegisterSessionNotification(std::uint64_t receiver) {
    const BridgeControl& control = Control();
    if (auto fn = control.Fns().m_unRegister) {
        return fn(receiver);
    }
    return SessionWatch::UnRegister(receiver);
}

int QuerySessionInformationW(void* server, std::uint32_t sessionId, int infoClass, void** buffer,
                             std::uint32_t* bytes) {
    const BridgeControl& control = Control();
    if (auto fn = control.Fns().m_channel.m_querySessionInformationW) {
        return fn(server, sessionId, infoClass, buffer, bytes);
    }
    // Optional in the fallback table, unlike open, read, write and close, which are called without
    // a null check.
    if (control.Channel().m_querySessionInformationW != nullptr) {
        return control.Channel().m_querySessionInformationW(server, sessionId, infoClass, buffer, bytes);
    }
    errno = ENOSYS;
    return 0;
}

void FreeMemory(void* memory) {
    const BridgeControl& control = Control();
    // Chosen in the same order as in QuerySessionInformationW, so that a buffer returns to the
    // side that made it when that side offers both functions. With neither function present the
    // call does nothing.
    if (auto fn = control.Fns().m_channel.m_freeMemory) return fn(memory);
    if (control.Channel().m_freeMemory != nullptr) control.Channel().m_freeMemory(memory);
}

int IsViewSession(std::uint32_t sessionId) {
    auto fn = Control().Fns().m_isViewSession;
    return fn != nullptr ? fn(sessionId) : 0;
}

int IsNestedSession(std::uint32_t sessionId, int* nested) {
    // Without the bridge *nested is left unwritten, so a caller must look at the result first or
    // set a value beforehand.
    auto fn = Control().Fns().m_isNestedSession;
    return fn != nullptr ? fn(sessionId, nested) : 0;
}

int GetSDKVersion(std::uint32_t sessionId, char* localText, std::uint32_t localSize, std::uint32_t* localExtra,
                  std::uint32_t* localVersion, char* remoteText, std::uint32_t remoteSize, std::uint32_t* remoteExtra,
                  std::uint32_t* remoteVersion) {
    // There is no fallback for this query: without the export the result is 0 and none of the
    // output parameters is touched.
    auto fn = Control().Fns().m_getSdkVersion;
    return fn != nullptr ? fn(sessionId, localText, localSize, localExtra, localVersion, remoteText, remoteSize,
                              remoteExtra, remoteVersion)
                         : 0;
}

}  // namespace VdpShim
