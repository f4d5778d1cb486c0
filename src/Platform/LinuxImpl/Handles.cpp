#include "Platform/LinuxImpl/Handles.h"

#include <unistd.h>

namespace Win32 {

void CloseFd(int fd) { static_cast<void>(::close(fd)); }

}  // namespace Win32
