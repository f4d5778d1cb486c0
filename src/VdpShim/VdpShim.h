#pragma once

// The bridge shim: each virtual-channel operation goes to VMware's channel bridge library
// when it is loaded and exports the function, else to the Terminal Services side (our
// channel sockets, or the WTS-style library named by UseChannelLibrary), else to a fixed
// result. The first call of any operation builds the process-wide control and loads the
// bridge; UseChannelLibrary must come before it.
//
// The bridge loads only from an absolute InstallPath found in the registry under
// "Software\VMware, Inc.\VMware VDM\RemoteExperienceAgent" (its "x64/vdp_rdpvcbridge.so"),
// or is taken when it is already mapped into the process; never from a search path.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Utils/CurrentModule.h"
#include "VdpShim/ChannelApi.h"

namespace VdpShim {

// The bridge's 25 exports, in table order.
const std::vector<std::string>& BridgeExportNames();
// Where the bridge is looked for, given its install folder.
std::string BridgeLibraryPath(const std::wstring& installPath);

// Before the first shim call: the channel goes through the library at path (an empty path
// keeps our sockets). Throws ChannelLibraryError with the reason; a call after the first
// shim call is a fatal assertion.
void UseChannelLibrary(const std::string& path);

// Set when the first shim call starts building the control.
struct ControlState {
    std::atomic<bool> m_contructed{false};
};
extern ControlState g_rdpvcbridgeControl;

// The control was built (by the first shim call).
bool IsConstructed();
// Whether a loaded library (the bridge or the one UseChannelLibrary named) opens channels,
// not our own sockets; builds the control.
bool ChannelFromLibrary();
// Whether the channel keeps the boundaries of the writes: our sockets and the bridge do, a
// WTS-style library's channel (xrdp's) is a byte stream that cuts them anywhere; builds the
// control.
bool ChannelKeepsBoundaries();
// The bridge library was loaded; builds the control.
bool IsBridgeLoaded();
// The address the bridge gave for an export (null when none, or no bridge); builds the control.
void* BridgeExport(const std::string& name);

ChannelHandle VirtualChannelOpenEx(std::uint32_t sessionId, const char* name, std::uint32_t flags);
// Why the last VirtualChannelOpenEx of this thread failed: the system error it left; for an
// open that failed without one, code 0 and what is known: a WTS-style library finds its
// session through DISPLAY ("DISPLAY is unset: ..."), else it gave no reason. Read it first
// after the failed open (it reads errno).
ObSharedUtils::LastErrorInfo LastOpenError();
int VirtualChannelRead(ChannelHandle channel, std::uint32_t timeoutMs, char* buffer, std::uint32_t size,
                       std::uint32_t* bytesRead);
int VirtualChannelWrite(ChannelHandle channel, const char* buffer, std::uint32_t length, std::uint32_t* bytesWritten);
int VirtualChannelClose(ChannelHandle channel);
int RegisterSessionNotification(std::uint64_t receiver, std::uint32_t flags);
int UnRegisterSessionNotification(std::uint64_t receiver);
// 0 with errno ENOSYS when neither side offers the query.
int QuerySessionInformationW(void* server, std::uint32_t sessionId, int infoClass, void** buffer, std::uint32_t* bytes);
void FreeMemory(void* memory);
// 0 without the bridge.
int IsViewSession(std::uint32_t sessionId);
int IsNestedSession(std::uint32_t sessionId, int* nested);
int GetSDKVersion(std::uint32_t sessionId, char* localText, std::uint32_t localSize, std::uint32_t* localExtra,
                  std::uint32_t* localVersion, char* remoteText, std::uint32_t remoteSize, std::uint32_t* remoteExtra,
                  std::uint32_t* remoteVersion);

}  // namespace VdpShim
