/*
 * Takes over listening TCP sockets that a service manager opened before starting this process,
 * following the LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES protocol. PlanHandedSockets works on the
 * variables' text alone and yields one name per descriptor; TakeHandedSockets then checks the real
 * descriptors, numbered from 3 in the order of the names. A problem is reported as text in the
 * result, not thrown.
 */
#include "Platform/HandedSockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

namespace Platform {

namespace {

// The protocol's first descriptor (SD_LISTEN_FDS_START).
constexpr int c_firstFd = 3;
// Far above what any unit hands: a larger count is taken for a broken variable.
constexpr std::uint32_t c_mostFds = 1024;

// Accepts a whole text of decimal digits that fits 32 bits. Blanks, signs and trailing characters
// are refused: "12a" stops the parse before the end, and "4294967296" is out of range.
std::optional<std::uint32_t> Number(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread sets one
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<int> IntOption(int fd, int level, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, level, name, &value, &size) != 0 || size != sizeof value) return std::nullopt;
    return value;
}

}  // namespace

namespace details {

// An empty plan without an error means nothing was handed to this process; an empty plan with an
// error means the variables contradict each other. Names are stored only after every check has
// passed, so a plan with an error never has names.
HandedPlan PlanHandedSockets(const std::optional<std::string>& listenPid, const std::optional<std::string>& listenFds,
                             const std::optional<std::string>& listenFdNames, std::uint32_t ownPid) {
    HandedPlan plan;
    if (!listenPid || !listenFds) return plan;
    const std::optional<std::uint32_t> pid = Number(*listenPid);
    if (!pid) {
        plan.m_error = "LISTEN_PID '" + *listenPid + "' is no process id";
        return plan;
    }
    if (*pid != ownPid) return plan;  // handed to the process that started this one
    const std::optional<std::uint32_t> count = Number(*listenFds);
    if (!count || *count > c_mostFds) {
        plan.m_error = "LISTEN_FDS '" + *listenFds + "' is no count of descriptors";
        return plan;
    }
    std::vector<std::string> names;
    if (listenFdNames) {
        std::string::size_type from = 0;
        for (;;) {
            // Empty pieces count as names, so "web::admin" gives three: "web", "" and "admin".
            const std::string::size_type colon = listenFdNames->find(':', from);
            names.push_back(listenFdNames->substr(from, colon == std::string::npos ? std::string::npos : colon - from));
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
        // Splitting an empty text still yields one empty name, which would not match a count of
        // zero.
        if (*count == 0 && names.size() == 1 && names.front().empty()) names.clear();
        if (names.size() != *count) {
            plan.m_error = fmt::format("LISTEN_FDNAMES '{}' names {} descriptors, LISTEN_FDS counts {}", *listenFdNames,
                                       names.size(), *count);
            return plan;
        }
    } else {
        names.assign(*count, "unknown");  // the manager's own word for a socket without a name
    }
    plan.m_names = std::move(names);
    return plan;
}

// Returns the end of a sentence that the caller begins with the descriptor's number and name, or
// nothing when the socket is usable. The port is written only in that last case.
std::optional<std::string> ListeningSocketFault(int fd, std::uint16_t& port) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "is not open";
    if (!S_ISSOCK(st.st_mode)) return "is not a socket";
    const std::optional<int> type = IntOption(fd, SOL_SOCKET, SO_TYPE);
    const std::optional<int> protocol = IntOption(fd, SOL_SOCKET, SO_PROTOCOL);
    const std::optional<int> domain = IntOption(fd, SOL_SOCKET, SO_DOMAIN);
    // An option that could not be read compares unequal to every value, so a failed query is
    // refused here too.
    if (type != SOCK_STREAM || protocol != IPPROTO_TCP || (domain != AF_INET && domain != AF_INET6)) {
        return "is not a TCP socket of IPv4 or IPv6";
    }
    if (IntOption(fd, SOL_SOCKET, SO_ACCEPTCONN) != 1) return "is not listening";
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "has no address";
    port = ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                              : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::nullopt;
}

}  // namespace details

// Meant to be called once: the variables stay set, so a second call would plan the same descriptor
// numbers again. With a faulty plan there are no names, the loop does nothing and only the error
// comes back.
HandedSocketsResult TakeHandedSockets() {
    HandedSocketsResult result;
    const details::HandedPlan plan =
        details::PlanHandedSockets(Variable("LISTEN_PID"), Variable("LISTEN_FDS"), Variable("LISTEN_FDNAMES"),
                                   static_cast<std::uint32_t>(::getpid()));
    result.m_error = plan.m_error;
    for (std::size_t i = 0; i < plan.m_names.size(); ++i) {
        const int fd = c_firstFd + static_cast<int>(i);
        // Whatever it is, nothing this process starts inherits it.
        const int flags = ::fcntl(fd, F_GETFD);
        // Done before the checks, so that refused descriptors are covered as well. A negative
        // flags value means the descriptor is not open, which the check below reports.
        if (flags >= 0) static_cast<void>(::fcntl(fd, F_SETFD, flags | FD_CLOEXEC));
        HandedSocket socket;
        socket.m_name = plan.m_names[i];
        const std::optional<std::string> fault = details::ListeningSocketFault(fd, socket.m_port);
        if (fault) {
            // Only the first fault is kept; later sockets are still checked and taken, so a result
            // can hold both an error and usable sockets.
            if (result.m_error.empty()) {
                result.m_error = fmt::format("the descriptor {} handed as '{}' {}", fd, socket.m_name, *fault);
            }
            continue;
        }
        socket.m_fd = std::make_shared<const UniqueFd>(fd);
        result.m_sockets.push_back(std::move(socket));
    }
    return result;
}

}  // namespace Platform
