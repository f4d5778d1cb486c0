// The run mode "TestEnvVars": launches a copy of the executable with the launch path added
// to the library search path, and the copy reports what it was started with.
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ESS/Assert.h"
#include "Platform/OsVersion.h"
#include "Platform/ProcExec.h"
#include "Utils/AppEntry.h"
#include "Utils/EnvVariables.h"
#include "Utils/ExeName.h"
#include "Utils/FileSystem.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"

namespace Utils {

namespace {

std::string SearchPathVariable() {
    return Platform::GetOsVersionReader().m_osKind == Platform::c_osKindWindows ? "Path" : "LD_LIBRARY_PATH";
}

std::filesystem::path GetSubDir() { return ExeName::GetFolder() / "test"; }
std::filesystem::path GetSubDirDebug() { return GetSubDir() / "debug.mode"; }

void Report(const EnvVariables& env, const std::string& name) {
    FmtCout& out = FmtCout::Instance();
    const std::string value = env.Get(name);
    if (!value.empty()) {
        out.Add("\t{}={}", name, value);
    } else {
        out.Add("\tCannot find '{}', should be set during the test to '{}'", name, WideToAnsi(ExeName::GetDir()));
    }
    out.Add("\n");
}

// The folders the run made for its copy, removed again when it returns (the marker first):
// a "debug.mode" left behind would switch debug mode on for whatever is put there later.
class MadeFolders {
public:
    MadeFolders() = default;
    ~MadeFolders() {
        std::error_code ignored;  // a folder someone filled meanwhile stays
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) std::filesystem::remove(*it, ignored);
    }
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;

    bool Make(const std::filesystem::path& folder) {
        std::error_code ec;
        if (!std::filesystem::create_directory(folder, ec)) return false;
        m_made.push_back(folder);
        return true;
    }

private:
    std::vector<std::filesystem::path> m_made;
};

bool MakeSubDirs(MadeFolders& made) {
    if (PathExists(GetSubDirDebug())) return true;
    if (!PathExists(GetSubDir()) && !made.Make(GetSubDir())) return false;
    return made.Make(GetSubDirDebug());
}

// The copy "<stem>_sub<extension>" in the "test" folder; empty when it cannot be made.
std::filesystem::path CopyExe() {
    const std::filesystem::path& curExeName = ExeName::Instance().GetExePath();
    ESS_ASSERT(Utils::PathExists(GetSubDirDebug()));
    ESS_ASSERT(Utils::PathExists(curExeName));
    if (curExeName.string().find("_sub") != std::string::npos) return {};
    const std::filesystem::path copy =
        GetSubDir() / (curExeName.stem().string() + "_sub" + curExeName.extension().string());
    std::error_code ec;
    if (!std::filesystem::copy_file(curExeName, copy, std::filesystem::copy_options::overwrite_existing, ec)) return {};
    return copy;
}

// Removes the copy when the run mode returns: it is as large as the executable, and a
// child still running keeps its image after the name is gone.
class CopyRemover {
public:
    explicit CopyRemover(std::filesystem::path copy) : m_copy(std::move(copy)) {}
    // A copy that cannot be removed only costs disk space; the run's result stands.
    ~CopyRemover() { static_cast<void>(RemoveFile(m_copy)); }
    CopyRemover(const CopyRemover&) = delete;
    CopyRemover& operator=(const CopyRemover&) = delete;

private:
    std::filesystem::path m_copy;
};

int TestEnvVars(const ArgStringList& args) {
    const std::string name = SearchPathVariable();
    Report(EnvVariables::Current(), name);
    if (!args.empty()) return 0;

    MadeFolders madeFolders;
    if (!MakeSubDirs(madeFolders)) {
        FmtCout::Instance().Add("Cannot create subfolder");
        return 1;
    }
    const std::filesystem::path copy = CopyExe();
    if (copy.empty()) {
        FmtCout::Instance().Add("Cannot copy exe");
        return 1;
    }
    const CopyRemover copyRemover(copy);

    EnvVariables env = EnvVariables::Current();
    if (env.Get(name).empty()) {
        // Give the update a search path to extend.
        const std::string folder = ExeName::GetFolder().native();
        if (!env.Replace({name, folder})) env.Add({name, folder});
    }
    const EnvVariables updated = UpdateEnvByLaunchPath(name, {copy}, env);
    Report(updated, name);

    const Platform::ProcExecResult child =
        Platform::StartProcExec(FsPathToWide(copy), {L"/entry", L"TestEnvVars", L"Bu"}, updated.Entries());
    if (!child.m_proc) {
        FmtCout::Instance().Add("Cannot start the copy: {}", WideToUtf8(child.m_error));
        return 1;
    }
    // The copy reads the "debug.mode" marker as it starts, and the marker goes when this
    // returns: the copy gets up to 10 s to report, not longer than it takes (a second was
    // too short for a sanitizer's build on a busy machine, whose copy then came up without
    // debug mode). A copy still running then is no failure of this run: it is reaped when
    // it ends.
    static_cast<void>(child.m_proc->Wait(10000));
    return 0;
}

const DelayInit::Functor g_testEnvVars = AppEntry::RegisterItem("TestEnvVars", TestEnvVars, true);

}  // namespace

}  // namespace Utils
