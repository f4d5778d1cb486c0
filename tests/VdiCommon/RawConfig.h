#pragma once

// The configuration file's raw keys as a test sets them: the process's raw lookup, which
// the code under test reads, is pointed here once per process.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "AppUtils/CfgExtensions.h"

namespace VdiTesting {

class RawConfig {
public:
    // Replaces every key; the lookup is installed on first use.
    static void Set(const std::map<std::string, std::string>& keys) {
        State& state = Instance();
        std::lock_guard<std::mutex> lock(state.m_mutex);
        state.m_keys = keys;
    }

private:
    struct State {
        std::mutex m_mutex;
        std::map<std::string, std::string> m_keys;
    };
    static State& Instance() {
        static State* state = [] {
            auto* made = new State;
            AppUtils::CfgExtensions::Instance().Init([made](const std::string& key) -> std::optional<std::string> {
                std::lock_guard<std::mutex> lock(made->m_mutex);
                const auto found = made->m_keys.find(key);
                if (found == made->m_keys.end()) return std::nullopt;
                return found->second;
            });
            return made;
        }();
        return *state;
    }
};

}  // namespace VdiTesting
