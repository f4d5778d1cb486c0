#pragma once

#include "ESS/Exceptions.h"

namespace Utils {

// A failure of a zlib pipe (set-up, corrupt or oversized input).
class ZlibException : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

}  // namespace Utils
