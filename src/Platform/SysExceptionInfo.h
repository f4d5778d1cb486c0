#pragma once

#include "Utils/IBasicInterface.h"

namespace Platform {

// Base of the description of a hardware fault (signal) handed to the fatal stop.
class SysExceptionInfoBase : public Utils::IBasicInterface {};

}  // namespace Platform
