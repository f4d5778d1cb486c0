#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "iCore/MsgObject.h"

namespace iCore {

// Every message thread's own object: runs the thread's asynchronous tasks in queue order.
class AsyncTasker : public MsgObject {
public:
    // Runs its function when destroyed: after its (empty) message ran, or when the thread
    // deletes the message unexecuted at stop.
    class DtorExec {
    public:
        explicit DtorExec(const boost::function<void()>& fn) : m_fn(fn) {}
        ~DtorExec();
        DtorExec(const DtorExec&) = delete;
        DtorExec& operator=(const DtorExec&) = delete;

    private:
        boost::function<void()> m_fn;
    };

    explicit AsyncTasker(MsgThread& thread) : MsgObject(thread, NotOwned) {}

    void ExecuteTask(boost::shared_ptr<MsgThread::AsyncTask> task);
    void IgnoreDtorExec(DtorExec* p);
};

}  // namespace iCore
