#pragma once

#include <unistd.h>

namespace Testing {

// Standard input replaced by a descriptor (duplicated; the caller keeps its own) for the
// life of the object.
class StdinFrom {
public:
    explicit StdinFrom(int fd) : m_saved(::dup(0)) { ::dup2(fd, 0); }
    ~StdinFrom() {
        ::dup2(m_saved, 0);
        ::close(m_saved);
    }
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    int m_saved;
};

}  // namespace Testing
