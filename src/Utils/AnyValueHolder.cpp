/*
 * Builds the error for a failed typed read, passing both typeid names through the platform's
 * formatter before joining them.
 */
#include "Utils/AnyValueHolder.h"

#include "ESS/Raise.h"
#include "Platform/TypeName.h"

namespace Utils::details {

void ThrowAnyValueCast(const char* heldType, const char* wantedType) {
    ESS_THROW(ESS::Exception, "AnyValueHolder can't cast '" + Platform::FormatTypeidName(heldType) + "' to '" +
                                  Platform::FormatTypeidName(wantedType) + "'");
}

}  // namespace Utils::details
