#include "Platform/Platform.h"
#include "Top/Top.h"
#include <Mid/Mid.h>
