#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CrashReporterTestUtils/CrashType.h"
#include "ESS/Exceptions.h"

namespace Utils {
class ThreadContext;
}

namespace CrashReporterTestUtils {

// Provokes a failure on demand, on the calling thread or on another one, to exercise the
// crash reporter and the errors subsystem. Every crash ends the process.
class Crasher {
public:
    class CustomException : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };
    struct UserDefinedType {};

    Crasher();
    ~Crasher();
    Crasher(const Crasher&) = delete;
    Crasher& operator=(const Crasher&) = delete;

    // A thread that takes crashes by name. A name given twice is fatal.
    void Add(const std::string& name, std::unique_ptr<Utils::ThreadContext> context);
    // Starts the crasher's own message thread "iCoreCrasherThread", registered as "iCore".
    void AddMsgThread();

    // threadName: "" the calling thread; "+u" a new thread; "+p" a new thread whose crash
    // runs under an extra exception guard; "+r" a raw thread without any guard; any other
    // name a registered thread (an unknown one is fatal).
    void Crash(const std::string& threadName, const CrashType& type);
    [[noreturn]] static void DoCrash(const CrashType& type);

    // The registered names, in order.
    std::vector<std::string> ThreadNames() const;

private:
    class iCoreThread;

    std::map<std::string, std::shared_ptr<Utils::ThreadContext>> m_threads;
    std::unique_ptr<iCoreThread> m_thread;
};

// The text the Assert, std and ESS crashes carry.
extern const wchar_t* const c_crashMessage;

}  // namespace CrashReporterTestUtils
