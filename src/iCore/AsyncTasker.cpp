/*
 * Executes tasks handed over as messages; a DtorExec works in its destructor, so its handler stays
 * empty.
 */
#include "iCore/AsyncTasker.h"

#include "ESS/Assert.h"

namespace iCore {

AsyncTasker::DtorExec::~DtorExec() {
    // Calling an empty boost::function would throw.
    if (m_fn) m_fn();
}

void AsyncTasker::ExecuteTask(boost::shared_ptr<MsgThread::AsyncTask> task) {
    ESS_ASSERT(task);
    task->Execute();
}

void AsyncTasker::IgnoreDtorExec(DtorExec* /*p*/) {}

}  // namespace iCore
