#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "Utils/ThreadContext.h"
#include "iCore/MsgThread.h"

namespace iCore {

namespace {

class ContextTask : public MsgThread::AsyncTask {
public:
    explicit ContextTask(const boost::function<void()>& fn) : m_fn(fn) {}
    void Execute() override { m_fn(); }

private:
    boost::function<void()> m_fn;
};

}  // namespace

std::unique_ptr<Utils::ThreadContext> MsgThread::CreateContext() {
    auto run = [this](const boost::function<void()>& fn, std::int32_t delayMs) {
        ESS_ASSERT(fn);
        ESS_ASSERT(delayMs <= 0 && "a delayed run needs the timer thread");
        RunAsyncTask(boost::make_shared<ContextTask>(fn));
    };
    return std::make_unique<Utils::ThreadContext>(run, InCurrentThreadContext(), getID());
}

}  // namespace iCore
