#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ObLogV2/ObLogRecordV2.h"
#include "Utils/IBasicInterface.h"

namespace ObLogV2 {

// Turns a record into one line (without a line end). Called only under the root's lock.
class IFormatter : public Utils::IBasicInterface {
public:
    virtual std::wstring Format(const LogRecord& record) = 0;
    // The same line encoded as UTF-8 (exactly the bytes Format's line encodes to), for
    // devices that take UTF-8 and so skip the wide text. Appends to out; false when the
    // formatter has no such form (then Format is used).
    virtual bool FormatUtf8(const LogRecord& /*record*/, std::string& /*out*/) { return false; }
    // True when FormatUtf8 may run on several threads at once, without the root's lock:
    // the root then formats a record for the first direction before taking the lock,
    // so that the lock is held only for writing.
    virtual bool Utf8Reentrant() const { return false; }
    // Written to the device when the direction is added; empty for none.
    virtual std::wstring Header() = 0;
    virtual std::wstring Footer() = 0;
    // A short status text for the root's description of its directions.
    virtual std::wstring Info() = 0;
};

// Takes formatted lines. Handles its own failures: nothing reaches the code that logs.
class IOutputDevice : public Utils::IBasicInterface {
public:
    virtual void Write(const std::wstring& line) = 0;
    virtual std::wstring Info() = 0;
    // Whether WriteUtf8 takes lines; devices that write UTF-8 anyway save the decoding.
    virtual bool AcceptsUtf8() const { return false; }
    // A line as UTF-8; called only when AcceptsUtf8.
    virtual void WriteUtf8(std::string_view /*line*/) {}
    // The same for a line in a scratch buffer of the caller's, which the device may change
    // (append its line end in place instead of copying the line, say).
    virtual void WriteUtf8Scratch(std::string& line) { WriteUtf8(line); }
    // Puts out at once what the device holds back from earlier lines; the root calls it
    // after a record of level Warning or above, so that a warning is in the file when
    // its writer goes on.
    virtual void Flush() {}
};

// The ordered output directions of the log root. Copies share formatters and devices.
class LogDirections {
public:
    struct Direction {
        std::string m_id;
        std::shared_ptr<IFormatter> m_formatter;
        std::shared_ptr<IOutputDevice> m_device;
        // Set once the direction's first failure has been reported; shared by the copies
        // of the directions, fresh for every Add. Used under the root's lock.
        std::shared_ptr<bool> m_failureReported{};

        bool Valid() const { return !m_id.empty() && m_formatter && m_device; }
    };

    // Writes the formatter's header (when there is one) to the device, then appends.
    // An invalid direction or a second one with the same id stops the process.
    void Add(const Direction& dir);
    // False when there is no direction with that id.
    [[nodiscard]] bool Remove(const std::string& id);
    void Clear() { m_list.clear(); }
    const Direction* Find(const std::string& id) const;

    std::size_t Size() const { return m_list.size(); }
    bool Empty() const { return m_list.empty(); }
    std::vector<Direction>::const_iterator begin() const { return m_list.begin(); }
    std::vector<Direction>::const_iterator end() const { return m_list.end(); }
    const Direction& operator[](std::size_t i) const { return m_list.at(i); }

    // One line per direction: "id '<id>'; formatter <type>[ '<info>']; device <type>[ '<info>']".
    std::string Describe() const;

private:
    std::vector<Direction> m_list;
};

}  // namespace ObLogV2
