#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ESS/Assert.h"
#include "ObLogV2/ObLogFormatV2.h"
#include "ObLogV2/ObLogStreamV2.h"
#include "ObLogV2/ObLogTagV2.h"

namespace ObLogV2 {

class LogRoot;
class Path;

// Unique: exactly the given name (a taken name becomes "<name>_err-N" and the conflict
// is logged); Generator: a numbered name "<name>-N" from the parent's counter.
enum class CtorMode : std::uint8_t { Unique = 0, Generator = 1 };

// Whether the node's children may outlive its handle quietly (Allow) or that is an
// error (Forbid: logged, and fatal in debug mode).
enum class ChildrenDetach : std::uint32_t { Forbid = 0, Allow = 1 };

// The handle of one node of the log tree; exactly one per node, never copied. Components
// own one, usually as a child of their owner's node, and pass it on by reference.
class Log {
public:
    class Impl;

    Log(const Log& parent, const std::string& name, CtorMode mode, ChildrenDetach detach);
    // A node without parent; only the log root makes one (its node "R").
    Log(LogRoot& root, const std::string& name);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Stops the process when the handle was destroyed.
    void AssertAlive() const {
        if (m_signature != c_aliveSignature) [[unlikely]]
            DeadHandle();
    }

    // Whether records of that level are written on this node (one atomic read).
    bool Active(short level) const;

    // A message: without arguments the text verbatim, with arguments a fmt format
    // ("{}" placeholders). The tag's level is tested first: a disabled message costs
    // nothing more. A format that fails is replaced by "Unable to format string '...'
    // for N args" under "LogError" on this node. Narrow texts are UTF-8.
    template <class... Args>
    void Add(const Tag& tag, const char* pMsg, Args&&... args) const {
        AddImpl(tag, pMsg, args...);
    }
    template <class... Args>
    void Add(const Tag& tag, const wchar_t* pMsg, Args&&... args) const {
        AddImpl(tag, pMsg, args...);
    }

    // A ready narrow text, written verbatim.
    void Put(const char* pData, const Tag& tag) const;
    // A stream that writes one record with the collected text when its last copy goes;
    // empty (writes nothing) when the tag is disabled now.
    Stream MakeStream(const Tag& tag) const;

    // Writes one record; checkActive 1 tests the tag's level first, 0 means the caller did.
    void Write(const Tag& tag, std::wstring text, int checkActive) const;
    // The same with a UTF-8 text.
    void Write(const Tag& tag, std::string_view utf8Text, int checkActive) const;

    // Sets the mask by hand (and on the whole subtree when recursive).
    void SetLevel(int levelMask, bool recursive);
    // Takes the configured mask of each node when useConfig and there is one, else the
    // given mask (children get their parent's). True when the configuration gave it.
    bool ApplyLevel(int levelMask, bool recursive, bool useConfig);
    // One "label = mask text" line per node from this one down, in creation order.
    std::string DumpLevels(bool tree) const;

    int LevelMask() const;
    const Path& GetPath() const;
    LogRoot& Root() const;
    Impl& GetImpl() const { return *m_impl; }

    // The record that replaces a message whose formatting failed.
    void ReportFormatFailure(const char* pMsg, std::uint64_t argCount) const;
    void ReportFormatFailure(const wchar_t* pMsg, std::uint64_t argCount) const;

private:
    static constexpr std::uint32_t c_aliveSignature = 0xC10A9901;

    template <class Char, class... Args>
    void AddImpl(const Tag& tag, const Char* pMsg, const Args&... args) const {
        if (pMsg == nullptr) [[unlikely]]
            ESS_HALT("pMsg != nullptr");
        if (!Active(tag.Level())) return;
        if constexpr (std::is_same_v<Char, char>) {
            // A narrow message stays UTF-8: the lines of the log files are UTF-8 too.
            Utils::FmtBuffer<char> buffer;
            std::string_view text;
            if (!Details::BuildUtf8Text(buffer, text, pMsg, args...)) {
                ReportFormatFailure(pMsg, sizeof...(Args));
                return;
            }
            Write(tag, text, 0);
        } else {
            std::wstring text;
            if (!Details::BuildText(text, pMsg, args...)) {
                ReportFormatFailure(pMsg, sizeof...(Args));
                return;
            }
            Write(tag, std::move(text), 0);
        }
    }

    [[noreturn]] void DeadHandle() const;

    std::uint32_t m_signature = c_aliveSignature;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace ObLogV2
