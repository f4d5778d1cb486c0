#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Utils/IBasicInterface.h"

namespace Utils {

// Starts a named thread that runs fn to its end and returns once the thread runs.
// An empty name becomes "ThreadRunFn". onExit (may be empty) runs on the thread after fn,
// also while an exception leaves fn. Destroying the handle joins the thread, so fn needs
// a stop signal of its own; destroying the handle on its own thread is a fatal assertion.
// A thread the system cannot create throws std::system_error.
std::unique_ptr<IVirtualDestroy> ThreadRunFn(const std::function<void()>& fn, const std::string& name,
                                             const std::function<void()>& onExit = {});

}  // namespace Utils
