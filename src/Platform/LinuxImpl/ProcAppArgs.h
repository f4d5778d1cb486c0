#pragma once

#include <string>
#include <vector>

namespace Win32 {

// A program to start and its arguments. The command line (the quoted path, a blank and the
// argument text) is the text logs show; the program itself receives the argument vector,
// never a text for a shell to split.
class ProcAppArgs {
public:
    ProcAppArgs() = default;
    // Each argument is quoted for the command line and passed to the program unchanged.
    ProcAppArgs(const std::wstring& app, const std::vector<std::wstring>& args);

    // Trims white space; keeps a text that is already quoted; otherwise adds quotes around
    // it. Nothing inside is escaped.
    static std::wstring QuoteArg(const std::wstring& text);

    // The command line from a ready argument text; the program receives that text split
    // by the command-line rules a Windows program applies (quotes group, backslashes escape
    // quotes).
    void Make(const std::wstring& appIn, const std::wstring& args);

    const std::wstring& App() const { return m_app; }
    const std::wstring& CommandLine() const { return m_commandLine; }
    const std::vector<std::wstring>& Args() const { return m_args; }
    // The argument vector as UTF-8 texts: the program path first, then the arguments.
    std::vector<std::string> ArgvTexts() const;

    // A modifiable argument vector (program path first, then the arguments) for execve,
    // made right before the call.
    class ArgsTempWrapper {
    public:
        explicit ArgsTempWrapper(const ProcAppArgs& args);
        ArgsTempWrapper(const ArgsTempWrapper&) = delete;
        ArgsTempWrapper& operator=(const ArgsTempWrapper&) = delete;

        char* const* Argv() { return m_argv.data(); }
        // False when a text holds a NUL character, which no argument can carry.
        bool Valid() const { return m_valid; }

    private:
        std::vector<std::string> m_s;
        std::vector<char*> m_argv;
        bool m_valid = true;
    };

private:
    std::wstring m_app;
    std::wstring m_commandLine;
    std::vector<std::wstring> m_args;
};

// The arguments a Windows program would see in a command-line text.
std::vector<std::wstring> SplitCommandLineArgs(const std::wstring& text);

}  // namespace Win32
