#pragma once

// The virtual-channel functions as the remoting platform offers them, in their Linux form:
// C functions, a channel is an opaque pointer, failures leave the reason in errno. Our own
// channel sockets, a WTS-style channel library and the VMware bridge's VDP_ exports all
// fill these slots.

#include <cstdint>

namespace VdpShim {

using ChannelHandle = void*;

constexpr std::uint32_t c_currentSession = 0xFFFFFFFF;
constexpr std::uint32_t c_channelOptionDynamic = 1;
constexpr std::uint32_t c_notifyForThisSession = 0;
// The client-protocol query of the session-information call.
constexpr int c_wtsClientProtocolType = 16;

// The session-change notification, as Windows numbers it, with the codes that matter here.
constexpr std::uint32_t c_wmWtsSessionChange = 0x02B1;
constexpr std::uint64_t c_wtsRemoteDisconnect = 4;
constexpr std::uint64_t c_wtsSessionLock = 7;
constexpr std::uint64_t c_wtsSessionUnlock = 8;
constexpr std::uint64_t c_wtsSessionTerminate = 11;

// Every read of a dynamic channel starts with this many bytes of channel header.
constexpr std::uint32_t c_dynamicHeaderSize = 8;

extern "C" {
// Null on failure.
using OpenExFn = ChannelHandle (*)(std::uint32_t sessionId, const char* name, std::uint32_t flags);
// Non-zero on success with the count read; 0 on failure.
using ReadFn = int (*)(ChannelHandle channel, std::uint32_t timeoutMs, char* buffer, std::uint32_t size,
                       std::uint32_t* bytesRead);
// 1 on success with the count written.
using WriteFn = int (*)(ChannelHandle channel, const char* buffer, std::uint32_t length, std::uint32_t* bytesWritten);
// 1 on success.
using CloseFn = int (*)(ChannelHandle channel);
// The receiver is a thread's message queue (its kernel thread id); non-zero on success.
using RegisterSessionNotificationFn = int (*)(std::uint64_t receiver, std::uint32_t flags);
using UnRegisterSessionNotificationFn = int (*)(std::uint64_t receiver);
// Non-zero on success; the buffer is freed with the matching FreeMemory.
using QuerySessionInformationWFn = int (*)(void* server, std::uint32_t sessionId, int infoClass, void** buffer,
                                           std::uint32_t* bytes);
using FreeMemoryFn = void (*)(void* memory);
using IsViewSessionFn = int (*)(std::uint32_t sessionId);
using IsNestedSessionFn = int (*)(std::uint32_t sessionId, int* nested);
// Non-zero on success: the two texts (zero-ended, within their sizes) and the two versions.
using GetSdkVersionFn = int (*)(std::uint32_t sessionId, char* localText, std::uint32_t localSize,
                                std::uint32_t* localExtra, std::uint32_t* localVersion, char* remoteText,
                                std::uint32_t remoteSize, std::uint32_t* remoteExtra, std::uint32_t* remoteVersion);
}

// The Terminal Services side: what serves the channel when the bridge does not.
struct ChannelFunctions {
    OpenExFn m_openEx = nullptr;
    ReadFn m_read = nullptr;
    WriteFn m_write = nullptr;
    CloseFn m_close = nullptr;
    // May stay null: session changes then come from our own watch.
    QuerySessionInformationWFn m_querySessionInformationW = nullptr;
    FreeMemoryFn m_freeMemory = nullptr;
    // A dynamic read gets the channel header put before its data (the source gives none).
    bool m_addDynamicHeader = false;
};

}  // namespace VdpShim
