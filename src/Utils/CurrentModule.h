#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Works before logging and the errors subsystem exist: the only report channel is the
// debug output (the system log at debug level, or a sink set for tests).
namespace ObSharedUtils {

// The base address of the loaded module (executable or shared library) that holds this
// code, found once per process; null when it cannot be found.
void* GetCurDllModule();

// The two ways of finding it: dladdr, and a walk of the loaded modules' segments.
void* GetCurDllModuleModern();
void* GetCurDllModuleLegacy();

// An errno value and the system's text for it.
struct LastErrorInfo {
    std::uint32_t m_code = 0;
    std::wstring m_msg;

    // "code: <code>, msg: <text>"
    std::wstring ToString() const;
    // The calling thread's errno and its strerror_r text.
    static LastErrorInfo Current();
    static LastErrorInfo FromCode(int code);
};

// Writes "ObSharedUtils <fnName>: , err <text>, LastError <LastErrorInfo>" for the
// current errno to the debug output.
void ReportLastError(const std::wstring& fnName, const std::wstring& text);

// Sends "ObSharedUtils <fnName>: <text>" and a line feed to the debug output.
void DebugOutput(const std::wstring& fnName, const std::wstring& text);

// Replaces the debug output (an empty function restores the system log).
void SetDebugOutputSink(std::function<void(const std::wstring&)> sink);

}  // namespace ObSharedUtils
