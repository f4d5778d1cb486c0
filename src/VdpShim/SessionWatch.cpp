/*
 * Keeps a process-wide table of receiving threads and posts session-change messages to their
 * queues. Notify sends a given code to every receiver at once, while Poll reads the login
 * session's record and sends the terminate code to the receivers that still wait for it. The
 * table, the record's source and the per-receiver flags share one mutex, which each public
 * function that touches them holds for its whole run.
 */
#include "VdpShim/SessionWatch.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include <boost/algorithm/string/trim.hpp>

#include "Platform/LinuxImpl/ThreadMessageQueue.h"
#include "VdpShim/ChannelApi.h"

namespace VdpShim::SessionWatch {

namespace {

// A login end is due to a receiver while m_watchLogin is set and m_loginEndPosted is not.
struct Receiver {
    bool m_watchLogin = false;  // the record existed when it registered
    bool m_loginEndPosted = false;
};

struct State {
    std::mutex m_mutex;
    std::optional<LoginSessionSource> m_source;
    std::map<std::uint64_t, Receiver> m_receivers;
};

State& Watch() {
    static State* const state = new State;  // threads may still read channels while statics go
    return *state;
}

// Call with the mutex held: the first use fills in the default source, and later calls keep it
// until SetLoginSessionSource replaces it.
const LoginSessionSource& Source(State& state) {
    if (!state.m_source) state.m_source = LoginSessionSource{"/run/systemd/sessions", OwnLoginSessionId()};
    return *state.m_source;
}

// Absent when the record cannot be read at all.
std::optional<std::string> ReadRecord(const LoginSessionSource& source) {
    if (source.m_id.empty()) return std::nullopt;
    std::ifstream in(source.m_folder / source.m_id);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Call with the mutex held. A failed post is ignored, so one thread that is gone does not keep the
// code from the others.
void PostAll(const State& state, std::uint64_t code) {
    for (const auto& [receiver, info] : state.m_receivers) {
        static_cast<void>(
            Win32::PostThreadMessage(static_cast<std::uint32_t>(receiver), c_wmWtsSessionChange, code, 0));
    }
}

}  // namespace

std::string OwnLoginSessionId() {
    std::ifstream in("/proc/self/sessionid");
    std::string id;
    // 4294967295 is the kernel's "no audit session".
    if (in >> id && id != "4294967295" && !id.empty()) return id;
    const char* env = std::getenv("XDG_SESSION_ID");
    if (env == nullptr) return {};
    id = env;
    // A record name, never a path.
    return id.find('/') == std::string::npos && id != "." && id != ".." ? id : std::string();
}

void SetLoginSessionSource(const LoginSessionSource& source) {
    State& state = Watch();
    const std::lock_guard<std::mutex> lock(state.m_mutex);
    state.m_source = source;
}

int Register(std::uint64_t receiver, std::uint32_t /*flags*/) {
    State& state = Watch();
    const std::lock_guard<std::mutex> lock(state.m_mutex);
    Receiver info;
    const std::optional<std::string> record = ReadRecord(Source(state));
    // With no record, or one already closing, the login is not watched; otherwise the next Poll
    // would report an end that this receiver did not see happen.
    info.m_watchLogin = record.has_value() && !RecordSaysClosing(*record);
    // Registering the same thread again replaces its entry, which also clears m_loginEndPosted and
    // so allows one more terminate message.
    state.m_receivers[receiver] = info;
    return 1;
}

int UnRegister(std::uint64_t receiver) {
    State& state = Watch();
    const std::lock_guard<std::mutex> lock(state.m_mutex);
    return state.m_receivers.erase(receiver) != 0 ? 1 : 0;
}

void Notify(std::uint64_t code) {
    State& state = Watch();
    const std::lock_guard<std::mutex> lock(state.m_mutex);
    PostAll(state, code);
}

void Poll() {
    State& state = Watch();
    const std::lock_guard<std::mutex> lock(state.m_mutex);
    bool watched = false;
    for (const auto& [receiver, info] : state.m_receivers)
        watched = watched || (info.m_watchLogin && !info.m_loginEndPosted);
    // Spares reading the file when nobody waits for the login's end, as after every watching
    // receiver has been told.
    if (!watched) return;
    const std::optional<std::string> record = ReadRecord(Source(state));
    if (record && !RecordSaysClosing(*record)) return;
    for (auto& [receiver, info] : state.m_receivers) {
        if (!info.m_watchLogin || info.m_loginEndPosted) continue;
        // Set before the post and whatever its result, so a later Poll does not send the code
        // again.
        info.m_loginEndPosted = true;
        static_cast<void>(Win32::PostThreadMessage(static_cast<std::uint32_t>(receiver), c_wmWtsSessionChange,
                                                   c_wtsSessionTerminate, 0));
    }
}

bool RecordSaysClosing(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        boost::algorithm::trim(line);
        // The whole trimmed line has to match: " STATE=closing " counts, "STATE=closing2" and
        // "OLDSTATE=closing" do not.
        if (line == "STATE=closing") return true;
    }
    return false;
}

}  // namespace VdpShim::SessionWatch
