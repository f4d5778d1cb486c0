#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/LinuxImpl/UnixSocketAddress.h"
#include "Platform/UniqueFd.h"
#include "Support/TempDir.h"

namespace {

using Platform::UnixSocketAddress;
using Platform::UniqueFd;

// A folder of its own whose path is at least `length` characters long, under the test's
// folder (which may be long already).
std::filesystem::path DeepFolder(const Testing::TempDir& base, std::size_t length) {
    std::filesystem::path folder = base.Path() / ("at-least-" + std::to_string(length));
    while (folder.string().size() < length) folder /= std::string(40, 'd');
    std::filesystem::create_directories(folder);
    return folder;
}

// A socket listens at folder/name and a client connects through a second address of it.
void ListenAndConnect(const std::filesystem::path& folder, const std::string& name) {
    const UnixSocketAddress address(folder, name);
    ASSERT_TRUE(address.Ok()) << address.Error();
    const UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listener.Get(), address.Sockaddr(), address.Length()), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    EXPECT_TRUE(std::filesystem::is_socket(folder / name));
    const UnixSocketAddress again(folder, name);
    const UniqueFd client(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.Get(), again.Sockaddr(), again.Length()), 0) << std::strerror(errno);
}

// Wherever a checkout or a temporary folder lies, the socket is made where it is asked for:
// 108 bytes of a socket address do not decide it.
TEST(UnixSocketAddress, ASocketFitsInAFolderOfAnyLength) {
    const Testing::TempDir base;
    for (const std::size_t length : {std::size_t{0}, std::size_t{100}, std::size_t{150}, std::size_t{400}}) {
        SCOPED_TRACE(length);
        ListenAndConnect(DeepFolder(base, length), "ObVlDVCh");
    }
}

TEST(UnixSocketAddress, WhatCannotFitIsAnErrorNamingThePath) {
    const Testing::TempDir base;
    const std::string longName(120, 'n');
    const UnixSocketAddress tooLong(base.Path(), longName);
    EXPECT_FALSE(tooLong.Ok());
    EXPECT_EQ(tooLong.Errno(), ENAMETOOLONG);
    EXPECT_EQ(tooLong.Error(), (base.Path() / longName).string() +
                                   ": the name is too long for a socket address (107 bytes at most)");

    const std::filesystem::path missing = DeepFolder(base, 120) / "missing";
    const UnixSocketAddress noFolder(missing, "ObVlDVCh");
    EXPECT_FALSE(noFolder.Ok());
    EXPECT_EQ(noFolder.Error(), (missing / "ObVlDVCh").string() + ": No such file or directory (its folder cannot be opened)");
}

}  // namespace
