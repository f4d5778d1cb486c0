#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "Platform/StackTraceText.h"
#include "Utils/IBasicInterface.h"

namespace Platform {

struct StackFrameRecord;

// The stack-capture policy the application frame installs.
class IStackTraceHook : public Utils::IBasicInterface {
public:
    // May stacks be captured at all?
    virtual bool IsAllowed() = 0;
    // Told about every capture, with the capture lock held. Reading the text looks up the
    // names of its frames, unless this is the first capture of the process (written at
    // once, so that the elapsed time shows what reading the symbol tables costs).
    virtual void OnCaptured(std::int64_t elapsedMs, const StackTraceText& text) = 0;
};

// Null until the application frame installs its policy.
extern IStackTraceHook* g_pStackTraceHook;

// The one place a stack trace is taken: asks the policy, serialises captures under the
// process-wide capture lock, measures them and reports them to the policy. Returns the
// calling thread's stack, "<Disabled by hook!>" when the policy forbids captures, or
// "<Stack trace capture re-entered!>" when a capture or the writing of a captured text
// fails an assertion that wants a stack of its own (instead of waiting for itself).
// Only the frames' addresses are taken under the lock; their names are looked up when
// the text is first read (see StackTraceText), and the text is then exactly what an
// immediate lookup would have written.
StackTraceText GetStackTraceString();

// The calling thread's stack, one line per frame, each ending with "\n". With debug
// information the lines are bare function names and, when asked, the frames up to and
// including the stack-trace entry points are left out; without it every line is the
// address and the name, and nothing is left out.
std::string GetStackTrace(bool skipOwnFrames);

// Asks for a capture whose frames' names are looked up when its text is first read.
struct DeferNames {};
inline constexpr DeferNames c_deferNames{};

// The same capture and text as GetStackTrace(skipOwnFrames), written when first read.
StackTraceText GetStackTrace(bool skipOwnFrames, DeferNames);


// Writes one resolved frame.
class StackItemFormater {
public:
    using Fn = std::function<void(std::ostream&, const StackFrameRecord&)>;

    explicit StackItemFormater(Fn fn) : m_fn(std::move(fn)) {}
    void Format(std::ostream& out, const StackFrameRecord& frame) const { m_fn(out, frame); }

    // The name, or "<undefined>".
    static StackItemFormater NameOnly();
    // "0x" + 16 lower-case hex digits + "\t" + the name, or "<undefined>".
    static StackItemFormater AddressAndName();

private:
    Fn m_fn;
};

// Formats resolved frames, one line each; with skip, the lines up to and including the
// first one naming "Platform::GetStackTrace" are left out (all lines stay when none does).
std::string FormatStackLines(const std::vector<StackFrameRecord>& frames, const StackItemFormater& formater, bool skip);

// Captures and formats the calling thread's stack; nothing escapes: a failure becomes
// the text of the result.
std::string StackWalkerEx(const StackItemFormater& formater, bool skip);
// The same, with the text written when it is first read.
StackTraceText StackWalkerEx(const StackItemFormater& formater, bool skip, DeferNames);

}  // namespace Platform
