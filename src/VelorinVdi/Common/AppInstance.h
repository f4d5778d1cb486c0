#pragma once

// The bridge as a single instance per account: every bridge process opens the same named
// event; the owner asks whether it existed before (another instance runs), and another
// process asks the running one to exit by signalling it. A quit message (SIGTERM and
// SIGINT arrive as one) asks for the exit as well, or, when the owner tells the two apart,
// calls its quit callback instead. A message object of the thread that makes it.
//
//     AppInstance instance([&thread] { thread.AsyncStop(); }, nullptr);
//     if (instance.AlreadyExisted()) { ... "other instance is detected!" ... }

#include <cstdint>
#include <filesystem>
#include <memory>

#include <boost/function.hpp>

#include "Platform/NamedEvent.h"
#include "Utils/IBasicInterface.h"
#include "iCore/MsgObject.h"

namespace ObLogV2 {
class Log;
}

namespace VelorinVdi::Common {

class AppInstance : public iCore::MsgObject {
public:
    static constexpr const wchar_t* c_eventName = L"ObAppVelorinVmwareSrvInstance";
    // How often the owner's thread looks at the event.
    static constexpr int c_checkPeriodMs = 300;

    // exitRequestedFn runs on the tracker's thread (quit message) and on the owner's thread
    // (signalled event, every period while it stays signalled): it must be safe to call
    // from any thread and more than once. With a log, every message of the tracker's
    // thread is logged. Throws ESS::Exception when the event cannot be made.
    AppInstance(const boost::function<void()>& exitRequestedFn, ObLogV2::Log* log);
    // The same with the event in a folder of the caller's choosing (tests; empty: the
    // account's runtime folder), and a quit message calling quitFn (the same rules) when
    // it is set, so that the owner can say which of the two ended it.
    AppInstance(const boost::function<void()>& exitRequestedFn, ObLogV2::Log* log, const std::filesystem::path& folder,
                const boost::function<void()>& quitFn = {});
    ~AppInstance() override;

    // Another process had made the event before this one opened it.
    bool AlreadyExisted() const { return m_instanceEvent->AlreadyExisted(); }
    // The quit-message tracker's thread, for posts to it.
    std::uint32_t TrackerThreadId() const;

private:
    void CheckEvent();

    boost::function<void()> m_exitRequestedFn;
    boost::function<void()> m_quitFn;
    std::unique_ptr<Platform::NamedEvent> m_instanceEvent;
    std::unique_ptr<Utils::IVirtualDestroy> m_msgTracker;
};

}  // namespace VelorinVdi::Common
