/*
 * Gives each wait item an asynchronous waiter whose callback comes back through m_host to Break on
 * the loop's thread. Break also serves direct calls by the owner, so both kinds of break take the
 * same path. The waiters stay in m_waiters until the loop is destroyed, also after they have
 * fired.
 */
#include "iCoreHL/iCoreWaitLoop.h"

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "Utils/EnumNames.h"
#include "UtilsHL/AsyncPlatformWaitable.h"

namespace iCoreHL {

namespace {

constexpr std::int32_t c_pollIntervalMs = 300;

}  // namespace

iCoreWaitLoop::iCoreWaitLoop(const iCoreWaitLoopParams& params)
    : iCore::MsgObject(NotOwned),
      m_log(params.log),
      m_breakThread(params.breakThread),
      m_onBreak(params.onBreak),
      m_host(*this) {}

iCoreWaitLoop::~iCoreWaitLoop() {
    // No waiter reaches the loop any more; then the waits are broken and their threads end.
    m_host.Destroy();
    m_onBreak = nullptr;
    m_log = nullptr;
    m_waiters.clear();
}

void iCoreWaitLoop::Wait(WaitItemList items) {
    std::string names;
    for (const WaitItem& item : items) {
        if (!names.empty()) names += ",";
        names += Utils::EnumName(item.m_type);
    }
    Log(fmt::format("Start waiting iCoreWaitLoop, breakThread '{}' callback '{}', Items: {}", m_breakThread,
                    m_onBreak ? "not empty" : "empty", names));
    for (WaitItem& item : items) {
        ESS_ASSERT(item.m_wait != 0);
        UtilsHL::AsyncWaitableSetup setup;
        // A copy for the callback, which runs after this pass is over and must not refer to the
        // item.
        const WaitEventType type = item.m_type;
        setup.callback = m_host.CreateRef(std::function<void()>([this, type] { Break(type); }));
        setup.pollIntervalMs = c_pollIntervalMs;
        m_waiters.push_back(UtilsHL::CreateAsyncPlatformWaitable(std::move(item.m_wait), setup));
    }
}

void iCoreWaitLoop::Break(WaitEventType type) {
    Log(fmt::format("Break by '{}' event", Utils::EnumName(type)));
    if (m_onBreak) m_onBreak(type);
    // Last, so that the log line and the callback come before the stop request.
    if (m_breakThread) getMsgThread().Stop();
}

void iCoreWaitLoop::Log(const std::string& text) const {
    if (m_log) m_log(text);
}

}  // namespace iCoreHL
