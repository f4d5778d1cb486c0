/*
 * Provokes a chosen kind of failure on a chosen thread, to exercise crash handling. Crasher keeps
 * thread contexts by name; Crash either runs DoCrash on the calling thread, starts a new thread
 * for one of the "+" names, or passes the call to a registered context. DoCrash does not return
 * normally: it ends the process or leaves by an exception, and what becomes of that exception
 * depends on the thread it was run on.
 */
#include "CrashReporterTestUtils/Crasher.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "CrashReporter/ErrorModeGuard.h"
#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Platform/OsTryCatch.h"
#include "Utils/ExceptionMsg.h"
#include "Utils/StringUtils.h"
#include "Utils/ThreadContext.h"
#include "Utils/ThreadRunFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace CrashReporterTestUtils {

// The Cyrillic word makes the text non-ASCII, so a conversion that loses characters on the way to
// the report shows up in the message.
const wchar_t* const c_crashMessage = L"Авария: test crash message!";

namespace {

constexpr std::size_t c_blockBytes = 1'048'576;

[[noreturn]] void WriteToAddressZero() {
    volatile std::uintptr_t zero = 0;  // an address the compiler cannot see through
    *reinterpret_cast<volatile int*>(zero) = 0;
    // Keeps the [[noreturn]] promise should the write ever come back.
    std::abort();
}

[[noreturn]] void ExhaustMemory() {
    // Holds on to the blocks; freeing them would let the loop run on without using up memory.
    std::vector<std::unique_ptr<char[]>> blocks;
    for (;;) {
        blocks.emplace_back(new char[c_blockBytes]);  // std::bad_alloc leaves here, uncaught
        blocks.back()[0] = 1;
    }
}

[[noreturn]] void OverflowTheStack() {
    std::function<void(int)> recurse;
    recurse = [&recurse](int depth) {
        // Each level takes at least these 512 bytes, so a stack of 8 MiB is used up in fewer than
        // 16,384 calls.
        volatile char frame[512];
        frame[0] = static_cast<char>(depth);
        recurse(depth + 1);
        frame[1] = frame[0];  // work after the call: no tail call that could become a loop
    };
    recurse(0);
    std::abort();
}

[[noreturn]] void UseDeadLogNode() {
    // Raw storage, because the destructor is called by hand below: an ordinary local object would
    // be destroyed a second time at the end of the scope.
    alignas(ObLogV2::Log) unsigned char storage[sizeof(ObLogV2::Log)];
    auto* log = new (storage) ObLogV2::Log(ObLog::Root(), "LogAliveAssetion", ObLogV2::CtorMode::Unique,
                                           ObLogV2::ChildrenDetach::Forbid);
    log->~Log();
    log->Put("Crash...", ObLogV2::TagInfo());  // the handle knows it is dead: a fatal assertion
    WriteToAddressZero();
}

}  // namespace

class Crasher::iCoreThread {
public:
    // The runner's callback hands over the context through m_context. AddMsgThread takes it right
    // after construction and so counts on the callback having run by then.
    iCoreThread() {
        iCore::ThreadRunnerFuncProfile profile(iCore::RunnerDestructor::Stop, "iCoreCrasherThread");
        profile.m_priority = Platform::Thread::Priority::BelowNormal;
        m_runner = std::make_unique<iCore::ThreadRunnerFunc>(
            profile, [this](iCore::MsgThread& thread) { m_context = thread.CreateContext(); });
    }

    std::unique_ptr<Utils::ThreadContext> TakeContext() { return std::move(m_context); }

private:
    std::unique_ptr<Utils::ThreadContext> m_context;
    // Declared after m_context and therefore destroyed first: the callback writes to that member.
    std::unique_ptr<iCore::ThreadRunnerFunc> m_runner;
};

Crasher::Crasher() = default;

Crasher::~Crasher() {
    // The contexts are dropped before the thread that created one of them.
    m_threads.clear();
    m_thread.reset();
}

void Crasher::Add(const std::string& name, std::unique_ptr<Utils::ThreadContext> context) {
    // A name can be registered once; a second context under it would replace one that may be in
    // use.
    ESS_ASSERT(m_threads.find(name) == m_threads.end());
    m_threads[name] = std::shared_ptr<Utils::ThreadContext>(std::move(context));
}

void Crasher::AddMsgThread() {
    ESS_ASSERT(m_thread == 0);
    m_thread = std::make_unique<iCoreThread>();
    Add("iCore", m_thread->TakeContext());
}

std::vector<std::string> Crasher::ThreadNames() const {
    std::vector<std::string> names;
    for (const auto& [name, context] : m_threads) names.push_back(name);
    return names;
}

void Crasher::Crash(const std::string& threadName, const CrashType& type) {
    // DoCrash does not come back, so an empty name does not reach the lookups below.
    if (threadName.empty()) DoCrash(type);
    // No guard here, unlike "+p": what DoCrash throws leaves the function and is up to the code
    // that runs the thread.
    if (threadName == "+u") {
        Utils::ThreadRunFn([type] { DoCrash(type); }, "CrashInRawThread").reset();
        return;
    }
    if (threadName == "+p") {
        Utils::ThreadRunFn(
            [type] {
                auto crash = [type] { DoCrash(type); };
                Utils::ExecuterWrapper executor(crash);
                // Thrown objects only: a hardware fault passes this guard.
                const std::unique_ptr<Utils::ExceptionInfo> escaped =
                    Platform::OsTryCatch(executor, Platform::enOsTCTRegular);
                if (escaped) ESS::HaltOnUnexpected(*escaped, L"Crasher");
            },
            "CrashInRawThread")
            .reset();
        return;
    }
    if (threadName == "+r") {
        // As a thread that the program did not start: no alternate signal stack, no guard.
        std::thread raw([type] { DoCrash(type); });
        // Destroying a std::thread that was not joined calls std::terminate, which would hide the
        // failure asked for.
        raw.join();
        return;
    }
    const auto i = m_threads.find(threadName);
    ESS_ASSERT(i != m_threads.end());
    // No time limit, since the crash and its report may take long.
    i->second->RunSync([type] { DoCrash(type); }, Utils::ThreadContext::c_noTimeout);
}

void Crasher::DoCrash(const CrashType& type) {
    // Logged first, because none of the cases below comes back to this function.
    ObLog::Root().Add(ObLogV2::TagInfo(), "OS crash mode before crash {}", CrashReporter::ErrorModeToString());
    // The cases need no break: each one throws or calls something that does not return.
    switch (type.CastToInt()) {
        case CrashType::Assert:
            ESS::DoAssert(std::wstring(c_crashMessage), ESS_LOCATION, true);
            std::abort();
        case CrashType::AV: WriteToAddressZero();
        case CrashType::std: throw Utils::ExceptionMsg(Utils::WideToUtf8(c_crashMessage));
        case CrashType::ESS: ESS::Throw<CustomException>(ESS_LOCATION, std::wstring(c_crashMessage));
        case CrashType::UDT: throw UserDefinedType();  // on purpose outside every exception family
        case CrashType::StackOverflow: OverflowTheStack();
        case CrashType::LogAlive: UseDeadLogNode();
        case CrashType::OutOfMem:
        // Both memory cases take the same path here.
        case CrashType::DoubleOutOfMem: ExhaustMemory();
        default: break;
    }
    // Reached for a value without a case of its own, so that even then the caller does not go on
    // as if nothing had happened.
    throw ESS::NoReturnException();
}

}  // namespace CrashReporterTestUtils
