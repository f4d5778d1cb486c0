/*
 * Raises the throwing wrappers' exception with the location they pass in.
 */
#include "Utils/FuncHost.h"

namespace Utils::FuncHostDetails {

void ThrowDisconnected(const ESS::CppLocation& location) {
    ESS::Throw<FuncHostDisconnected>(location, std::wstring(L"FuncHostDisconnected"));
}

}  // namespace Utils::FuncHostDetails
