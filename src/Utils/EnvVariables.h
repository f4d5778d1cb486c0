#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace Utils {

// An environment as a value: (name, value) entries in the order of the block they came
// from. Names compare exactly; with several entries of one name, the first one counts.
// It is handed to a process launch as the child's whole environment; the process's own
// environment is never changed.
class EnvVariables {
public:
    using Entry = std::pair<std::string, std::string>;

    EnvVariables() = default;
    explicit EnvVariables(std::vector<Entry> entries) : m_entries(std::move(entries)) {}
    EnvVariables(std::initializer_list<Entry> entries) : m_entries(entries) {}

    // The process's environment now.
    static EnvVariables Current();
    // From "name=value" texts: the name is what comes before the first "=" (a text that
    // begins with "=" has an empty name), the value what follows it.
    static EnvVariables FromTexts(const std::vector<std::string>& texts);

    // The value of the first entry with the name; empty when there is none.
    std::string Get(const std::string& name) const;
    // Sets the value of the first entry with the name; false when there is none.
    bool Replace(const Entry& entry);
    void Add(const Entry& entry) { m_entries.push_back(entry); }

    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// The environment with the folders of the programs to launch appended to the search-path
// variable varName (sorted, each once, none already in it); unchanged when the variable
// is missing or empty. The list separator is ':'.
EnvVariables UpdateEnvByLaunchPath(const std::string& varName, const std::vector<std::filesystem::path>& launchPaths,
                                   const EnvVariables& env);

namespace details {
// The same with a given list separator.
EnvVariables UpdateEnvByLaunchPath(const std::string& varName, const std::vector<std::filesystem::path>& launchPaths,
                                   const EnvVariables& env, wchar_t separator);
}  // namespace details

}  // namespace Utils
