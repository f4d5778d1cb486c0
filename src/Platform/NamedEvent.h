#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace Platform {

// An event with a name that processes meet at: the first opener creates it and learns that
// it is the first; later openers learn that it already existed and may signal it. Once
// signalled it stays set while any process holds it open; when the last holder is gone
// (also by a crash) the next opener gets a fresh event.
//
// It lives in the runtime folder of the account (root: /run/velorin-vdi; others:
// $XDG_RUNTIME_DIR, else /run/user/<uid>, else a private /tmp/velorin-vdi-<uid>) as a lock
// file that every holder keeps locked (shared) and a FIFO that carries the signalled state.
// Both are readable and writable by their owner only, so only the same account (or root)
// can open and signal the event; an object found owned by another account is not ours and
// is refused.
class NamedEvent {
public:
    // The name must not be empty nor hold a backslash. Throws ESS::Exception
    // "CreateEvent() failed: <system text>".
    explicit NamedEvent(const std::wstring& nameIn);
    // The same in a given folder.
    NamedEvent(const std::wstring& nameIn, const std::filesystem::path& folder);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    bool AlreadyExisted() const;
    // Throws ESS::Exception "SetEvent() failed: <system text>".
    void Signal();
    // Throws ESS::Exception "WaitForSingleObject() failed: <system text>".
    bool Signaled() const;

    // The folder events of this account live in, created when missing; throws
    // ESS::Exception "CreateEvent() failed: <system text>" when there is no safe one.
    static std::filesystem::path DefaultFolder();
    // The file-name stem an event name takes: letters, digits, '-', '_' and '.' (not
    // leading) stay, every other byte of its UTF-8 text becomes "%XX".
    static std::string FileStem(const std::wstring& name);

    struct Data;

private:
    std::unique_ptr<Data> m_data;
};

}  // namespace Platform
