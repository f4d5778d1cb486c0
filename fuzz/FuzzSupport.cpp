#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "AppUtils/StackTraceControl.h"
#include "ESS/ExceptionStackTraceScopedDisabler.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"
#include "Platform/ExitObservers.h"
#include "Utils/NotificationHandle.h"

namespace Fuzz {

namespace {

struct Folder {
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vdi-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern;
        m_owner = ::getpid();
    }
    ~Folder() {
        if (::getpid() != m_owner) return;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::filesystem::path m_path;
    pid_t m_owner;
};

}  // namespace

void SetUp() {
    static const bool done = [] {
        // The fatal stop ends the process with _exit, which libFuzzer would not notice:
        // abort after the stop has written its text.
        static const Utils::NotificationHandle* stop = new Utils::NotificationHandle(
            Platform::AddExitObserver([](const Platform::ExitInformation& info) {
                if (info.m_stage == 1) std::abort();
            }));
        // Without a controller every exception captures a stack trace; with the default one
        // the disabler below spares the refusals (assertions still get theirs).
        static const auto* controller = AppUtils::InstallDefaultStackTraceController().release();
        static const ESS::ExceptionStackTraceScopedDisabler* noTraces = new ESS::ExceptionStackTraceScopedDisabler();
        // The program's own log writes nowhere: lines that inputs cause would otherwise
        // grow a file with every run. The lines are still built where their levels are on.
        Silence(ObLog::Instance());
        (void)stop;
        (void)controller;
        (void)noTraces;
        return true;
    }();
    (void)done;
}

void Silence(ObLogV2::LogRoot& root) {
    std::vector<std::filesystem::path> files;
    root.ChangeDirections([&files](ObLogV2::LogDirections& dirs) {
        for (const ObLogV2::LogDirections::Direction& dir : dirs) {
            if (const auto* file = dynamic_cast<const ObLogV2::LogFileOutputBase*>(dir.m_device.get()))
                files.push_back(file->FilePath());
        }
        dirs.Clear();
    });
    // The devices are closed once the change is installed.
    for (const std::filesystem::path& file : files) {
        std::error_code ec;
        if (!file.empty()) std::filesystem::remove(file, ec);
    }
}

const std::filesystem::path& WorkDir() {
    static const Folder folder;
    return folder.m_path;
}

std::filesystem::path WriteFile(const std::string& name, std::string_view bytes) {
    const std::filesystem::path path = WorkDir() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
    return path;
}

std::wstring RawWide(std::string_view bytes) {
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

}  // namespace Fuzz
