/*
 * Checks the registry on Linux from the in-memory map up to the key object that reads through it.
 * A key takes the current backend when it opens and turns values of several types into text, with
 * length limits counted in UTF-16 units. The fixture installs a fresh map for the length of a
 * test, so nothing of the host is read there. The last tests cover the expansion of environment
 * references, the registry filled from firmware files, and the default backend.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Platform/LinuxImpl/RegKey.h"
#include "Platform/Registry.h"
#include "Support/AssertionCatcher.h"
#include "Support/ScopedEnv.h"
#include "Support/TempDir.h"

namespace {

using Platform::RegRoot;
using Platform::RegValue;

// Spelled in capitals while some tests store or ask for "Software", so lookups through it also
// exercise the comparison without case.
const wchar_t* const c_key = L"SOFTWARE\\Vendor\\Product";

TEST(RegistryMap, KeysAndNamesIgnoreCaseAndOuterBackslashes) {
    Platform::RegistryMap registry;
    // The outer backslashes are dropped when the path is stored, so the lookups below find the key
    // without them.
    registry.SetValue(RegRoot::LocalMachine, L"\\Software\\Vendor\\Product\\", L"Path", RegValue::String(L"x"));
    registry.AddKey(RegRoot::CurrentUser, L"Software\\Empty");
    // A neighbour whose name begins with "Vendor".
    registry.AddKey(RegRoot::LocalMachine, L"Software\\Vendor2");

    struct Case {
        RegRoot root;
        const wchar_t* path;
        bool exists;
    };
    // Storing a key makes its parents exist, up to the root itself. Paths match by whole parts:
    // "Software\Vend" is the start of a name but not a key. The roots are separate, so a key of
    // the local machine is absent under the current user.
    const Case cases[] = {
        {RegRoot::LocalMachine, c_key, true},
        {RegRoot::LocalMachine, L"software\\VENDOR\\product", true},
        {RegRoot::LocalMachine, L"Software\\Vendor", true},  // a parent of a key
        {RegRoot::LocalMachine, L"Software", true},
        {RegRoot::LocalMachine, L"", true},  // the root itself
        {RegRoot::LocalMachine, L"Software\\Vend", false},
        {RegRoot::LocalMachine, L"Software\\Vendor\\Product\\Sub", false},
        {RegRoot::CurrentUser, c_key, false},
        {RegRoot::CurrentUser, L"SOFTWARE\\EMPTY", true},
        {RegRoot::Users, L"Software", false},
    };
    for (const auto& c : cases) EXPECT_EQ(registry.HasKey(c.root, c.path), c.exists) << c.path;

    EXPECT_EQ(registry.Value(RegRoot::LocalMachine, L"software\\vendor\\product", L"PATH")->m_text, L"x");
    EXPECT_FALSE(registry.Value(RegRoot::LocalMachine, c_key, L"Other"));
    EXPECT_FALSE(registry.Value(RegRoot::CurrentUser, L"Software\\Empty", L"Path"));
}

// The map is shared with the backend scope, so values set during a test are seen by keys opened in
// it. The scope is declared after the map because it is built from it; members are destroyed in
// reverse, so the scope ends first.
class RegKey : public testing::Test {
protected:
    std::shared_ptr<Platform::RegistryMap> m_registry = std::make_shared<Platform::RegistryMap>();
    Platform::ScopedRegistryBackend m_scope{m_registry};

    void Set(const wchar_t* name, RegValue value) { m_registry->SetValue(RegRoot::LocalMachine, c_key, name, std::move(value)); }
};

TEST_F(RegKey, ValuesAsText) {
    const Testing::ScopedEnv test("VDI_REG_TEST", "/opt/vdi");
    const Testing::ScopedEnv missing("VDI_REG_MISSING", std::nullopt);
    // 1,023 units and the closing zero fill 1,024, the largest plain string that is returned.
    const std::wstring longest(1023, L'a');
    // The length 7 keeps the inner NUL in the stored value; reading stops there and gives "abc".
    Set(L"String", RegValue::String(std::wstring(L"abc\0def", 7)));
    Set(L"Expand", RegValue::ExpandString(L"%VDI_REG_TEST%/bin:%VDI_REG_MISSING%"));
    Set(L"Dword", RegValue::Dword(4294967295u));
    Set(L"Qword", RegValue::Qword(18446744073709551615ull));
    Set(L"Longest", RegValue::String(longest));
    Set(L"TooLong", RegValue::String(std::wstring(1024, L'a')));
    // These characters lie outside the basic plane and take two UTF-16 units each, so 512 of them
    // count as 1,024. A limit on the number of wchar_t would let them through on Linux.
    Set(L"TooLongInUtf16", RegValue::String(std::wstring(512, L'\U0001F600')));  // 1,024 UTF-16 units
    const Testing::ScopedEnv longValue("VDI_REG_LONG", std::string(100, 'v'));
    // 900 characters and two values of 100 give 1,100 units, while the unexpanded text has 928 and
    // would fit.
    const std::wstring tooLongExpanded = std::wstring(900, L'x') + L"%VDI_REG_LONG%%VDI_REG_LONG%";
    Set(L"ExpandTooLong", RegValue::ExpandString(tooLongExpanded));

    Win32::RegKey key;
    ASSERT_TRUE(key.Open(RegRoot::LocalMachine, c_key, true, 2));
    struct Case {
        const wchar_t* name;
        std::wstring text;
    };
    // The two kinds of overflow end differently: a plain string that is too long gives an empty
    // text, an expansion that is too long gives the stored text with its references. A reference
    // to an unset variable stays as written, and a missing value reads as empty.
    const Case cases[] = {
        {L"String", L"abc"},
        {L"Expand", L"/opt/vdi/bin:%VDI_REG_MISSING%"},
        {L"Dword", L"4294967295"},
        {L"Qword", L"18446744073709551615"},
        {L"Longest", longest},
        {L"TooLong", L""},
        {L"TooLongInUtf16", L""},
        {L"ExpandTooLong", tooLongExpanded},  // 1,100 units expanded: kept unexpanded
        {L"Missing", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(key.String(c.name), c.text) << c.name;
}

TEST_F(RegKey, AnExpansionOfAtMost1022UnitsWithItsEndIsTaken) {
    const Testing::ScopedEnv value("VDI_R", std::string(100, 'v'));
    // The limit for expansions is tighter than the one for plain strings: 921 + 100 = 1,021
    // characters are taken, one more is not, while a plain string may have 1,023.
    Set(L"Fits", RegValue::ExpandString(std::wstring(921, L'x') + L"%VDI_R%"));     // 1,021 + end
    Set(L"DoesNot", RegValue::ExpandString(std::wstring(922, L'x') + L"%VDI_R%"));  // 1,022 + end
    Win32::RegKey key;
    ASSERT_TRUE(key.Open(RegRoot::LocalMachine, c_key, true, 0));
    EXPECT_EQ(key.String(L"Fits"), std::wstring(921, L'x') + std::wstring(100, L'v'));
    EXPECT_EQ(key.String(L"DoesNot"), std::wstring(922, L'x') + L"%VDI_R%");
}

TEST_F(RegKey, OpeningClosesTheHeldKeyAndAbsentKeysDoNotOpen) {
    Set(L"Name", RegValue::String(L"value"));
    Win32::RegKey key;
    EXPECT_FALSE(key.Valid());
    ASSERT_TRUE(key.Open(RegRoot::LocalMachine, c_key, false, 1));
    EXPECT_TRUE(key.Valid());
    // The held key is closed before the new one is looked up, so a failed Open leaves the object
    // without a key and does not go back to the old one.
    EXPECT_FALSE(key.Open(RegRoot::LocalMachine, L"SOFTWARE\\Missing", true, 2));
    EXPECT_FALSE(key.Valid());

    Testing::AssertionCatcher catcher;
    // Reading from a closed key breaks a precondition and is not answered with an empty text,
    // which would look like a missing value.
    EXPECT_EQ(catcher.Catch([&] { key.String(L"Name"); }), L"Valid() && \"Invalid key\"");
}

TEST_F(RegKey, AnOpenKeyKeepsItsBackend) {
    Set(L"Name", RegValue::String(L"first"));
    Win32::RegKey key;
    ASSERT_TRUE(key.Open(RegRoot::LocalMachine, c_key, true, 2));
    // Replaces the backend with an empty map until the end of the test. The key opened before
    // still reads from the first map; the one opened after finds nothing.
    Platform::ScopedRegistryBackend other(std::make_shared<Platform::RegistryMap>());
    EXPECT_EQ(key.String(L"Name"), L"first");
    Win32::RegKey later;
    EXPECT_FALSE(later.Open(RegRoot::LocalMachine, c_key, true, 2));
}

TEST(ExpandEnvironmentReferences, Table) {
    // B is set but empty and other names are unset. The difference shows in the result: %B%
    // disappears, %X% is kept.
    const auto lookup = [](const std::wstring& name) -> std::optional<std::wstring> {
        if (name == L"A") return L"1";
        if (name == L"B") return L"";
        return std::nullopt;
    };
    // When a name is unknown, its closing percent sign may open the next reference: in "%X%A%" the
    // part "%X" is copied, then "%A%" becomes 1, giving "%X1". A percent sign without a partner
    // and an empty name stay as they are.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"%A%", L"1"},       {L"x%A%y%A%z", L"x1y1z"}, {L"%A%%B%%A%", L"11"},  {L"%X%", L"%X%"},
        {L"100%", L"100%"},   {L"%%", L"%%"},           {L"%X%A%", L"%X1"},     {L"a%A", L"a%A"},
        {L"", L""},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(Platform::ExpandEnvironmentReferences(text, lookup), expanded) << text;
}

TEST(LinuxRegistry, FirmwareDescriptionFromDmiFiles) {
    // The folder is passed in, so the result does not depend on the machine that runs the test.
    Testing::TempDir dmi;
    dmi.WriteFile("sys_vendor", "QEMU\n");
    dmi.WriteFile("product_name", "Standard PC (Q35 + ICH9, 2009)\n");
    // The blanks and the line break around the file's text must not end up in the value.
    dmi.WriteFile("bios_version", "  1.16.2-debian-1.16.2-1  \n");
    const auto registry = Platform::MakeLinuxRegistry(dmi.Path());

    const wchar_t* const sysInfo = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
    const wchar_t* const bios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
    EXPECT_EQ(registry->Value(RegRoot::LocalMachine, sysInfo, L"SystemProductName")->m_text, L"Standard PC (Q35 + ICH9, 2009)");
    EXPECT_EQ(registry->Value(RegRoot::LocalMachine, sysInfo, L"SystemManufacturer")->m_text, L"QEMU");
    EXPECT_EQ(registry->Value(RegRoot::LocalMachine, bios, L"BIOSVersion")->m_text, L"1.16.2-debian-1.16.2-1");
    // No file for the board was written, so its value is absent, not empty, while the key exists
    // through the BIOS version.
    EXPECT_FALSE(registry->Value(RegRoot::LocalMachine, bios, L"BaseBoardProduct"));
    EXPECT_FALSE(registry->HasKey(RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));

    // With a folder that does not exist neither key is made, so a caller can tell missing firmware
    // data by the key alone.
    const auto empty = Platform::MakeLinuxRegistry(dmi / "missing");
    EXPECT_FALSE(empty->HasKey(RegRoot::LocalMachine, sysInfo));
    EXPECT_FALSE(empty->HasKey(RegRoot::LocalMachine, bios));
}

TEST(LinuxRegistry, IsTheDefaultBackend) {
    const auto backend = Platform::GetRegistryBackend();
    ASSERT_TRUE(backend);
    EXPECT_FALSE(backend->HasKey(RegRoot::LocalMachine, L"SOFTWARE\\No\\Such\\Key"));
    // Setting null hands back the backend in use and does not leave the program without one: the
    // next request gives a working default again.
    auto previous = Platform::SetRegistryBackend(nullptr);
    EXPECT_EQ(previous, backend);
    EXPECT_TRUE(Platform::GetRegistryBackend());  // the Linux sources again
}

}  // namespace
