#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/greg_date.hpp>
#include <boost/date_time/posix_time/ptime.hpp>

namespace ObLogV2::LogReader {

// One record of a plain log file: its first line and the "||" lines that follow it.
// A default Line (empty text) marks the end of the file.
struct Line {
    std::wstring m_text;     // the whole first line
    std::string m_path;      // trimmed
    std::string m_tag;       // trimmed
    std::string m_time;      // as written
    std::string m_thread;    // as written
    std::vector<std::wstring> m_continuationLines;  // whole, "||" included

    // The part after the last "|" (the message when it holds no "|"); empty without "|".
    std::wstring GetText() const;

    // The time stamp, dated by the local calendar day on which it is read.
    boost::posix_time::ptime GetDateTime() const;
    // The same for a given reading day. The file carries no year: the record gets the
    // latest year in which its day exists and is not after the reading day (one day of
    // slack for clocks and zones), so December records read in January fall in the
    // previous year and "02/29" falls in a leap year.
    boost::posix_time::ptime GetDateTime(const boost::gregorian::date& readDay) const;
};

// Reads back a plain log file written by the CSV formatter: a header of "|"-separated
// column names, then one line per record, each optionally followed by "||" lines.
class Reader {
public:
    // Throws ESS::Exception when the file cannot be opened or the header lacks one of
    // "path", "tag", "time" and "thread".
    explicit Reader(const std::filesystem::path& path);

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next record; a Line with an empty text at the end of the file.
    Line ReadLine();

    // The pushed-back line when there is one, otherwise the next line of the file without
    // its line end (empty at the end of the file).
    std::string PopLine();
    // Keeps one non-empty line for the next PopLine.
    void PushLine(const std::string& s);

    const std::string& Header() const { return m_header; }
    std::uint64_t SkippedLines() const { return m_skippedLines; }
    std::uint64_t LinesRead() const { return m_linesRead; }

private:
    // The next line (pushed-back first); false at the end of the file.
    [[nodiscard]] bool TakeLine(std::string& line);
    [[nodiscard]] bool ReadFileLine(std::string& line);
    bool AtEnd() const;
    int FindColumn(const std::vector<std::string>& names, const std::string& name) const;

    std::ifstream m_file;
    std::string m_header;
    int m_pathPos = -1;
    int m_tagPos = -1;
    int m_timePos = -1;
    int m_threadPos = -1;
    std::uint64_t m_skippedLines = 0;
    std::uint64_t m_linesRead = 0;
    std::string m_buffLine;
};

}  // namespace ObLogV2::LogReader
