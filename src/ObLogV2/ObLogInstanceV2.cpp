#include <atomic>
#include <memory>
#include <mutex>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/DebugLogFile.h"
#include "Utils/DelayInit.h"

namespace ObLog {

namespace {

// Set once, never freed: records may be written until the very end of the process.
std::atomic<ObLogV2::LogRoot*> g_pRoot{nullptr};
bool g_creating = false;

// Usually the root already exists by then (static initialisers log); this makes sure.
const Utils::DelayInit::Functor g_initRoot([] { InitRootIfNull(); }, "ObLogInstanceV2 initialization Root if null",
                                           -10);

}  // namespace

void InitRootIfNull() {
    if (g_pRoot.load(std::memory_order_acquire) != nullptr) return;
    // The first call comes from the start-up thread before other threads exist; the lock
    // only keeps a stray early caller of another thread from making a second root.
    static std::recursive_mutex creation;
    std::lock_guard<std::recursive_mutex> guard(creation);
    if (g_pRoot.load(std::memory_order_acquire) != nullptr) return;
    ESS_ASSERT(!g_creating);
    g_creating = true;
    ObLogV2::StandardTags::Instance();
    auto* pRoot = new ObLogV2::LogRoot();
    g_pRoot.store(pRoot, std::memory_order_release);
    g_creating = false;

    // From now on the early debug log's lines are records of R.UtilsDebugLog; only the
    // redirect holds the node.
    auto debugLog = std::make_shared<ObLogV2::Log>(pRoot->RootNode(), "UtilsDebugLog", ObLogV2::CtorMode::Unique,
                                                   ObLogV2::ChildrenDetach::Forbid);
    Utils::DebugLogFile::SetRedirect([debugLog](const std::wstring& line) {
        // Verbatim: a line is never read as a format.
        if (debugLog->Active(ObLogV2::TagInfo().Level())) debugLog->Write(ObLogV2::TagInfo(), line, 0);
    });
}

ObLogV2::LogRoot& Instance() {
    InitRootIfNull();
    return *g_pRoot.load(std::memory_order_acquire);
}

ObLogV2::Log& Root() { return Instance().RootNode(); }

}  // namespace ObLog
