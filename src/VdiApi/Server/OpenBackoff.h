#pragma once

// When the next try to open a channel may go out. Each open through a remoting stack's
// library asks the client for the channel (and may print a line of that stack's own), so
// failing opens are spaced out: after a failure the next waits c_firstDelay, then twice as
// long after each further one, up to c_maxDelay; an open that succeeds starts over. It also
// remembers the error code of the last failure, so that each new reason is logged once.
//
//     if (!backoff.Due()) return nullptr;
//     handle = Open();
//     handle ? backoff.Succeeded() : backoff.Failed();

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace VdiApi::Server {

class OpenBackoff {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds c_firstDelay{100};
    static constexpr std::chrono::milliseconds c_maxDelay{3200};

    // clock: the time the delays are measured by (empty: the steady clock).
    explicit OpenBackoff(Clock clock = {});

    // Whether an open may be tried now.
    [[nodiscard]] bool Due() const;
    void Failed();
    void Succeeded();
    // Whether a failure with this error code is news: the first one, or one whose code
    // differs from the failure's before (0 too: an open that failed without a system error
    // is logged with what is known of it); remembers it.
    [[nodiscard]] bool NewFailureCode(std::uint32_t code);

    // The wait after the last failure; zero when the last open succeeded or none was tried.
    std::chrono::milliseconds Delay() const { return m_delay; }

private:
    Clock m_clock;
    std::chrono::milliseconds m_delay{0};
    std::chrono::steady_clock::time_point m_next{};
    std::optional<std::uint32_t> m_lastFailureCode;
};

}  // namespace VdiApi::Server
