#pragma once

#include <sys/types.h>

#include "Platform/Platform.h"
#include <Top/Top.h>
