#pragma once

// Runs the start-up probe (AppSetupProbe.cpp) from a folder of its own with a home folder
// of its own, as the user it would meet in the field: a process run as root is run as
// "nobody" instead, since root's data folder is the system's, not the test's.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/TempDir.h"

namespace Testing {

struct ProbeResult {
    int m_exitCode = -1;  // the exit status, or 128 + the signal
    std::string m_output;  // standard output and standard error, as they came
};

class ProbeFolder {
public:
    // The start-up probe.
    ProbeFolder();
    // Another program in the probe's place.
    explicit ProbeFolder(const std::filesystem::path& program);

    // <tmp>/exe (the program as "velorin-vdi"), <tmp>/home, <tmp>/tmp.
    const std::filesystem::path& ExeDir() const { return m_exeDir; }
    const std::filesystem::path& Home() const { return m_home; }
    // The per-user data folder of the probe ($HOME/.local/share).
    std::filesystem::path DataDir() const { return m_home / ".local" / "share"; }
    std::filesystem::path AppFolder() const { return DataDir() / "RoRorAreVazavo" / "Universal"; }
    // The probe's temporary folder (the default log configuration's file goes there).
    const std::filesystem::path& TmpDir() const { return m_tmpDir; }

    // An entry the probe's user owns (a file, or a folder when folder is set).
    std::filesystem::path MakeEntry(const std::filesystem::path& path, bool folder = false,
                                    const std::string& content = {}) const;
    void WriteConfig(const std::string& text) const;

    // Runs the probe with the arguments; extraEnv: "NAME=value" texts. Bounded by 60 s.
    // whileRunning, when given, runs while the probe's standard input is still open (the
    // probe's "wait-stdin" holds the probe until it ends).
    ProbeResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                    const std::function<void()>& whileRunning = {}) const;

    // The files in the folder (not below it) whose names match the ECMAScript expression.
    static std::vector<std::filesystem::path> FilesMatching(const std::filesystem::path& folder, const std::string& rx);

private:
    void GiveToProbeUser(const std::filesystem::path& path) const;

    TempDir m_dir;
    std::filesystem::path m_exeDir;
    std::filesystem::path m_home;
    std::filesystem::path m_tmpDir;
    bool m_dropRoot = false;
};

// The unprivileged user the probe runs as under root.
inline constexpr uid_t c_probeUid = 65534;
inline constexpr gid_t c_probeGid = 65534;

}  // namespace Testing
