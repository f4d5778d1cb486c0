/*
 * Keeps a map of named run modes and starts one of them as the body of the process. RegisterItem
 * wraps each registration in a delayed functor that adds to the single registry when it runs. Run
 * then strips the program path, picks a name and calls the matching function, whose result becomes
 * the exit code, so registrations must have run before it.
 */
#include "Utils/AppEntry.h"

#include <iostream>

#include "ESS/Assert.h"
#include "Platform/Console.h"
#include "Platform/OsTryCatch.h"
#include "Utils/ExeName.h"
#include "Utils/StringUtils.h"

namespace Utils::AppEntry {

namespace details {

// Constructed on the first call, so a registration finds the map ready whatever the order of
// static initialisation.
Registry& Instance() {
    static Registry registry;
    return registry;
}

void Registry::AddItem(const char* pName, const EntryFn& fn, bool console) {
    ESS_ASSERT(pName != nullptr);
    // Without this check emplace would silently keep the first function and drop the second.
    if (m_items.count(pName) != 0) ESS_HALT(std::string("Duplicate AppEntry item: ") + pName);
    m_items.emplace(pName, Item{fn, console});
}

std::vector<std::string> Registry::ItemNames() const {
    std::vector<std::string> names;
    names.reserve(m_items.size());
    for (const auto& [name, item] : m_items) names.push_back(name);
    return names;
}

void Registry::PrintItems(std::ostream& out) const {
    out << std::endl << "Registered items:" << std::endl;
    for (const auto& [name, item] : m_items) out << "    " << name << std::endl;
}

void Registry::PrintUsage(std::ostream& out) const {
    out << "Use: application.exe /entry <item name> [item params]" << std::endl;
    PrintItems(out);
}

int Registry::Run(ArgStringList args, const std::string& defaultItem, bool debugMode, std::ostream& out) const {
    std::string name = defaultItem;
    // In debug mode "/entry dump x" selects "dump" and leaves only "x" as its parameter.
    // Otherwise, or when no name follows "/entry", the words stay in args and go to the default
    // item.
    if (args.size() >= 2 && args[0] == "/entry" && debugMode) {
        name = args[1];
        args.pop_front();
        args.pop_front();
    }
    if (name.empty()) name = "entry_help";

    const auto found = m_items.find(name);
    if (found == m_items.end()) {
        out << "AppEntry: can't found item " << name << std::endl;
        PrintItems(out);
        return -1;
    }
    // Looked up first, so an unknown name can still be reported on the console.
    if (!debugMode && !found->second.console) Platform::CloseConsole();
    int result = 0;
    // Passes the exit code out through the captured result. StartError is turned into an exit code
    // inside the call, so it does not reach OsTryCatch as an escaped exception.
    auto call = [&] {
        try {
            result = ESS_CHECKED_CALL(found->second.fn, args);
        } catch (const StartError& e) {
            std::cerr << "Start-up failed: " << Utils::WideToUtf8(e.Text()) << std::endl;
            result = c_startErrorExitCode;
        }
    };
    Utils::ExecuterWrapper executor(call);
    if (auto escaped = Platform::OsTryCatch(executor, Platform::OsTryCatchType::enOsTCTDefault)) {
        ESS::HaltOnUnexpected(*escaped, L"Utils::AppEntry::Run");
    }
    return result;
}

}  // namespace details

DelayInit::Functor RegisterItem(const char* name, const EntryFn& fn, bool console) {
    // Captures the name as a bare pointer but the function by value, which is why the text must
    // outlive the delay.
    return DelayInit::Functor([name, fn, console] { details::Instance().AddItem(name, fn, console); }, "", 0);
}

ArgStringList MakeArgList(int argc, char* const* argv, bool filterMacArgs) {
    ArgStringList list;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (filterMacArgs && (StartsWithNoCase(arg, "-psn_") || StartsWithNoCase(arg, "-qmljsdebugger"))) continue;
        list.push_back(arg);
    }
    return list;
}

int Run(const std::string& defaultItem, bool debugMode) {
    const ExeName& exe = ExeName::Instance();
    ArgStringList args = MakeArgList(exe.MainArgc(), exe.MainArgv(), false);
    if (!args.empty()) args.pop_front();  // the program path
    return details::Instance().Run(std::move(args), defaultItem, debugMode, std::cout);
}

std::vector<std::string> ItemNames() { return details::Instance().ItemNames(); }

namespace {

int EntryHelp(const ArgStringList&) {
    details::Instance().PrintUsage(std::cout);
    return 0;
}

const DelayInit::Functor g_entryHelp = RegisterItem("entry_help", EntryHelp, true);

}  // namespace

}  // namespace Utils::AppEntry
