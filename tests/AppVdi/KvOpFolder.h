#pragma once

// A folder to run the program's "KeyValueOp" from: the program linked in with a debug-mode
// marker and a configuration of the test's own (the service's port, the log on standard
// output, no log file), a home and a temporary folder.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KvProcess.h"
#include "Support/TempDir.h"

namespace KvTesting {

class KvOpFolder {
public:
    KvOpFolder(const std::filesystem::path& program, int port) : m_exeDir(m_dir / "exe"), m_home(m_dir / "home") {
        for (const auto& dir : {m_exeDir, m_home}) {
            std::filesystem::create_directory(dir);
            std::filesystem::permissions(dir, std::filesystem::perms(0755));
        }
        std::error_code ec;
        std::filesystem::create_hard_link(program, m_exeDir / "velorin-vdi", ec);
        if (ec) std::filesystem::copy_file(program, m_exeDir / "velorin-vdi");
        m_dir.WriteFile("exe/debug.mode", "");
        m_dir.WriteFile("exe/config.ini",
                        "VelKeyValueSrvPort = " + std::to_string(port) + "\nLogToCout = 1\nLogToFileEnabled = 0\n");
    }

    // Lets another account reach the program: the test's private folders become passable.
    void OpenToOthers() const {
        for (auto path = m_dir.Path(); path.has_relative_path() && path.filename().string().rfind("vdi-test-", 0) == 0;
             path = path.parent_path()) {
            ::chmod(path.c_str(), 0711);
        }
        std::filesystem::permissions(m_dir / "exe/config.ini", std::filesystem::perms(0644));
        ::chmod(m_home.c_str(), 0777);
    }

    std::unique_ptr<ChildRun> Start(const std::vector<std::string>& args,
                                    std::optional<RunAs> account = std::nullopt) const {
        std::vector<std::string> all = {"/entry", "KeyValueOp"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<ChildRun>(
            m_exeDir / "velorin-vdi", all, m_home,
            std::vector<std::string>{"HOME=" + m_home.string(), "TMPDIR=" + m_home.string(), "PATH=/usr/bin:/bin",
                                     "LANG=C.UTF-8"},
            account);
    }

private:
    Testing::TempDir m_dir;
    std::filesystem::path m_exeDir;
    std::filesystem::path m_home;
};

}  // namespace KvTesting
