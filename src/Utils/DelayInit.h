#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace Utils::DelayInit {

// The most items one process can register.
constexpr std::size_t c_maxItems = 128;

// Registers a start-up item from a static initialiser: the function runs when the program
// entry calls DoInit, in ascending order (lower first; equal orders in no defined order).
// The description must have static lifetime; an empty one makes the item anonymous.
class Functor {
public:
    Functor(const std::function<void()>& fn, const char* pDesc, int order);
};

// Runs every registered item once; returns their descriptions in the order they ran.
std::vector<std::string> DoInit();

namespace details {

// The process's host is one instance of this; tests make their own.
// Fixed capacity: registration runs before main and must not allocate a table.
class DelayInitHost {
public:
    void Register(const std::function<void()>& f, const char* pDesc, int order);
    std::vector<std::string> DoInit();

private:
    struct Item {
        std::function<void()> fn;
        int order = 0;
        const char* desc = "";
        bool IsEmpty() const { return !fn; }
    };

    bool m_initDone = false;
    std::array<Item, c_maxItems> m_arr{};
    std::size_t m_count = 0;
};

}  // namespace details

}  // namespace Utils::DelayInit
