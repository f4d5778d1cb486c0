#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>

namespace Testing {

// A FIFO planted where a file is expected, removed with the object. Opening a FIFO waits
// for the other side (a reader for a writer and the reverse); a call that waits on it
// past the time-out is released by opening the FIFO for both, so that the fault ends as
// a failed check instead of a hung test.
class PlantedFifo {
public:
    explicit PlantedFifo(std::filesystem::path path) : m_path(std::move(path)) {
        m_made = ::mkfifo(m_path.c_str(), 0600) == 0;
    }
    ~PlantedFifo() {
        std::error_code ec;
        if (m_made) std::filesystem::remove(m_path, ec);
    }
    PlantedFifo(const PlantedFifo&) = delete;
    PlantedFifo& operator=(const PlantedFifo&) = delete;

    bool Made() const { return m_made; }
    const std::filesystem::path& Path() const { return m_path; }

    // Runs the call on a thread of its own: true when it returned within the time-out
    // without help.
    bool ReturnsWithoutWaiting(const std::function<void()>& call,
                               std::chrono::seconds timeout = std::chrono::seconds(10)) const {
        std::future<void> done = std::async(std::launch::async, call);
        if (done.wait_for(timeout) == std::future_status::ready) return true;
        const int release = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        done.wait();
        if (release >= 0) ::close(release);
        return false;
    }

private:
    std::filesystem::path m_path;
    bool m_made = false;
};

}  // namespace Testing
