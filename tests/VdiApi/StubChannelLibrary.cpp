// A stand-in channel library for the shim's two slots: the WTS-style functions of a
// remoting stack's library and the bridge's VDP_ exports. It records every call by name and
// serves one in-memory channel; the Stub* functions steer it.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

namespace {

// Both sets of exports log their own name and then run the same Open, Read and Write helpers, so
// the call log is what tells the two sides apart. Queued reads, collected writes and failure
// settings are shared between them and last as long as the library stays loaded. A test sets the
// switches and queues reads first, lets the code under test call the exports, then looks at
// StubCalls and StubWritten. Nothing here clears the log or the written bytes, so they add up
// across opens and closes. No lock guards this state, so calls must not overlap.
std::string g_calls;
std::deque<std::string> g_reads;
std::string g_written;
bool g_shortWrite = false;
int g_fullWrites = 0;            // writes still to answer "success, 0 written" (a full channel)
std::uint32_t g_writeLimit = 0;  // the most bytes one write takes; 0: no limit
bool g_openFails = false;
bool g_openFailsSilently = false;  // without setting errno, as xrdp's does without DISPLAY
int g_viewSession = 0;
int g_channel = 0;  // its address is the handle

// The semicolon ends each name, so an open and a close read
// "WTSVirtualChannelOpenEx;WTSVirtualChannelClose;" and call order can be compared as one string.
void Record(const char* name) {
    g_calls += name;
    g_calls += ';';
}

// The checks run in order: a null name wins over both switches, and the failure with errno wins
// over the silent one.
void* Open(const char* name) {
    if (name == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (g_openFails) {
        errno = ENOENT;
        return nullptr;
    }
    // errno keeps whatever value it had, so a caller can tell this case only if it cleared errno
    // beforehand.
    if (g_openFailsSilently) return nullptr;
    return &g_channel;
}

// Hands out one queued message per call and never merges two. An empty queue is a success with 0
// bytes, not an error.
int Read(char* buffer, std::uint32_t size, std::uint32_t* bytesRead) {
    *bytesRead = 0;
    if (g_reads.empty()) return 1;
    // Copied because pop_front destroys the element.
    const std::string data = g_reads.front();
    g_reads.pop_front();
    // The message has already left the queue here: 20 bytes read into a 10-byte buffer fail with a
    // count of 0, and the next read gets the following message.
    if (data.size() > size) {
        errno = EMSGSIZE;
        return 0;
    }
    std::memcpy(buffer, data.data(), data.size());
    *bytesRead = static_cast<std::uint32_t>(data.size());
    return 1;
}

// A full channel is answered first; otherwise the short write and then the limit cut the count.
int Write(const char* buffer, std::uint32_t length, std::uint32_t* bytesWritten) {
    if (g_fullWrites > 0) {
        --g_fullWrites;
        *bytesWritten = 0;
        return 1;
    }
    // A 1-byte write is never shortened, so a caller that resends the rest finishes: 10 bytes go
    // as 9, then 1.
    std::uint32_t count = g_shortWrite && length > 1 ? length - 1 : length;
    // Applied to the already shortened count: 10 bytes with short writes on give 4 under a limit
    // of 4, but 9 under a limit of 20.
    if (g_writeLimit != 0 && count > g_writeLimit) count = g_writeLimit;
    // Only the accepted bytes are kept, so correctly resent remainders join into the original
    // data.
    g_written.append(buffer, count);
    *bytesWritten = count;
    return 1;
}

}  // namespace

extern "C" {

// The pointer holds only until the next recorded call, which may move the string.
__attribute__((visibility("default"))) const char* StubCalls() { return g_calls.c_str(); }
// The bytes are copied with their explicit size, so they may contain zeros and the caller may
// reuse its buffer.
__attribute__((visibility("default"))) void StubQueueRead(const char* data, std::uint32_t size) {
    g_reads.emplace_back(data, size);
}
// Use the size, not a terminator, to find the end; a later write may invalidate the pointer.
__attribute__((visibility("default"))) const char* StubWritten(std::uint32_t* size) {
    *size = static_cast<std::uint32_t>(g_written.size());
    return g_written.data();
}
__attribute__((visibility("default"))) void StubSetShortWrite(int on) { g_shortWrite = on != 0; }
__attribute__((visibility("default"))) void StubSetFullWrites(int count) { g_fullWrites = count; }
__attribute__((visibility("default"))) void StubSetWriteLimit(std::uint32_t limit) { g_writeLimit = limit; }
__attribute__((visibility("default"))) void StubSetOpenFails(int on) { g_openFails = on != 0; }
__attribute__((visibility("default"))) void StubSetOpenFailsSilently(int on) { g_openFailsSilently = on != 0; }
__attribute__((visibility("default"))) void StubSetViewSession(int value) { g_viewSession = value; }

// The WTS-style side.
__attribute__((visibility("default"))) void* WTSVirtualChannelOpenEx(std::uint32_t, const char* name, std::uint32_t) {
    Record("WTSVirtualChannelOpenEx");
    return Open(name);
}
__attribute__((visibility("default"))) int WTSVirtualChannelRead(void*, std::uint32_t, char* buffer, std::uint32_t size,
                                                                 std::uint32_t* bytesRead) {
    Record("WTSVirtualChannelRead");
    return Read(buffer, size, bytesRead);
}
__attribute__((visibility("default"))) int WTSVirtualChannelWrite(void*, const char* buffer, std::uint32_t length,
                                                                  std::uint32_t* bytesWritten) {
    Record("WTSVirtualChannelWrite");
    return Write(buffer, length, bytesWritten);
}
// Closing leaves queued reads and written bytes in place, so a later open carries on with them.
__attribute__((visibility("default"))) int WTSVirtualChannelClose(void*) {
    Record("WTSVirtualChannelClose");
    return 1;
}

// The bridge's side.
__attribute__((visibility("default"))) void* VDP_VirtualChannelOpenEx(std::uint32_t, const char* name, std::uint32_t) {
    Record("VDP_VirtualChannelOpenEx");
    return Open(name);
}
__attribute__((visibility("default"))) int VDP_VirtualChannelRead(void*, std::uint32_t, char* buffer,
                                                                  std::uint32_t size, std::uint32_t* bytesRead) {
    Record("VDP_VirtualChannelRead");
    return Read(buffer, size, bytesRead);
}
__attribute__((visibility("default"))) int VDP_VirtualChannelWrite(void*, const char* buffer, std::uint32_t length,
                                                                   std::uint32_t* bytesWritten) {
    Record("VDP_VirtualChannelWrite");
    return Write(buffer, length, bytesWritten);
}
__attribute__((visibility("default"))) int VDP_VirtualChannelClose(void*) {
    Record("VDP_VirtualChannelClose");
    return 1;
}
__attribute__((visibility("default"))) int VDP_RegisterSessionNotification(std::uint64_t, std::uint32_t) {
    Record("VDP_RegisterSessionNotification");
    return 1;
}
__attribute__((visibility("default"))) int VDP_UnRegisterSessionNotification(std::uint64_t) {
    Record("VDP_UnRegisterSessionNotification");
    return 1;
}
__attribute__((visibility("default"))) int VDP_IsViewSession(std::uint32_t) {
    Record("VDP_IsViewSession");
    return g_viewSession;
}
__attribute__((visibility("default"))) int VDP_IsNestedSession(std::uint32_t, int* nested) {
    Record("VDP_IsNestedSession");
    *nested = 1;
    return 1;
}
// The local and remote values differ, so a caller that swaps the two sides gets visibly wrong
// results. The two unnamed pointers are not written.
__attribute__((visibility("default"))) int VDP_GetSDKVersion(std::uint32_t, char* localText, std::uint32_t localSize,
                                                             std::uint32_t*, std::uint32_t* localVersion,
                                                             char* remoteText, std::uint32_t remoteSize, std::uint32_t*,
                                                             std::uint32_t* remoteVersion) {
    Record("VDP_GetSDKVersion");
    std::strncpy(localText, "2.4.1", localSize - 1);
    std::strncpy(remoteText, "2.3.0", remoteSize - 1);
    *localVersion = 241;
    *remoteVersion = 230;
    return 1;
}
__attribute__((visibility("default"))) int VDP_QuerySessionInformationW(void*, std::uint32_t, int, void** buffer,
                                                                        std::uint32_t* bytes) {
    Record("VDP_QuerySessionInformationW");
    // Static because the caller uses the buffer after the return; every call hands out the same 4
    // bytes.
    static std::uint16_t protocol[2] = {2, 0};  // RDP
    *buffer = protocol;
    *bytes = sizeof protocol;
    return 1;
}
// Only logs the call: the buffer handed out above is static and must not be freed.
__attribute__((visibility("default"))) void VDP_FreeMemory(void*) { Record("VDP_FreeMemory"); }

}  // extern "C"
