#pragma once

#include <string>
#include <vector>

namespace Utils {

// An argument list cut at one separator argument. Each side starts with argv[0] and has
// the shape of a program's own argc/argv (null-terminated); the separator belongs to
// neither side and may occur at most once.
class CmdLineSplitter {
public:
    CmdLineSplitter(int argc, const char* const argv[], std::string separator);
    CmdLineSplitter(const CmdLineSplitter&) = delete;
    CmdLineSplitter& operator=(const CmdLineSplitter&) = delete;

    const std::vector<std::string>& Left() const { return m_left; }
    const std::vector<std::string>& Right() const { return m_right; }
    int LeftArgc() const { return static_cast<int>(m_left.size()); }
    int RightArgc() const { return static_cast<int>(m_right.size()); }
    char* const* LeftArgv() const { return m_leftArgv.data(); }
    char* const* RightArgv() const { return m_rightArgv.data(); }

private:
    std::vector<std::string> m_left;
    std::vector<std::string> m_right;
    std::vector<char*> m_leftArgv;
    std::vector<char*> m_rightArgv;
};

// True when the separator occurs more than once in argv[1] .. argv[argc - 1]: such a
// command line cannot be split, and its caller reports it as bad input.
bool SeparatorRepeated(int argc, const char* const argv[], const std::string& separator);

}  // namespace Utils
