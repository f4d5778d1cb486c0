#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "Platform/UniqueFd.h"

namespace Win32 {

// Per-thread message queues, as Windows gives each thread one: a thread gets its queue
// with its first queue call and keeps it until it ends. Other threads of the process post
// to it directly; other processes of the same account (or root) post through a datagram
// socket of the queue, named after the thread in a folder of the account's runtime folder
// that only the account can enter (so no other account can take the name first), whose
// receiver checks the sender's credentials as the kernel reports them. A post that cannot
// reach the owner's own endpoint fails.

constexpr std::uint32_t c_wmQuit = 0x0012;

// How many messages a queue holds; a post beyond it fails (EAGAIN), as Windows' quota does.
constexpr std::size_t c_threadQueueLimit = 10000;

struct ThreadMessage {
    std::uintptr_t m_window = 0;  // thread messages have no window
    std::uint32_t m_message = 0;
    std::uint64_t m_wParam = 0;
    std::int64_t m_lParam = 0;
    std::uint32_t m_time = 0;  // the tick count (ms) when it was queued
    std::int32_t m_pointX = 0;
    std::int32_t m_pointY = 0;
};

// Makes sure the calling thread has its queue, so that posts to it from now on succeed.
// Throws ESS::Exception when the queue's descriptors cannot be made.
void EnsureThreadMessageQueue();

// Waits without limit for the next message of the calling thread (making its queue when
// missing): 1 for a message, 0 for WM_QUIT, -1 when waiting failed (errno tells why).
int GetThreadMessage(ThreadMessage& message);

// Takes the next message of the calling thread (making its queue when missing) without
// waiting: false when there is none. WM_QUIT is returned like any other message.
bool PeekThreadMessage(ThreadMessage& message);

// Posts to the queue of a thread (a kernel thread id, of this or another process). False
// with errno set when it cannot: ESRCH no such thread or it has no queue (ECONNREFUSED for
// another process's thread), EPERM the thread belongs to another account and this one is
// not root, EAGAIN the queue is full.
[[nodiscard]] bool PostThreadMessage(std::uint32_t threadId, std::uint32_t message, std::uint64_t wParam,
                                     std::int64_t lParam);

namespace details {

// The folder of this account's queue endpoints (a socket named after each thread id in
// it); empty when the account has no safe runtime folder.
std::filesystem::path QueueEndpointFolder();

// A datagram socket connected to the endpoint of another process's thread, found in the
// runtime folders of the thread's owner and checked as the owner's; empty with errno set
// (ESRCH no such thread, ECONNREFUSED no endpoint of the owner's).
[[nodiscard]] Platform::UniqueFd ConnectToQueue(std::uint32_t threadId);

// Sends one message over a socket from ConnectToQueue.
[[nodiscard]] bool SendThreadMessage(int socket, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);

// Whether a sender with the given user id may post to a queue of this process.
bool MayPost(std::uint32_t senderUid, std::uint32_t ownUid);

}  // namespace details

}  // namespace Win32
