// The nodes "PlatMedia" and "PlatNet" under the log root: readers of the log's level
// configuration and of its node listing expect them in every process that carries the
// network transports, though nothing writes to them here.

#include <memory>

#include "ObLogV2/ObLogRootV2.h"

namespace ObWebSock::details {

namespace {

std::unique_ptr<ObLogV2::Log> MakeRootChild(const char* name) {
    return std::make_unique<ObLogV2::Log>(ObLog::Root(), name, ObLogV2::CtorMode::Unique,
                                          ObLogV2::ChildrenDetach::Forbid);
}

// Made while static objects are initialised, released at exit (the root itself stays).
const std::unique_ptr<ObLogV2::Log> g_platMedia = MakeRootChild("PlatMedia");
const std::unique_ptr<ObLogV2::Log> g_platNet = MakeRootChild("PlatNet");

}  // namespace

}  // namespace ObWebSock::details
