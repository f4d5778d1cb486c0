#pragma once

// Session changes as the channel code sees them: registered threads receive
// WM_WTSSESSION_CHANGE messages with the change code in wParam through their own message
// queue (Win32::PeekThreadMessage). Two sources post them: a channel whose peer hung up
// (code 4, remote disconnect) and the end of the login session (code 11, terminate), read
// from logind's record of the session when a read of the channel brings nothing.

#include <cstdint>
#include <filesystem>
#include <string>

namespace VdpShim::SessionWatch {

// Where logind keeps its session records, and which record is ours.
struct LoginSessionSource {
    std::filesystem::path m_folder = "/run/systemd/sessions";
    std::string m_id;  // empty: the process has no login session to watch
};

// The kernel's audit session of the process (/proc/self/sessionid), else $XDG_SESSION_ID;
// empty when neither names one.
std::string OwnLoginSessionId();

// Replaces the source (tests); the default is {"/run/systemd/sessions", OwnLoginSessionId()}.
void SetLoginSessionSource(const LoginSessionSource& source);

// Adds a receiver (a kernel thread id); a login session whose record exists now is watched
// from then on. Non-zero on success.
int Register(std::uint64_t receiver, std::uint32_t flags);
// Non-zero when the receiver was registered.
int UnRegister(std::uint64_t receiver);

// Posts the change code to every receiver.
void Notify(std::uint64_t code);

// Looks at the login session once: a watched record that is gone or says "STATE=closing"
// gives code 11, once per registration.
void Poll();

// What a session record says: true when it tells that the session is ending.
bool RecordSaysClosing(const std::string& text);

}  // namespace VdpShim::SessionWatch
