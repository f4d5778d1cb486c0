#pragma once

#include "Mid/Mid.h"
#include "Utils/DelayInit.h"
