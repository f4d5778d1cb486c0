#pragma once

#include <cstdint>

namespace MbProtocol {

// The index of a payload type in a command list; negative means "no such type".
class CommandId {
public:
    constexpr CommandId() = default;
    constexpr explicit CommandId(std::int32_t value) : m_value(value) {}

    static constexpr CommandId Bad() { return CommandId(-1); }

    constexpr bool IsBad() const { return m_value < 0; }
    constexpr std::int32_t Value() const { return m_value; }

    constexpr bool operator==(const CommandId&) const = default;

private:
    std::int32_t m_value = -1;
};

// Names the receiver's dispatch context; 0 is the default context.
class ContextId {
public:
    constexpr ContextId() = default;
    constexpr explicit ContextId(std::uint32_t value) : m_value(value) {}

    constexpr std::uint32_t Value() const { return m_value; }
    // Texts print context ids as signed numbers (0xA2000001 prints as -1577058303).
    constexpr std::int32_t Signed() const { return static_cast<std::int32_t>(m_value); }

    constexpr bool operator==(const ContextId&) const = default;

private:
    std::uint32_t m_value = 0;
};

}  // namespace MbProtocol
