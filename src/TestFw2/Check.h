#pragma once

#include "ESS/Raise.h"

// A self-check's check: when the condition is false, throws ESS::TutException with the
// condition's source text, which the runner records as the check's failure.
#define TUT_ASSERT(cond)                                                        \
    do {                                                                        \
        if (!(cond)) ::ESS::Throw<::ESS::TutException>(ESS_LOCATION, #cond);    \
    } while (false)
