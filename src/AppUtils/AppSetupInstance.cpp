#include "AppUtils/AppSetupInstance.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <optional>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Platform/LinuxImpl/RuntimeFolder.h"
#include "Utils/StringUtils.h"

namespace AppUtils {

namespace {

struct SetupSlot {
    std::mutex m_mutex;
    AppSetup* m_setup = nullptr;
    // Why the creation failed: later requests fail with it instead of trying again.
    std::optional<std::wstring> m_failure;
};

SetupSlot& Slot() {
    static SetupSlot* const slot = new SetupSlot;  // never destroyed: threads may ask while the process ends
    return *slot;
}

bool g_created = false;
// The creating thread: what the creation runs must not ask for the set-up again.
thread_local bool t_creating = false;

AppProfile ProfileFor(const AppProfileOverride* override) {
    AppProfile profile = DefaultAppProfile();
    if (override != nullptr && !override->m_configPath.empty()) profile.m_configPath = override->m_configPath;
    return profile;
}

std::wstring FailureText(const std::exception& e) {
    if (const auto* ess = dynamic_cast<const ESS::BaseException*>(&e)) return ess->Text();
    return Utils::Utf8ToWide(e.what());
}

AppSetup& GetOrCreate(const AppProfileOverride* override) {
    ESS_ASSERT(!t_creating);
    SetupSlot& slot = Slot();
    const std::lock_guard lock(slot.m_mutex);
    if (override != nullptr) ESS_ASSERT(!g_created);
    if (slot.m_setup != nullptr) return *slot.m_setup;
    if (slot.m_failure) {
        ESS::Throw<AppSetupError>(ESS_LOCATION, L"the application set-up failed before: " + *slot.m_failure);
    }
    g_created = true;
    t_creating = true;
    struct ResetCreating {
        ~ResetCreating() { t_creating = false; }
    } resetCreating;
    try {
        // Another account's folder at the name of this account's runtime folder would stop
        // the process later, as a crash, at its first named event or thread queue.
        if (const std::optional<std::wstring> problem = Platform::AccountRuntimeFolderProblem()) {
            ESS::Throw<AppSetupError>(ESS_LOCATION, *problem);
        }
        auto setup = std::make_unique<AppSetup>(ProfileFor(override));
        setup->m_logSetup = SetupLogFromConfig(*setup);
        // Standard error as well: the log may be enciphered, or kept where nobody looks.
        for (const std::string& warning : setup->m_config.Warnings()) {
            std::cerr << "Warning: " << warning << std::endl;
            ObLog::Root().Add(ObLogV2::TagWarning(), "{}", warning);
        }
        slot.m_setup = setup.release();
    } catch (const ESS::HookRethrow&) {
        throw;
    } catch (const AppSetupError& e) {
        slot.m_failure = e.Text();
        throw;
    } catch (const std::exception& e) {
        slot.m_failure = FailureText(e);
        ESS::Throw<AppSetupError>(ESS_LOCATION, *slot.m_failure);
    }
    return *slot.m_setup;
}

}  // namespace

AppSetup::AppSetup(const AppProfile& profile)
    : m_profile(profile), m_config(MakeConfigParams(profile)), m_paths(profile, false) {}

const AppSetup& AppSetupInit(const AppProfileOverride& override) { return GetOrCreate(&override); }

AppSetup* AppSetupInstance() { return &GetOrCreate(nullptr); }

const AppConfig& AppConfigInstance() { return AppSetupInstance()->m_config; }

ObLogV2::Log& LoadingLog() {
    static ObLogV2::Log* const log = new ObLogV2::Log(ObLog::Root(), "Loading", ObLogV2::CtorMode::Unique,
                                                       ObLogV2::ChildrenDetach::Forbid);
    return *log;
}

}  // namespace AppUtils
