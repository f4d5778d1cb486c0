/*
 * Checks the store that test records are added to: the order and prefix filter of its listing, the
 * full names it builds, the records it refuses and its capacity. Add takes a record without
 * judging its name or function; List builds the names, sorts, and is where a bad or duplicate
 * record gets reported. The fixture gives each test a fresh store, while the bad-record test makes
 * one store per defect so that only one assertion can fire in each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/AssertionCatcher.h"
#include "TestFw2/TestFwStorage.h"

namespace {

using TestFw2::Item;
using TestFw2::Test::Data;

void Nop() {}

class StorageTest : public testing::Test {
protected:
    std::vector<std::string> Names(const std::string& prefix) {
        std::vector<std::string> names;
        for (const Item& item : m_storage.List(prefix)) names.push_back(item.m_fullName);
        return names;
    }
    TestFw2::details::Storage m_storage{};
};

// A group is placed by the lowest order among its listed records, and a record's own order counts
// only inside its group. "/ESS/" ranks at -100, so even "Late" with order 0 comes before
// "/Platform/" at -99. Equal orders keep the order of adding, as "First" and "Second" show.
TEST_F(StorageTest, GroupsRunTogetherAtTheirLowestOrder) {
    m_storage.Add({nullptr, "/ESS/", "Late", Nop, 0});
    m_storage.Add({nullptr, "/Platform/", "FormatTypeidName", Nop, -99});
    m_storage.Add({"/ObLog/Test", nullptr, nullptr, Nop, -96});
    m_storage.Add({nullptr, "/ESS/", "First", Nop, -100});
    m_storage.Add({nullptr, "/ESS/", "Second", Nop, -100});
    m_storage.Add({nullptr, "/Platform/", "Threading", Nop, -99});
    m_storage.Add({nullptr, "/", "Root", Nop, -200});

    EXPECT_EQ(Names(""), (std::vector<std::string>{"/Root", "/ESS/First", "/ESS/Second", "/ESS/Late",
                                                    "/Platform/FormatTypeidName", "/Platform/Threading", "/ObLog/Test"}));
    EXPECT_EQ(Names("/Platform/"), (std::vector<std::string>{"/Platform/FormatTypeidName", "/Platform/Threading"}));
    // The prefix is matched as plain text, so it may end in the middle of a group name.
    EXPECT_EQ(Names("/ES"), (std::vector<std::string>{"/ESS/First", "/ESS/Second", "/ESS/Late"}));
    EXPECT_TRUE(Names("/nothing").empty());

    const std::vector<Item> alone = m_storage.List("/ESS/Late");
    ASSERT_EQ(alone.size(), 1u);
    // The group order is 0 and not -100, because the lowest order is taken over the records the
    // prefix selects, and "First" and "Second" are not among them.
    EXPECT_EQ(alone[0].m_groupOrder, 0);
    EXPECT_EQ(alone[0].m_group, "/ESS/");
    EXPECT_EQ(alone[0].m_name, "Late");
    EXPECT_EQ(alone[0].m_index, 0);
}

// A record gives either a full name alone or a group together with a name; both forms at once, or
// half of the second, are refused. The resulting path must start with a slash, must not end with
// one and must have no empty part.
TEST_F(StorageTest, NamesMustFollowTheRules) {
    struct Case {
        Data data;
        bool valid;
        std::string fullName;
    };
    const Case cases[] = {
        {{"/A/b", nullptr, nullptr, Nop, 0}, true, "/A/b"},
        {{nullptr, "/A/", "b", Nop, 0}, true, "/A/b"},
        {{nullptr, "/", "b", Nop, 0}, true, "/b"},
        {{"/A/b", "/A/", nullptr, Nop, 0}, false, ""},
        {{nullptr, nullptr, nullptr, Nop, 0}, false, ""},
        {{nullptr, "/A/", nullptr, Nop, 0}, false, ""},
        {{"/Utils/", nullptr, nullptr, Nop, 0}, false, ""},
        {{"/", nullptr, nullptr, Nop, 0}, false, ""},
        {{"A/b", nullptr, nullptr, Nop, 0}, false, ""},
        {{"/A//b", nullptr, nullptr, Nop, 0}, false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(TestFw2::details::MakeFullName(c.data, name), c.valid) << name;
        if (c.valid) {
            EXPECT_EQ(name, c.fullName);
        }
    }
}

TEST_F(StorageTest, BadRecordsStopTheListing) {
    // While the catcher lives, a failed assertion comes back as text instead of ending the
    // process, which is what the capacity test below sees without it.
    Testing::AssertionCatcher catcher;
    TestFw2::details::Storage nullFn{};
    nullFn.Add({"/A/b", nullptr, nullptr, nullptr, 0});
    EXPECT_EQ(catcher.Catch([&] { nullFn.List(""); }), L"curr.m_pFn");

    TestFw2::details::Storage badName{};
    badName.Add({"/Utils/", nullptr, nullptr, Nop, 0});
    EXPECT_EQ(catcher.Catch([&] { badName.List(""); }),
              L"can't make a full-name for a test: fullName /Utils/; path (null); name (null)");

    TestFw2::details::Storage twice{};
    twice.Add({"/A/b", nullptr, nullptr, Nop, 0});
    // The same name spelled as group plus name: duplicates are found on the built full name, not
    // on the fields as given.
    twice.Add({nullptr, "/A/", "b", Nop, 0});
    EXPECT_EQ(catcher.Catch([&] { twice.List(""); }), L"duplicate test with a name: /A/b");
}

TEST_F(StorageTest, HoldsExactlyTheCapacity) {
    // Equal names do no harm here, since duplicates are only looked for by List, which this test
    // does not call.
    for (std::size_t i = 0; i < TestFw2::c_maxTests; ++i) m_storage.Add({"/A/b", nullptr, nullptr, Nop, 0});
    EXPECT_EQ(m_storage.m_count, 128u);
    // The 128th record passed with a count of 127; the next one meets a count of 128 and fails the
    // check. The death test runs the call in a child process, so this process survives it.
    EXPECT_DEATH(m_storage.Add({"/A/b", nullptr, nullptr, Nop, 0}),
                 "^AppExit, reason: Assertion 'm_count < m_tests.size\\(\\)' failed @ src/TestFw2/TestFwStorage.cpp:");
}

}  // namespace
