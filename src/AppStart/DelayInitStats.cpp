/*
 * Builds a text report of the start-up items and run modes and writes it to a file when the
 * environment asks for it. WriteDelayInitStats fetches the run-mode names itself, joins them with
 * the caller's descriptions in a short-lived DelayInitStats and writes what ToText returns.
 * Failures that it handles end as a line on standard error.
 */
#include "AppStart/DelayInitStats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "ESS/Exceptions.h"
#include "Platform/OpenFileForWrite.h"
#include "Utils/AppEntry.h"
#include "Utils/StringUtils.h"
#include "Utils/TextFileWriter.h"

namespace AppStart {

namespace {

const std::string c_rule(51, '=');

}  // namespace

// Both vectors are kept by reference and must outlive the object. The anonymous count is taken
// once here, so a later change to descriptions would make the report disagree with itself.
DelayInitStats::DelayInitStats(const std::vector<std::string>& descriptions, const std::vector<std::string>& entries)
    : m_descriptions(descriptions),
      m_anonymousCount(static_cast<std::size_t>(
          std::count_if(descriptions.begin(), descriptions.end(), [](const std::string& d) { return d.empty(); }))),
      m_entries(entries) {}

// For descriptions {"A", "", ""} and entries {"x", "y"} the head shows 3, 2 and 2 and there is no
// warning. With a third entry the counts 3 and 2 differ and the warning appears.
std::wstring DelayInitStats::ToText() const {
    std::vector<std::string> lines;
    lines.push_back("\n" + c_rule);
    lines.push_back(" Total delayed items     : " + std::to_string(m_descriptions.size()) +
                    "\n Anonymous delayed items : " + std::to_string(m_anonymousCount) +
                    "\n Total entry items       : " + std::to_string(m_entries.size()));
    // Every run-mode registration adds one anonymous item; a difference reveals others.
    if (m_entries.size() != m_anonymousCount) lines.push_back(" Warning: anonymous registrations for DelayInit item(s)");
    lines.push_back(c_rule);
    lines.push_back(" DelayInit items (excluding anonymous):");
    for (const std::string& description : m_descriptions) {
        if (!description.empty()) lines.push_back("\t" + description);
    }
    lines.push_back(c_rule);
    lines.push_back(" Entry items:");
    for (const std::string& entry : m_entries) lines.push_back("\t" + entry);

    std::string text;
    // Breaks go only between the lines, so the text itself ends without one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) text += '\n';
        text += lines[i];
    }
    return Utils::Utf8ToWide(text);
}

void WriteDelayInitStats(const std::vector<std::string>& descriptions, const std::filesystem::path& folder) {
    if (std::getenv(c_delayInitStatsVar) == nullptr) return;
    const std::filesystem::path path = folder / "DelayInitStats.txt";
    const std::vector<std::string> entries = Utils::AppEntry::ItemNames();
    try {
        // Beside the executable, where a privileged run writes it too: never through a name
        // someone else put there.
        Utils::TextFileWriter::Options options;
        options.policy = Platform::WritePolicy::Private;
        Utils::TextFileWriter writer(path, false, true, true, options);
        // Two kinds of failure meet here: a false result is told just below, an ESS exception in
        // the handler. Exceptions of other types go on to the caller.
        if (writer.Write(DelayInitStats(descriptions, entries).ToText(), true)) return;
        std::fprintf(stderr, "DelayInitStats: can't write %s\n", path.string().c_str());
    } catch (const ESS::BaseException& e) {
        std::fprintf(stderr, "DelayInitStats: %s\n", Utils::WideToUtf8(e.Text()).c_str());
    }
}

}  // namespace AppStart
