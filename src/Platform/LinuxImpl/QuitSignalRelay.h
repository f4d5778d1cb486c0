#pragma once

#include <cstdint>

namespace Win32 {

// While one of these exists, SIGTERM and SIGINT no longer end the process: they arrive as
// WM_QUIT in the message queue of every thread that holds one, so that those threads can
// shut the process down in order. The signals are read with a signalfd on a thread of
// their own ("QuitSignals"); a handler on the process's other threads forwards them there.
// When the last holder goes, the handlers the process had before are back.
class QuitSignalRelay {
public:
    // threadId: the thread whose queue gets the quit (it must have a queue).
    explicit QuitSignalRelay(std::uint32_t threadId);
    ~QuitSignalRelay();
    QuitSignalRelay(const QuitSignalRelay&) = delete;
    QuitSignalRelay& operator=(const QuitSignalRelay&) = delete;

private:
    std::uint32_t m_threadId;
};

}  // namespace Win32
