#pragma once

#include "ESS/Exceptions.h"

// The one error of the lexical casts and of the boolean text rule.
class BadLexicalCast : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};
