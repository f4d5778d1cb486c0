/*
 * Gives channel tests a folder, a captured log and raw socket helpers for the far end. The
 * constructor points VdpShim at a folder inside a temporary directory, and the destructor sets an
 * empty path again. A test listens in Folder(), lets the desktop side connect, takes the far end
 * with AcceptOne and then exchanges bytes through SendRaw and ReceiveOne.
 */
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ObLogV2/LogCapture.h"
#include "Platform/UniqueFd.h"
#include "Support/TempDir.h"
#include "Utils/ByteArray.h"
#include "VdpShim/SocketChannel.h"

namespace VdiApiTesting {

// A channel folder of the test's own, a captured log, and the raw far end.
class ChannelFixture : public ::testing::Test {
protected:
    std::filesystem::path Folder() const { return VdpShim::ChannelFolder(); }

    // Waits (bounded) for the desktop side's connection on a listener.
    static Platform::UniqueFd AcceptOne(VdpShim::ChannelListener& listener) {
        pollfd wait{listener.Fd(), POLLIN, 0};
        // poll returns 0 on time-out and -1 on error; both give an empty descriptor, which callers
        // have to check.
        if (::poll(&wait, 1, 5000) != 1) return Platform::UniqueFd();
        return listener.Accept();
    }
    // Waits (bounded) for one message on a connected socket; empty on time-out or end.
    static std::string ReceiveOne(int fd, int timeoutMs = 5000, std::size_t limit = 65536) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) != 1) return {};
        std::string data(limit, '\0');
        const ssize_t n = ::recv(fd, data.data(), data.size(), 0);
        // recv gives 0 at the end and -1 on error, and both become an empty string.
        data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return data;
    }
    static void SendRaw(int fd, const std::string& bytes) {
        // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that would
        // end the test process. A failed assertion leaves only this function, so the caller
        // carries on.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    bool Logged(const std::string& tag, const std::string& text) const {
        const std::vector<std::string> lines = m_captured.Lines(tag);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::size_t CountLogged(const std::string& tag, const std::string& text) const {
        const std::vector<std::string> lines = m_captured.Lines(tag);
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    ChannelFixture() { VdpShim::SetChannelFolder(m_runtime / "vch"); }
    ~ChannelFixture() override { VdpShim::SetChannelFolder({}); }

    Testing::TempDir m_runtime;
    LogTesting::CapturedRoot m_captured;
    // Built from m_captured, so it must stay declared after it.
    ObLogV2::Log m_log{m_captured.R(), "Test", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Allow};
};

inline std::string Bytes(const Utils::ByteArray& data) {
    return data.IsNull() ? std::string() : std::string(reinterpret_cast<const char*>(data.Data()), data.Size());
}

}  // namespace VdiApiTesting
