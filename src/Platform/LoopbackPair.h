#pragma once

// Two ends of one TCP connection on 127.0.0.1, both this process's, made without a port that
// stays open: a process this one starts is handed one end (ChildSpec::m_passedFd) and speaks
// over it with the same code as over a connection it made itself, while no other account can
// reach the other end, nor stand in the queue before it. The listener that makes the pair
// lives only for the call, and an end that another process's connection took in that moment
// is told apart by its addresses and closed.
//
// Usage:
//   Platform::LoopbackPair pair = Platform::MakeLoopbackPair();   // throws on failure
//   childSpec.m_passedFd = pair.m_theirs.Get();

#include "Platform/UniqueFd.h"

namespace Platform {

struct LoopbackPair {
    UniqueFd m_ours;    // the end that accepted
    UniqueFd m_theirs;  // the end that connected
};

// Both ends close-on-exec, blocking, with TCP_NODELAY. Throws (Win32's system error) when
// the system refuses a step or the pair was not made within a second.
LoopbackPair MakeLoopbackPair();

}  // namespace Platform
