#pragma once

// A program run by the end-to-end tests: its standard output and error gathered as they
// come, its standard input kept open for key presses, every wait bounded. Destroying a run
// that is still going kills and reaps it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace KvTesting {

struct RunAs {
    uid_t m_uid;
    gid_t m_gid;
};

class ChildRun {
public:
    static constexpr std::chrono::seconds c_patience{30};

    // Starts program with args (argv[0] is the program's path) in folder, with exactly env.
    ChildRun(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::filesystem::path& folder, const std::vector<std::string>& env,
             std::optional<RunAs> account = std::nullopt);
    ~ChildRun();
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // True once the output holds text; false when the program ended or the time ran out.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = c_patience);
    // True once the output matches the expression (ECMAScript); its groups in *match.
    bool WaitForMatch(const std::string& expression, std::smatch* match,
                      std::chrono::milliseconds timeout = c_patience);
    void Type(const std::string& keys);
    // The exit status (128 + signal when killed); nullopt when it was still running after
    // the time-out (it is killed then).
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = c_patience);
    const std::string& Output() const { return m_output; }
    pid_t Pid() const { return m_pid; }

private:
    // Reads what is there within the time; false at the end of the output.
    bool ReadSome(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::string m_output;
    std::optional<int> m_exit;
};

}  // namespace KvTesting
