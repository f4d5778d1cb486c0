#pragma once

#include <functional>

#include "AsioUtils/IoContextHost.h"

namespace ObWebSock::details {

// Runs fn where io's completions run and waits for it, without a time limit. On that
// thread fn runs at once: always for a message thread's own context (its sockets are made
// and destroyed in its messages); for the shared I/O thread only when allowInline, else it
// is a fatal assertion (the wait would never end). When an own context's thread has ended,
// fn runs on the caller's thread: nothing else will run it.
void RunOnIoAndWait(AsioUtils::IoContextRef& io, const std::function<void()>& fn, bool allowInline);

bool OnIoThread(AsioUtils::IoContextRef& io);

}  // namespace ObWebSock::details
