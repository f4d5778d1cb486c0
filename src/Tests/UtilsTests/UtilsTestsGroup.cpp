// Registers the "/Utils/" self-check group, in its table order, and the run modes that run
// single utility suites from the command line.

#include <filesystem>
#include <iostream>
#include <string>

#include "TestFw2/TestFwStorage.h"
#include "Tests/UtilsTests/LocaleTest.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/ExeName.h"
#include "Utils/FmtCout.h"
#include "Utils/IniFileParser.h"
#include "Utils/StringUtils.h"

namespace {

// All entries of the group carry this one value, so it places the group as a whole and cannot tell
// its entries apart.
constexpr std::int32_t c_groupOrder = -98;

// Fills in what the entries share, the "/Utils/" path and the order value, so a table row needs
// just a name and a function.
void Add(const char* name, TestFw2::Test::Fn fn) { TestFw2::Test::Register({nullptr, "/Utils/", name, fn, c_groupOrder}); }

// The group's table order.
void RegisterUtilsTestsGroup() {
    Add("AliveCallback", UtilsTests::AliveCallbackTest);
    Add("AlgorithmFindIf", UtilsTests::AlgorithmFindIfTest);
    Add("AnyValueHolder", UtilsTests::AnyValueHolderTest);
    Add("BoolFromStr", UtilsTests::BoolFromStrTest);
    Add("BoostExceptionHook", UtilsTests::BoostExceptionHook);
    Add("BoostPtrContainer", UtilsTests::BoostPtrContainerTest);
    Add("ByteArray", UtilsTests::ByteArrayTest);
    Add("Comparable", UtilsTests::ComparableTest);
    Add("CmpChain", UtilsTests::CmpChainTest);
    Add("FSM", UtilsTests::FsmTest);
    Add("FuncHost", UtilsTests::FuncHostTest);
    // This suite and the "IniFileParser" entry near the end are separate: that one calls the
    // parser's own UnitTest.
    Add("IniFile", UtilsTests::IniFileSuite);
    Add("IntToStr", UtilsTests::IntToStrTest);
    Add("LexicalCast", UtilsTests::LexCastTest);
    // The function is called LockGuardSuite because UtilsTests::LockGuardTest is already the name
    // of a namespace.
    Add("LockGuard", UtilsTests::LockGuardSuite);
    Add("LogMsgTrimmer", UtilsTests::LogMsgTrimmerTest);
    Add("LibMagicEnum", UtilsTests::LibMagicEnumTest);
    Add("ManagedList", UtilsTests::ManagedListTest);
    Add("Notifications", UtilsTests::NotificationsTest);
    Add("OrderedInsert", UtilsTests::OrderedInsertTest);
    Add("DateTimeParsing", UtilsTests::ParseTimeTest);
    Add("SafeRef", UtilsTests::SafeRefServerTest);
    Add("StringList", UtilsTests::StringListTest);
    Add("StringParser", UtilsTests::StringParserTest);
    Add("StringReplace", UtilsTests::StringReplaceTest);
    Add("StringUtilsTests", UtilsTests::StringUtilsTest);
    Add("ThreadContext", UtilsTests::ThreadContextTests);
    Add("UtilsAlgorithm", UtilsTests::UtilsAlgorithmTest);
    Add("UtilsResult", UtilsTests::UtilsResultTest);
    Add("VirtualInvoke", UtilsTests::VirtualInvokeTest);
    Add("DeleteIfPointer", UtilsTests::DeleteIfPointerTest);
    // Checks the CRC-32 of the bytes 0 to 31; the function lives in Utils, not in UtilsTests like
    // its neighbours.
    Add("CRC32", Utils::TestRawCrc32);
    Add("WeakRef", UtilsTests::WeakRefTest);
    Add("Mutexed", UtilsTests::MutexedTest);
    Add("CtRef", UtilsTests::CtRefTest);
    Add("IniFileParser", Utils::IniFileParser::UnitTest);
    Add("SyncMap", UtilsTests::SyncMapTest);
}

// Nothing else calls RegisterUtilsTestsGroup, so without this object the group would have no
// entries. It is passed as a function, not called here.
const Utils::DelayInit::Functor g_groupRegistration(RegisterUtilsTestsGroup, "UtilsTestsGroup registration", 0);

// The arguments are ignored. The suite returns nothing, so 0 is reached just when it comes back
// normally; an exception leaves the lambda before that.
const Utils::DelayInit::Functor g_cmpTest = Utils::AppEntry::RegisterItem(
    "cmpTest",
    [](const Utils::ArgStringList&) {
        UtilsTests::ComparableTest();
        return 0;
    },
    true);

const Utils::DelayInit::Functor g_ctRefTest = Utils::AppEntry::RegisterItem(
    "CtRefTest",
    [](const Utils::ArgStringList&) {
        UtilsTests::CtRefTest();
        return 0;
    },
    true);

const Utils::DelayInit::Functor g_lexCastTest = Utils::AppEntry::RegisterItem(
    "LexCastTest",
    [](const Utils::ArgStringList&) {
        UtilsTests::LexCastTest();
        return 0;
    },
    true);

// Unlike its neighbours this mode passes its arguments on, and the exit code is the one the suite
// returns.
const Utils::DelayInit::Functor g_localeTest = Utils::AppEntry::RegisterItem(
    "LocaleTest",
    [](const Utils::ArgStringList& args) {
        const std::filesystem::path folder = Utils::WideToUtf8(Utils::ExeName::GetDir());
        // The suite hands its lines to this callback, so the choice of console output stays here.
        return UtilsTests::RunLocaleTest(args, folder, [](const std::string& line) { Utils::FmtCout::Instance().Output(line); });
    },
    true);

// The report is complete before its first character is printed, so checks that throw while
// building it leave neither a partial report nor the "OK".
const Utils::DelayInit::Functor g_utilsResultTest = Utils::AppEntry::RegisterItem(
    "UtilsResultTest",
    [](const Utils::ArgStringList&) {
        // The console is UTF-8: the report is encoded, not cut to 8 bits per character.
        std::cout << Utils::WideToUtf8(UtilsTests::UtilsResultReport()) << "\n\nOK" << std::endl;
        return 0;
    },
    true);

}  // namespace
