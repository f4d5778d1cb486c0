#pragma once

#include <cstdint>
#include <string>

// The small toolkit under every OS wrapper: errors of system calls (errno) become
// ESS::Exception with the system's text; file descriptors are closed with a debug-log line
// when closing fails.
namespace Win32 {

// Throws ESS::Exception "Win LastError[ for '<context>']: <system text>" for the calling
// thread's errno, read before anything else runs.
[[noreturn]] void ThrowLastError(const std::wstring& context);

// The same for an error number a call returned instead of setting errno (posix_spawn,
// getpwuid_r...).
[[noreturn]] void ThrowError(int code, const std::wstring& context);

// The "Win LastError..." text ThrowError raises.
std::wstring LastErrorText(int code, const std::wstring& context);

// The system's text for an error number; empty for a number the system has no name for.
std::wstring FormatSystemMessage(std::uint32_t code);

// Closes a descriptor; never throws. A failure leaves one line in the early debug log:
// "CloseHandle() in '<owner>' failed for h 0x<fd>: <system text>".
void CloseHandleChecked(int fd, const std::wstring& owner);

}  // namespace Win32
