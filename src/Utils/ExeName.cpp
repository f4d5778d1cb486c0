/*
 * Finds the running executable's path and splits the command line into a main part and a second
 * part at a separator argument. Init builds the single instance from argv and must run before
 * Instance, GetDir or GetFolder, which assert that it exists. The path helpers at the end join
 * text onto a folder, by default the executable's.
 */
#include "Utils/ExeName.h"

#include <filesystem>
#include <system_error>

#include "ESS/Assert.h"
#include "Platform/ExePath.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"

namespace Utils {

namespace {

ExeName* g_pExeName = nullptr;

bool Exists(const std::filesystem::path& p) {
    // The error code keeps status from throwing; a path that cannot be examined counts as absent,
    // and so does a link whose target is gone.
    std::error_code ec;
    const auto status = std::filesystem::status(p, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

// The kernel's link names the file that actually runs; argv[0] is whatever the starter
// chose (exec -a), so it only counts when the link cannot be read. The bytes are kept:
// a folder name need not be UTF-8.
std::filesystem::path FindExePath(const char* argv0) {
    std::filesystem::path path = Platform::ExeFileNativePath();
    if (!path.empty()) return path;
    path = argv0;
    // An absolute argv[0] that exists is taken as it stands. Anything else is resolved against the
    // current folder, and if that finds nothing, the platform's command-line path is the last
    // candidate before the halt.
    if (!(path.is_absolute() && Exists(path))) {
        std::error_code ec;
        path = std::filesystem::canonical(std::filesystem::absolute(argv0, ec), ec);
        if (ec || !Exists(path)) path = ToFsPath(Platform::CommandLineExePath());
    }
    if (!Exists(path)) {
        ESS_HALT(L"ExeName, patched path doesn't exist path: " + FsPathToWide(path) + L", arg: " + CharToWide(argv0));
    }
    return path;
}

void AppendArgs(std::wstring& text, const wchar_t* label, int argc, char* const* argv) {
    text += label;
    text += L"[" + std::to_wstring(argc) + L"]: ";
    for (int i = 0; i < argc; ++i) text += CharToWide(argv[i]) + L" ";
    text += L"\n";
}

}  // namespace

ExeName::ExeName(int argc, const char* const argv[], const std::string& openSeparator,
                 const std::string& closeSeparator) {
    ESS_ASSERT(argc >= 1);
    // The close separator takes precedence: if any argument equals it, the main part is what lies
    // to its right and the open separator is not looked for. Otherwise the sides swap, and the
    // main part is to the left of the open separator.
    bool hasClose = false;
    for (int i = 0; i < argc; ++i) hasClose = hasClose || argv[i] == closeSeparator;
    if (hasClose) {
        m_splitter = std::make_unique<CmdLineSplitter>(argc, argv, closeSeparator);
        m_mainArgc = m_splitter->RightArgc();
        m_mainArgv = m_splitter->RightArgv();
        m_splitArgc = m_splitter->LeftArgc();
        m_splitArgv = m_splitter->LeftArgv();
    } else {
        m_splitter = std::make_unique<CmdLineSplitter>(argc, argv, openSeparator);
        m_mainArgc = m_splitter->LeftArgc();
        m_mainArgv = m_splitter->LeftArgv();
        m_splitArgc = m_splitter->RightArgc();
        m_splitArgv = m_splitter->RightArgv();
    }
    m_exePath = FindExePath(argv[0]);
    m_exeName = CharToWide(m_exePath.native());
    m_exeNameRaw = m_exePath.native();
    ESS_ASSERT(!m_exeName.empty() && !m_exeNameRaw.empty());
}

void ExeName::Init(int argc, const char* const argv[], const std::string& openSeparator,
                   const std::string& closeSeparator) {
    ESS_ASSERT(g_pExeName == 0);
    // The pointer is set only after the constructor returns, so code reached from a halt inside it
    // still sees IsInitialized as false. The instance is not deleted here, which keeps references
    // from Instance valid.
    g_pExeName = new ExeName(argc, argv, openSeparator, closeSeparator);
}

const ExeName& ExeName::Instance() {
    ESS_ASSERT(g_pExeName != 0);
    return *g_pExeName;
}

bool ExeName::IsInitialized() { return g_pExeName != nullptr; }

std::wstring ExeName::GetDir() { return Instance().Dir(); }

std::filesystem::path ExeName::GetFolder() { return Instance().Folder(); }

std::wstring ExeName::Dir() const { return CharToWide(Folder().native()); }

std::filesystem::path ExeName::Folder() const { return m_exePath.parent_path(); }

std::wstring ExeName::ToText() const {
    std::wstring text;
    AppendArgs(text, L"    main", m_mainArgc, m_mainArgv);
    AppendArgs(text, L"splitted", m_splitArgc, m_splitArgv);
    text += L"Binary: " + m_exeName + L"\n";
    return text;
}

// Joins text only, without resolving dots or touching the disk: "/opt/app" and "cfg/a.txt" give
// "/opt/app/cfg/a.txt", an empty path gives the folder, and an absolute path ignores the folder.
std::wstring PathRelativeTo(const std::wstring& folder, const std::wstring& path) {
    if (!path.empty() && path.front() == L'/') return path;
    if (path.empty()) return folder;
    if (folder.empty() || folder.back() == L'/') return folder + path;
    return folder + L"/" + path;
}

std::wstring PathRelativeToExe(const std::wstring& path) {
    // Tested before GetDir is called, so an absolute path works even before Init.
    if (!path.empty() && path.front() == L'/') return path;
    return PathRelativeTo(ExeName::GetDir(), path);
}

}  // namespace Utils
