#include "iCore/OffThreadCheck.h"

#include <utility>

#include "iCore/MsgObjectPostProvider.h"

namespace iCore {

OffThreadCheck::OffThreadCheck(MsgObject& owner, std::string threadName)
    : m_threadName(std::move(threadName)),
      m_stopped(std::make_shared<std::atomic<bool>>(false)),
      m_host(std::make_unique<Utils::CtRefImpl::CrossThreadRefHost>(owner)) {}

OffThreadCheck::~OffThreadCheck() {
    m_stopped->store(true);
    m_host.reset();    // answers on their way are dropped
    m_worker.reset();  // waits for the check running; the queued ones see the stop
}

void OffThreadCheck::Run(Check check) {
    if (!m_worker) m_worker = Utils::CreateBackgroundThread(m_threadName);
    auto deliver = m_host->CreateRef([](const Answer& answer) { answer(); });
    m_worker->Exec([check = std::move(check), deliver, stopped = m_stopped] {
        if (stopped->load()) return;
        const Answer answer = check();
        if (answer) static_cast<void>(deliver(answer));
    });
}

}  // namespace iCore
