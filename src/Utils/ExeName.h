#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Utils/CmdLineSplitter.h"

namespace Utils {

// What the process was started as: the executable's full path and its arguments, split
// at a brace argument into the process's own part ("main") and a part meant for
// something else ("splitted"). Recorded once by the program entry, never destroyed.
class ExeName {
public:
    ExeName(int argc, const char* const argv[], const std::string& openSeparator, const std::string& closeSeparator);

    static void Init(int argc, const char* const argv[], const std::string& openSeparator,
                     const std::string& closeSeparator);
    static const ExeName& Instance();
    static bool IsInitialized();
    // The executable's folder as text (for messages and settings).
    static std::wstring GetDir();
    // The executable's folder as the system names it: use this to reach files beside it.
    static std::filesystem::path GetFolder();

    int MainArgc() const { return m_mainArgc; }
    char* const* MainArgv() const { return m_mainArgv; }
    int SplitArgc() const { return m_splitArgc; }
    char* const* SplitArgv() const { return m_splitArgv; }
    const std::wstring& GetExeName() const { return m_exeName; }
    const std::string& GetExeNameRaw() const { return m_exeNameRaw; }
    const std::filesystem::path& GetExePath() const { return m_exePath; }
    std::wstring Dir() const;
    std::filesystem::path Folder() const;

    // The command line as written to the early debug log (three lines).
    std::wstring ToText() const;

private:
    int m_mainArgc = 0;
    char* const* m_mainArgv = nullptr;
    int m_splitArgc = 0;
    char* const* m_splitArgv = nullptr;
    std::unique_ptr<CmdLineSplitter> m_splitter;
    std::filesystem::path m_exePath;
    std::wstring m_exeName;
    std::string m_exeNameRaw;
};

// The path itself when absolute, otherwise the path appended to the executable's folder
// (nothing normalised).
std::wstring PathRelativeToExe(const std::wstring& path);
// The same, relative to a given folder.
std::wstring PathRelativeTo(const std::wstring& folder, const std::wstring& path);

}  // namespace Utils
