/*
 * Turns the lines of a log file into records. The constructor reads the header and fixes the
 * column positions, on which every later ReadLine relies. All lines come through TakeLine, which
 * prefers a pushed-back line to the file; that lets ReadLine look one line too far for the end of
 * a record and leave that line to the next call.
 */
#include "ObLogV2/Utils/LogReader.h"

#include <algorithm>
#include <string_view>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "Utils/FileSystem.h"
#include "Utils/StringUtils.h"

namespace ObLogV2::LogReader {

namespace {

constexpr std::string_view c_utf8Bom = "\xEF\xBB\xBF";

// Every "|"-separated field, empty ones kept.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = line.find('|', start);
        if (bar == std::string::npos) break;
        fields.emplace_back(line, start, bar - start);
        start = bar + 1;
    }
    // The rest after the last bar counts even when empty: "a||b" gives three fields and an empty
    // line gives one.
    fields.emplace_back(line, start);
    return fields;
}

}  // namespace

Reader::Reader(const std::filesystem::path& path) {
    std::error_code ec;
    // On some platforms a stream opens a directory without an error and fails only on reading;
    // left unopened, it ends in the exception below.
    if (!std::filesystem::is_directory(path, ec)) m_file.open(path, std::ios::in);
    if (!m_file.is_open() || m_file.fail() || m_file.bad()) {
        ESS_THROW(ESS::Exception, L"Can't open log file " + Utils::FsPathToWide(path));
    }

    m_header = PopLine();
    // Left in place, the mark would become part of the first column's name, and a search for that
    // name would fail.
    if (m_header.starts_with(c_utf8Bom)) m_header.erase(0, c_utf8Bom.size());

    const std::vector<std::string> names = SplitFields(m_header);
    m_pathPos = FindColumn(names, "path");
    m_tagPos = FindColumn(names, "tag");
    m_timePos = FindColumn(names, "time");
    m_threadPos = FindColumn(names, "thread");
}

int Reader::FindColumn(const std::vector<std::string>& names, const std::string& name) const {
    // Names are compared whole and untrimmed, so " path" does not match; of duplicates the first
    // wins.
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) ESS_THROW(ESS::Exception, "Can't find header " + name);
    return static_cast<int>(found - names.begin());
}

Line Reader::ReadLine() {
    // Columns at positions 3, 2, 0 and 1 need four fields; the indexing below relies on this
    // minimum.
    const auto needed = static_cast<std::size_t>(std::max({m_pathPos, m_tagPos, m_timePos, m_threadPos})) + 1;

    std::string raw;
    std::vector<std::string> fields;
    for (;;) {
        if (!TakeLine(raw)) return Line();
        fields = SplitFields(raw);
        if (fields.size() >= needed) break;
        ++m_skippedLines;  // blank or too short for the columns
    }

    Line line;
    line.m_text = Utils::Utf8ToWide(raw);
    line.m_path = Utils::Trim(fields[m_pathPos]);
    line.m_tag = Utils::Trim(fields[m_tagPos]);
    line.m_time = fields[m_timePos];
    line.m_thread = fields[m_threadPos];

    std::string next;
    while (TakeLine(next)) {
        if (next.empty()) continue;
        if (!next.starts_with("||")) {
            // Already taken from the file, this line starts the next record and would be lost
            // otherwise. The blank check above also keeps PushLine's rule that the line is not
            // empty.
            PushLine(next);
            break;
        }
        line.m_continuationLines.push_back(Utils::Utf8ToWide(next));
    }
    return line;
}

std::string Reader::PopLine() {
    std::string line;
    static_cast<void>(TakeLine(line));  // nothing left: the empty line says so
    return line;
}

void Reader::PushLine(const std::string& s) {
    ESS_ASSERT(!s.empty());
    // An empty buffer means that nothing is pushed back, so there is room for one line, and never
    // for an empty one.
    ESS_ASSERT(m_buffLine.empty());
    m_buffLine = s;
}

bool Reader::TakeLine(std::string& line) {
    if (!m_buffLine.empty()) {
        line.swap(m_buffLine);
        // The swap has left the caller's old text in the buffer, which would otherwise come back
        // as a pushed-back line.
        m_buffLine.clear();
        return true;
    }
    return ReadFileLine(line);
}

bool Reader::ReadFileLine(std::string& line) {
    line.clear();
    if (AtEnd()) return false;
    std::istream& res = std::getline(m_file, line);
    // A last line without a line break sets only eof and still counts; fail together with eof
    // means that nothing was read.
    ESS_ASSERT(!res.fail() || res.eof());
    // Nothing taken: the file ended right after the previous line break.
    if (res.fail()) return false;
    ++m_linesRead;
    // Text-mode reading: a CR LF line end counts as a line break.
    if (line.ends_with('\r')) line.pop_back();
    return true;
}

bool Reader::AtEnd() const { return m_file.eof(); }

}  // namespace ObLogV2::LogReader
