/*
 * Writes raised exceptions to the log node "ESS" as error records, through a hook object that the
 * caller owns. Hook gets the node from EssLog, which makes it on the first call and returns the
 * same one afterwards.
 */
#include "AppStart/AppExceptionHook.h"

#include "ESS/Assert.h"
#include "ESS/ExceptionHook.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"

namespace AppStart {

namespace {

// Made during static initialisation, so that the node exists before anything is raised.
ObLogV2::Log& EssLog() {
    // Never deleted, so that an exception raised while static objects are being destroyed does not
    // meet a destroyed log.
    static ObLogV2::Log* const log =
        new ObLogV2::Log(ObLog::Root(), "ESS", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    return *log;
}

[[maybe_unused]] const bool g_essLogMade = (EssLog(), true);

class AppExceptionHook final : public ESS::ExceptionHook, public Utils::IVirtualDestroy {
public:
    void Hook(const ESS::BaseException* pE) override {
        ESS_ASSERT(pE != 0);
        if (dynamic_cast<const ESS::INonTraceable*>(pE) != nullptr) return;
        EssLog().Add(ObLogV2::TagError(), L"{}", pE->ToString());
    }
};

}  // namespace

std::unique_ptr<Utils::IVirtualDestroy> InstallAppExceptionHook() { return std::make_unique<AppExceptionHook>(); }

}  // namespace AppStart
