#pragma once

#include <string>

#include "Platform/LinuxImpl/Handles.h"

namespace Win32 {

// A file opened for writing, truncated, and held exclusively: a second WriteFile of the
// same file fails while this one lives (Platform::WritePolicy::PrivateLocked: mode 0600,
// a regular file of this account, never through a symbolic link; a FIFO or a device is
// refused without waiting). A failed open leaves
// the holder not Valid() with errno telling why.
class WriteFile : public WinHandle {
public:
    explicit WriteFile(const std::wstring& path);
};

}  // namespace Win32
