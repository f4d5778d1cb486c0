#include "Mid/Mid.h"
#include "Platform/Platform.h"
