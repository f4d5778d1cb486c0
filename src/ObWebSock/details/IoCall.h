#pragma once

#include <functional>

#include "AsioUtils/IoContextHost.h"

namespace ObWebSock::details {

// Runs fn on the shared I/O thread and waits for it without a time limit. Called on the I/O
// thread itself: runs fn at once when allowInline, else it is a fatal assertion (the wait
// would never end).
void RunOnIoAndWait(AsioUtils::IoContextRef& io, const std::function<void()>& fn, bool allowInline);

bool OnIoThread(AsioUtils::IoContextRef& io);

}  // namespace ObWebSock::details
