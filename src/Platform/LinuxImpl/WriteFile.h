#pragma once

#include <string>

#include "Platform/LinuxImpl/Handles.h"

namespace Win32 {

// A file opened for writing, truncated, and held exclusively: a second WriteFile of the
// same file fails while this one lives. Mode 0600; a symbolic link is not followed, and
// anything but a regular file (a FIFO, a device) is refused (EINVAL) without waiting.
// A failed open leaves the holder not Valid() with errno telling why.
class WriteFile : public WinHandle {
public:
    explicit WriteFile(const std::wstring& path);
};

}  // namespace Win32
