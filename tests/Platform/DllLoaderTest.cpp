/*
 * Checks the library loader and the function tables built on it, using the maths library as one
 * that is sure to be present. LibmPath supplies its absolute path, which the loader and WinSysDll
 * then open; paths that do not exist cover the failing side. The error mode is state of the whole
 * process, so the first test sets it, watches it across loads and puts it back to 0.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/ErrorMode.h"
#include "Platform/LinuxImpl/DllLoader.h"
#include "Utils/StringUtils.h"

namespace {

// The absolute path of the maths library this program is linked with.
std::wstring LibmPath() {
    Dl_info info{};
    // The pointer's type picks the double version where cos is overloaded.
    double (*fn)(double) = &::cos;
    // Finds the file that holds the function's address; an empty result makes the calling test
    // fail early.
    if (::dladdr(reinterpret_cast<void*>(fn), &info) == 0 || info.dli_fname == nullptr) return {};
    return Utils::Utf8ToWide(info.dli_fname);
}

TEST(DllLoader, LoadsAbsolutePathsOnlyAndKeepsTheErrorMode) {
    const std::wstring libm = LibmPath();
    ASSERT_FALSE(libm.empty());
    ASSERT_EQ(libm.front(), L'/');
    // A value other than 0, so that a load which reset the mode would be noticed.
    Platform::SetErrorMode(5);

    Win32::DllLoader loader;
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_TRUE(loader.Load(libm, 0));
    EXPECT_TRUE(loader.IsLoaded());
    EXPECT_EQ(loader.Name(), libm);
    EXPECT_NE(::dlsym(loader.Module(), "cos"), nullptr);
    EXPECT_EQ(Platform::GetErrorMode(), 5u);

    // A second load first drops the library loaded before.
    EXPECT_FALSE(loader.Load(L"/no/such/library.so", 0));
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(loader.Name(), L"");
    EXPECT_EQ(Platform::GetErrorMode(), 5u);

    // The system's own search would accept this bare name; the loader has to refuse it because it
    // is not absolute.
    EXPECT_FALSE(loader.Load(L"libm.so.6", 0));
    EXPECT_FALSE(loader.Load(L"", 0));
    EXPECT_EQ(Platform::GetErrorMode(), 5u);
    Platform::SetErrorMode(0);
}

// Three names with one repeated give two entries. A name that is not found keeps its entry with a
// null address, so Address alone cannot tell it from a name never listed; Functions can.
TEST(DllLoader, TheFunctionTableHoldsEveryNameOnce) {
    Win32::WinSysDll dll({"cos", "no_such_function", "cos"}, LibmPath(), 0);
    EXPECT_TRUE(dll.IsLoaded());
    EXPECT_EQ(dll.Functions().size(), 2u);
    EXPECT_NE(dll.Address("cos"), nullptr);
    EXPECT_EQ(dll.Address("no_such_function"), nullptr);
    EXPECT_EQ(dll.Functions().count("no_such_function"), 1u);
    EXPECT_EQ(dll.Address("not_listed"), nullptr);

    Win32::WinSysDll missing({"a", "b"}, L"/no/such/library.so", 0);
    EXPECT_FALSE(missing.IsLoaded());
    ASSERT_EQ(missing.Functions().size(), 2u);
    for (const auto& [name, address] : missing.Functions()) EXPECT_EQ(address, nullptr) << name;
}

TEST(DllLoader, FillingTheModulesRegistersTheThreeSystemLibraries) {
    Win32::FillWinModules();
    const auto& modules = Win32::WinModules();
    // Joining the keys checks the names, their number and the order of iteration in one
    // comparison.
    std::wstring keys;
    for (const auto& [name, dll] : modules) keys += name + L" ";
    EXPECT_EQ(keys, L"COMBASE.DLL PROPSYS.DLL SHELL32.DLL ");
    const Win32::WinSysDll* combase = modules.at(L"COMBASE.DLL");
    EXPECT_FALSE(combase->IsLoaded());
    EXPECT_EQ(combase->Functions().size(), 11u);
    EXPECT_EQ(combase->Address("RoInitialize"), nullptr);
    EXPECT_EQ(modules.at(L"SHELL32.DLL")->Functions().size(), 2u);
    EXPECT_EQ(modules.at(L"PROPSYS.DLL")->Functions().count("InitPropVariantFromCLSID"), 1u);
}

}  // namespace
