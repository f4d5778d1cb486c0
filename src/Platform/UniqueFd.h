#pragma once

// The one owner of a file descriptor (file, pipe end, eventfd, process descriptor...):
// move-only, closes what it holds when destroyed or reset, and a negative value means
// "no descriptor". Every descriptor this program opens lives in one of these, so a
// descriptor is closed exactly once and an error path cannot leak one.
//
// Closing never throws and never retries: Linux releases the number even when close()
// reports EINTR, and a retried close could close a number another thread has just been
// given. Reset() and the destructor leave errno as it was, so an error path can drop the
// descriptor and still report why the call before it failed.
//
// Usage:
//   Platform::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) return Fail(errno);
//   Read(fd.Get());
//   return fd;  // the caller owns it now

namespace Platform {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes the descriptor over (any negative value: none).
    explicit UniqueFd(int fd) noexcept : m_fd(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { Reset(); }

    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int Get() const noexcept { return m_fd; }
    [[nodiscard]] bool Valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return Valid(); }

    // Closes the held descriptor (errno kept) and takes fd over; resetting to the number
    // already held is a fatal assertion, since that number would be closed while owned.
    void Reset(int fd = -1) noexcept;

    // Hands the descriptor to the caller, who closes it; this holder is empty afterwards.
    [[nodiscard]] int Release() noexcept;

    // Closes now and says how it went: 0, or the error number of a close that failed
    // (the descriptor is released either way, EINTR counts as closed). For owners that
    // report a failed close; an empty holder gives 0.
    [[nodiscard]] int Close() noexcept;

private:
    int m_fd = -1;
};

}  // namespace Platform
