#pragma once

// Lines that threads under test write and the test thread waits on, in the order written.
// Every wait is bounded, so that a broken test fails instead of hanging.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

class Journal {
public:
    static constexpr std::chrono::seconds c_patience{10};

    void Add(std::string line) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(std::move(line));
        }
        m_cond.notify_all();
    }

    // The nth line (from 0) that begins with prefix; empty at the time limit.
    std::string WaitFor(const std::string& prefix, std::size_t nth = 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::string found;
        m_cond.wait_for(lock, c_patience, [&] {
            std::size_t seen = 0;
            for (const std::string& line : m_lines) {
                if (line.rfind(prefix, 0) == 0 && seen++ == nth) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The lines that begin with prefix, in order (all of them for an empty prefix).
    std::vector<std::string> With(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const std::string& line : m_lines) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

    std::vector<std::string> Lines() const { return With(""); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_lines;
};

}  // namespace Testing
