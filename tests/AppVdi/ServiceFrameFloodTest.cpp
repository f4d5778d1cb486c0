// The service run by root against another account that streams large frames at its
// listeners: each frame's header announces 60 MiB and its payload follows at full speed.
// The listeners refuse such frames at their header, so the service never buffers them.

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "KvOpFolder.h"
#include "SyncWsClient.h"

#ifndef VDI_EXECUTABLE
#error "VDI_EXECUTABLE names the program"
#endif
#ifndef VDI_KV_TEST_HOST
#error "VDI_KV_TEST_HOST names the service's test host"
#endif

namespace {

using KvTesting::ChildRun;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t c_frameBytes = 60ull * 1024 * 1024;
constexpr int c_connections = 4;
constexpr std::size_t c_residentBytesMax = 100'000'000;
constexpr uid_t c_strangerId = 65534;
constexpr std::chrono::seconds c_streamLimit{90};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool c_sanitized = true;  // the sanitizer's own memory comes on top: only the growth counts
#else
constexpr bool c_sanitized = false;
#endif

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"); nothing when unreadable.
std::optional<std::size_t> StatusBytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return std::nullopt;
}

// A connection on loopback whose WebSocket upgrade the server accepted; -1 otherwise.
int ConnectUpgraded(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const timeval limit{10, 0};
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    std::string answer;
    char byte = 0;
    while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < 4096 && ::recv(fd, &byte, 1, 0) == 1) {
        answer += byte;
    }
    if (answer.rfind("HTTP/1.1 101", 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// In the stranger's process: the connections each send a frame header announcing
// c_frameBytes and then its payload, all at once, until each is sent or refused. 0 when
// every connection was upgraded and came to its end in time.
int StreamFrames(int port) {
    struct Stream {
        int m_fd;
        std::string m_pending;     // header bytes not yet sent
        std::uint64_t m_left;      // payload bytes not yet sent
    };
    std::vector<Stream> streams;
    for (int i = 0; i < c_connections; ++i) {
        const int fd = ConnectUpgraded(port);
        if (fd < 0) return 10;
        std::string header = {'\x81', '\xFF'};  // final text frame, masked, 64-bit length
        for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((c_frameBytes >> shift) & 0xFF);
        header.append(4, '\0');  // a zero mask: the payload goes as it is
        streams.push_back({fd, header, c_frameBytes});
    }
    const std::vector<char> chunk(64 * 1024, 'a');
    const Clock::time_point deadline = Clock::now() + c_streamLimit;
    for (;;) {
        std::vector<pollfd> open;
        for (const Stream& s : streams) {
            if (s.m_fd >= 0) open.push_back({s.m_fd, POLLOUT, 0});
        }
        if (open.empty()) return 0;
        if (Clock::now() > deadline) return 11;
        if (::poll(open.data(), open.size(), 1000) < 0 && errno != EINTR) return 12;
        for (Stream& s : streams) {
            if (s.m_fd < 0) continue;
            const bool header = !s.m_pending.empty();
            const std::size_t size =
                header ? s.m_pending.size() : static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), s.m_left));
            const ssize_t sent =
                ::send(s.m_fd, header ? s.m_pending.data() : chunk.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (sent > 0 && header) s.m_pending.erase(0, static_cast<std::size_t>(sent));
            if (sent > 0 && !header) s.m_left -= static_cast<std::uint64_t>(sent);
            if (sent <= 0 || (s.m_pending.empty() && s.m_left == 0)) {  // refused, or all sent
                ::close(s.m_fd);
                s.m_fd = -1;
            }
        }
    }
}

// Runs StreamFrames as the stranger in a child; its exit code, or nothing when it did not
// end in time.
std::optional<int> StreamFramesAsStranger(int port) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(c_strangerId, c_strangerId, c_strangerId) != 0 ||
            ::setresuid(c_strangerId, c_strangerId, c_strangerId) != 0) {
            ::_exit(20);
        }
        ::_exit(StreamFrames(port));
    }
    if (child < 0) return std::nullopt;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd ended{pidfd, POLLIN, 0};
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(c_streamLimit + std::chrono::seconds(10));
    const bool inTime = pidfd >= 0 && ::poll(&ended, 1, static_cast<int>(limit.count())) == 1;
    if (pidfd >= 0) ::close(pidfd);
    if (!inTime) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!inTime || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

class ServiceFrameFlood : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service runs as root, the frames come from uid 65534";
        m_host = std::make_unique<ChildRun>(
            VDI_KV_TEST_HOST, std::vector<std::string>{"desktop-listener"}, std::filesystem::temp_directory_path(),
            std::vector<std::string>{"TMPDIR=" + std::filesystem::temp_directory_path().string()});
        std::smatch ports;
        ASSERT_TRUE(m_host->WaitForMatch("listening on ([0-9]+)\ndesktop listening on ([0-9]+)\n", &ports))
            << m_host->Output();
        m_kvPort = std::stoi(ports[1].str());
        m_desktopPort = std::stoi(ports[2].str());
        m_folder = std::make_unique<KvTesting::KvOpFolder>(VDI_EXECUTABLE, m_kvPort);
    }
    void TearDown() override {
        if (!m_host) return;
        EXPECT_NO_THROW(m_host->Type("q")) << m_host->Output();
        EXPECT_EQ(m_host->WaitExit(), 0) << m_host->Output();
    }

    std::unique_ptr<ChildRun> m_host;
    std::unique_ptr<KvTesting::KvOpFolder> m_folder;
    int m_kvPort = -1;
    int m_desktopPort = -1;
};

TEST_P(ServiceFrameFlood, FourStreamedFramesOf60MiBLeaveItSmallAndServing) {
    const std::string listener = GetParam();
    const std::optional<std::size_t> before = StatusBytes(m_host->Pid(), "VmRSS");
    ASSERT_TRUE(before.has_value());

    EXPECT_EQ(StreamFramesAsStranger(listener == "desktop" ? m_desktopPort : m_kvPort), 0);

    // The peak, so that frames buffered for a while and then dropped count too.
    const std::optional<std::size_t> peak = StatusBytes(m_host->Pid(), "VmHWM");
    ASSERT_TRUE(peak.has_value());
    EXPECT_LT(*peak - std::min(*peak, *before), c_residentBytesMax) << "resident before: " << *before;
    if (!c_sanitized) {
        EXPECT_LT(*peak, c_residentBytesMax);
    }

    // Still serving: a request is answered, a desktop application's connection taken.
    const std::unique_ptr<ChildRun> write = m_folder->Start({"write", "a", "1"});
    EXPECT_EQ(write->WaitExit(), 0) << write->Output();
    EXPECT_NE(write->Output().find("\"result\" : \"OK\""), std::string::npos) << write->Output();
    WsTesting::SyncClient desktop(m_desktopPort);
    EXPECT_TRUE(desktop.Ok());
}

INSTANTIATE_TEST_SUITE_P(Listeners, ServiceFrameFlood, testing::Values("key-value", "desktop"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "desktop" ? "Desktop" : "KeyValue";
                         });

}  // namespace
