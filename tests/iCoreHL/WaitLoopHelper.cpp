// The process the wait-loop tests start: "middle <file>" starts "waiter <file>" and exits
// once the waiter waits for its parent; the waiter runs a wait loop for its parent
// process on a message thread, appends the loop's lines to <file> and exits when the loop
// has stopped its thread.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/ProcExec.h"
#include "Utils/EnvVariables.h"
#include "Utils/StringUtils.h"
#include "iCore/MsgObject.h"
#include "iCore/ThreadRunnerFunc.h"
#include "iCoreHL/iCoreWaitLoop.h"

namespace {

class Waiter : public iCore::MsgObject {
public:
    explicit Waiter(const std::string& file) : MsgObject(ThreadOwned) {
        m_loop = std::make_unique<iCoreHL::iCoreWaitLoop>(iCoreHL::iCoreWaitLoopParams{
            [file](const std::string& line) { std::ofstream(file, std::ios::app) << line << std::endl; }, true, {}});
        m_loop->Wait(iCoreHL::GetWaitItems({.parent = true}));
        if (::write(1, "r", 1) != 1) std::perror("write");
    }

private:
    std::unique_ptr<iCoreHL::iCoreWaitLoop> m_loop;
};

std::string OwnPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const std::string file = argv[2];
    if (mode == "middle") {
        int ready[2];
        if (::pipe(ready) != 0) return 3;
        // The waiter's standard output is the pipe: it says "r" there once it waits.
        if (::dup2(ready[1], 1) < 0) return 3;
        ::close(ready[1]);
        const auto child = Platform::StartProcExec(Utils::Utf8ToWide(OwnPath()), {L"waiter", Utils::Utf8ToWide(file)},
                                                   Utils::EnvVariables::Current().Entries());
        if (!child.m_proc) return 4;
        ::close(1);
        char byte = 0;
        return ::read(ready[0], &byte, 1) == 1 ? 0 : 5;
    }
    if (mode == "waiter") {
        {
            // Returns once the loop has stopped the thread.
            iCore::ThreadRunnerFunc runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Wait, "Waiter"),
                                           [&](iCore::MsgThread&) { new Waiter(file); });
        }
        std::ofstream(file, std::ios::app) << "waiter ends" << std::endl;
        return 0;
    }
    return 2;
}
