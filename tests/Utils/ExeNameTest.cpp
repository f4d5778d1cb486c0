#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ExePath.h"
#include "Support/AssertionCatcher.h"
#include "Utils/CmdLineSplitter.h"
#include "Utils/ExeName.h"

namespace {

std::vector<std::string> Args(int argc, char* const* argv) {
    std::vector<std::string> out(argv, argv + argc);
    EXPECT_EQ(argv[argc], nullptr);
    return out;
}

using List = std::vector<std::string>;

TEST(ExeName, SplitsTheCommandLineAtTheBraces) {
    struct Case {
        List argv;
        List main;
        List split;
    };
    const Case cases[] = {
        {{"/bin/sh", "a", "b"}, {"/bin/sh", "a", "b"}, {"/bin/sh"}},
        {{"/bin/sh", "x", "{", "y", "z"}, {"/bin/sh", "x"}, {"/bin/sh", "y", "z"}},
        {{"/bin/sh", "y", "z", "}", "x"}, {"/bin/sh", "x"}, {"/bin/sh", "y", "z"}},
        {{"/bin/sh", "x", "{", "y", "}", "z"}, {"/bin/sh", "z"}, {"/bin/sh", "x", "{", "y"}},
        {{"/bin/sh", "}", "a"}, {"/bin/sh", "a"}, {"/bin/sh"}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv;
        for (const auto& a : c.argv) argv.push_back(a.c_str());
        const Utils::ExeName exe(static_cast<int>(argv.size()), argv.data(), "{", "}");
        EXPECT_EQ(Args(exe.MainArgc(), exe.MainArgv()), c.main);
        EXPECT_EQ(Args(exe.SplitArgc(), exe.SplitArgv()), c.split);
    }
}

TEST(ExeName, RefusesASecondSeparatorAndAnEmptyCommandLine) {
    Testing::AssertionCatcher catcher;
    const char* twice[] = {"/bin/sh", "{", "a", "{"};
    EXPECT_EQ(catcher.Catch([&] { Utils::CmdLineSplitter(4, twice, "{"); }), L"leftSide");
    EXPECT_EQ(catcher.Catch([&] { Utils::CmdLineSplitter(0, twice, "{"); }), L"argc >= 1");
}

TEST(ExeName, TheExecutablePathIsTheRunningFileWhateverArgv0Claims) {
    // argv[0] is the starter's choice (exec -a): an existing absolute path that is not
    // this program must not move the executable's folder.
    const char* otherProgram[] = {"/bin/sh"};
    const char* relative[] = {"some-relative-name"};
    const char* missing[] = {"/no/such/program"};
    for (const char* const* argv : {otherProgram, relative, missing}) {
        SCOPED_TRACE(argv[0]);
        const Utils::ExeName exe(1, argv, "{", "}");
        EXPECT_EQ(exe.GetExeName(), Platform::ExeFilePath());
        EXPECT_EQ(exe.GetExePath(), Platform::ExeFileNativePath());
        EXPECT_EQ(exe.GetExeNameRaw(), Platform::ExeFileNativePath().native());
        EXPECT_EQ(exe.Folder(), Platform::ExeFileNativePath().parent_path());
    }
}

TEST(ExeName, DescribesTheCommandLineInThreeLines) {
    const char* argv[] = {"/bin/sh", "/entry", "tests"};
    const Utils::ExeName exe(3, argv, "{", "}");
    const std::wstring binary = Platform::ExeFilePath();
    EXPECT_EQ(exe.ToText(), L"    main[3]: /bin/sh /entry tests \nsplitted[1]: /bin/sh \nBinary: " + binary + L"\n");
    EXPECT_EQ(exe.Dir(), binary.substr(0, binary.rfind(L'/')));
}

TEST(ExeName, PathsAreTakenRelativeToTheFolder) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"config.ini", L"/opt/vdi/config.ini"},
        {L"/etc/config.ini", L"/etc/config.ini"},
        {L"", L"/opt/vdi"},
        {L"../x/./y.ini", L"/opt/vdi/../x/./y.ini"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(Utils::PathRelativeTo(L"/opt/vdi", path), expected);
    EXPECT_EQ(Utils::PathRelativeTo(L"/", L"a"), L"/a");
}

}  // namespace
