#include "Platform/Platform.h"
#include "Top/Top.h"
