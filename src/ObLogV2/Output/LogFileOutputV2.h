#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/date_time/posix_time/ptime.hpp>

#include "ObLogV2/ObLogDirectionsV2.h"

namespace ObLogV2 {

class LogWriteBehind;

// How a file device hands its lines to the file.
enum class FileWriteMode {
    // Each line is in the file before the call that writes it returns.
    EachLine,
    // Lines are written on a thread of the device's own, in order (LogWriteBehind): at the
    // latest a fraction of a second later, at once after a Warning or above, and at the
    // end of the process, the fatal stop included. For the program's own log file, which
    // threads that relay traffic write to.
    Batched,
};

// What a file device does when its place cannot be prepared (the folder cannot be made).
enum class PlaceFailure {
    // The stop notice on standard error, as after a failed write, and the factory throws.
    Notice,
    // Neither notice nor exception (which would be logged as an error with its trace): the
    // factory gives a disabled device with an empty path, which tells the caller, who has a
    // fallback and says in its own words where the log goes instead.
    Quiet,
};

// The common part of the file devices: where the file goes, how it is named, and what
// happens when it cannot be prepared or written (one notice on standard error, then the
// device stays silent).
class LogFileOutputBase : public IOutputDevice {
public:
    // where: a folder (relative ones lie beside the executable; created when missing), or
    // a file name with an extension, which gets "_pid<id>" appended. A folder gets a new
    // file "log_<yymmdd_HHMMSS>_pid<id>[(n)].log", created here, exclusively and private.
    // A place that cannot be prepared leaves the path empty and the device disabled, with
    // the stop notice unless placeFailure is Quiet.
    LogFileOutputBase(const std::filesystem::path& where, bool enciphered,
                      PlaceFailure placeFailure = PlaceFailure::Notice);
    ~LogFileOutputBase() override;

    void Write(const std::wstring& line) final;
    std::wstring Info() override;
    bool AcceptsUtf8() const override { return m_acceptsUtf8; }
    void WriteUtf8(std::string_view line) final;
    void WriteUtf8Scratch(std::string& line) final;
    void Flush() final;

    const std::filesystem::path& FilePath() const { return m_filePath; }
    bool Enciphered() const { return m_enciphered; }
    bool Enabled() const { return m_enabled; }

protected:
    // Writes whole lines' bytes to the file, in the order they come, and may change them in
    // place; false when they did not all reach it.
    using FileWriteFn = std::function<bool(std::string& bytes)>;

    // Writes the line (with its line end) through Emit; false when it did not reach the file.
    virtual bool DoWrite(const std::wstring& line) = 0;
    // The same for a UTF-8 line; only called after AcceptUtf8().
    virtual bool DoWriteUtf8(std::string_view /*line*/) { return false; }
    // The same for a line the device may change.
    virtual bool DoWriteUtf8Scratch(std::string& line) { return DoWriteUtf8(line); }
    // Lets WriteUtf8 through: for a device whose file holds the UTF-8 text as it is.
    void AcceptUtf8() { m_acceptsUtf8 = true; }

    // Disables the device for good and tells the user once (unless notice is false), without
    // waiting for anyone.
    void StopLogging(bool notice = true);

    // Where Emit's bytes go, once, from the derived constructor. The function owns what it
    // writes to: in Batched mode the write-behind's thread calls it, and the base outlives
    // the derived part of the device.
    void SetFileWrite(FileWriteFn write, FileWriteMode mode);
    // Hands a line's bytes to the file the way SetFileWrite said (they may be changed);
    // false on a failure.
    [[nodiscard]] bool Emit(std::string& bytes);

private:
    std::filesystem::path MakeFilePath(const std::filesystem::path& folder, const std::filesystem::path& name);

    std::filesystem::path m_filePath;
    bool m_enabled = true;
    bool m_acceptsUtf8 = false;
    bool m_appendPid = true;
    const bool m_enciphered;
    FileWriteFn m_fileWrite;
    std::unique_ptr<LogWriteBehind> m_writeBehind;  // Batched mode only
};

// What the file-device factories return: the device and its file path.
struct [[nodiscard]] FileOutputResult {
    std::shared_ptr<IOutputDevice> m_device;
    std::filesystem::path m_path;
};

// A plain log file: UTF-8 with a byte-order mark, CR LF line ends, each line written on
// its own (EachLine) or batched. Throws Utils::TextFileWriter::Error "Can't open file <path>".
FileOutputResult CreateFileOutput(const std::filesystem::path& where, FileWriteMode mode = FileWriteMode::EachLine,
                                  PlaceFailure placeFailure = PlaceFailure::Notice);

namespace details {

// "log_<yymmdd_HHMMSS>_pid<id>" for a local time.
std::string LogFileBaseName(const boost::posix_time::ptime& localTime, std::uint64_t pid);

// Creates the first free file of "<base>.log", "<base>(1).log", "<base>(2).log" ... in
// the folder with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so that nobody else's file or
// link is ever taken over; empty when no name can be created.
std::filesystem::path CreateUniqueLogFile(const std::filesystem::path& folder, const std::string& base);

// The caption of the stop notice for the folder of the log file: "There is not enough
// disk space." below 1 MiB available, else (also when unknown) "Cannot write to log.".
std::string StopCaption(const std::filesystem::path& folder);

}  // namespace details

}  // namespace ObLogV2
