#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace TestFw2 {

namespace Test {

using Fn = void (*)();

// A built-in self-check's registration: either a full name ("/ObLog/Test"), or a group
// path ("/Utils/") and a name ("ByteArray"). The texts and the function must live as long
// as the process (string literals and ordinary functions).
struct Data {
    const char* m_pFullName = nullptr;
    const char* m_pPath = nullptr;
    const char* m_pName = nullptr;
    Fn m_pFn = nullptr;
    std::int32_t m_order = 0;
};

// Adds a check; call from a static initialiser or a start-up item. At most c_maxTests.
void Register(const Data& data);

}  // namespace Test

constexpr std::size_t c_maxTests = 128;

// One check of a listing.
struct Item {
    std::string m_fullName;
    Test::Fn m_pFn = nullptr;
    std::string m_group;  // up to and including the last "/"
    std::string m_name;   // after the last "/"
    std::int32_t m_groupOrder = 0;
    std::int32_t m_order = 0;
    std::int32_t m_index = 0;
};

// The registered checks whose complete name begins with the prefix, in running order:
// by group order, order, group, registration index.
std::vector<Item> ListTests(const std::string& prefix);

namespace details {

// The registry's table; the process has one with static storage, tests make their own.
// No constructor: registrations from static initialisers work in any initialisation order.
struct Storage {
    std::array<Test::Data, c_maxTests> m_tests;
    std::size_t m_count;

    void Add(const Test::Data& data);
    std::vector<Item> List(const std::string& prefix) const;
};

// The complete name of a record; false when the record breaks the naming rules.
bool MakeFullName(const Test::Data& data, std::string& fullName);

}  // namespace details

}  // namespace TestFw2
