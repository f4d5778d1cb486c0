#pragma once

#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "ESS/Exceptions.h"
#include "Utils/DelayInit.h"

namespace Utils {

// The parameters a run mode receives.
using ArgStringList = std::deque<std::string>;

namespace AppEntry {

using EntryFn = std::function<int(const ArgStringList&)>;

// The exit code of a run mode that could not start (StartError).
inline constexpr int c_startErrorExitCode = 2;

// The program cannot start as it is set up (a bad configuration file, a folder it cannot
// use): not a fault of the program. When one leaves a run mode, the registry prints
// "Start-up failed: " and its text on standard error and returns c_startErrorExitCode.
class StartError : public ESS::Exception, public ESS::INoStackTrace {
public:
    using ESS::Exception::Exception;
};

// Registers a run mode from a static initialiser (keep the result as a static object).
// The name must have static lifetime. Entries without the console flag release the
// console when they run outside debug mode.
DelayInit::Functor RegisterItem(const char* name, const EntryFn& fn, bool console);

// Runs the entry named after "/entry" (debug mode only) or the default one, with the
// process's own arguments; the result is the process exit code.
int Run(const std::string& defaultItem, bool debugMode);

// All entry names, in byte order.
std::vector<std::string> ItemNames();

// The parameter list from argc/argv; filterMacArgs drops "-psn_..." and
// "-qmljsdebugger..." arguments (whatever their case), which macOS launchers add.
ArgStringList MakeArgList(int argc, char* const* argv, bool filterMacArgs);

namespace details {

class Registry {
public:
    void AddItem(const char* pName, const EntryFn& fn, bool console);
    // args: the command line without the program path.
    int Run(ArgStringList args, const std::string& defaultItem, bool debugMode, std::ostream& out) const;
    std::vector<std::string> ItemNames() const;
    void PrintItems(std::ostream& out) const;
    void PrintUsage(std::ostream& out) const;

private:
    struct Item {
        EntryFn fn;
        bool console = false;
    };
    std::map<std::string, Item> m_items;  // std::string orders bytes as unsigned
};

Registry& Instance();

}  // namespace details

}  // namespace AppEntry
}  // namespace Utils
