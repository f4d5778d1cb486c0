#pragma once

#include "Platform/Platform.h"
