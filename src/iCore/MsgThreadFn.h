#pragma once

// Calls made on another message thread: MsgThreadFn posts a function and returns,
// MsgThreadFnBlocked runs it there and waits for it, MsgThreadFnDelayed runs it there once
// after a delay. Each function runs on the target thread in queue order with the
// thread's other messages.
//
// Usage:
//     iCore::MsgThreadFn(worker, [] { ... });                   // later, on worker
//     iCore::MsgThreadFnBlocked(worker, [&] { value = Read(); }); // there, and back
//
// A blocked call holds its caller until the target thread has run the function, so two
// threads that make blocked calls on each other at the same time deadlock: neither runs
// its messages while it waits. Keep blocked calls one-way (a worker never calls back into
// the thread that waits on it with a blocked call).

#include <boost/function.hpp>

namespace iCore {

class MsgThread;

// Runs fn on thread after the messages already queued; returns at once. A thread that no
// longer runs refuses it with an ESS::Exception.
void MsgThreadFn(MsgThread& thread, const boost::function<void()>& fn);

// Runs fn on thread and returns once it has finished there; on thread itself, inline. An
// exception thrown by fn is rethrown here, in the caller. A thread that stops before it
// reaches fn drops it unrun: the caller then gets an ESS::Exception instead of waiting for
// ever. A thread that no longer runs refuses the call with an ESS::Exception.
void MsgThreadFnBlocked(MsgThread& thread, const boost::function<void()>& fn);

// Runs fn on thread once, delayMs after the messages queued before it; returns at once.
// Called on thread itself; a thread that stops first drops fn unrun. A delay outside
// 1 ms .. 15 days is refused: 0 or less is fatal, a longer one throws here.
void MsgThreadFnDelayed(MsgThread& thread, const boost::function<void()>& fn, int delayMs);

}  // namespace iCore
