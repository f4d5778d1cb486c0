#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace AppVdi::Client {

// Decides whether a media-process error relaunches the process: the first error does, and so
// does one that comes more than c_relaunchAfterMs after the error before it; every error is
// recorded. The clock is injected so tests need not wait.
class RelaunchPolicy {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::int64_t c_relaunchAfterMs = 15000;

    explicit RelaunchPolicy(Clock clock = {});

    // True: relaunch; false: give up.
    [[nodiscard]] bool OnError();

private:
    Clock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_lastError;
};

}  // namespace AppVdi::Client
