#pragma once

#include <string>
#include <vector>

#include "ESS/Assert.h"
#include "Platform/LinuxImpl/ExceptionPointers.h"

namespace WinExcept {

// The thrown object as a T (the T part of it), or null when the exception is not a thrown
// object or the object has no unambiguous public T part. The runtime's own catch
// matching decides, as a catch clause for T would. The pointer lives as long as ep.
template <class T>
T* ExceptionCast(const ExceptionPointers* ep) {
    ESS_ASSERT(ep != 0);
    if (ep->m_record.m_code != Code::CppException || !ep->m_thrown) return nullptr;
    try {
        std::rethrow_exception(ep->m_thrown);
    } catch (T& object) {
        return &object;
    } catch (...) {
        return nullptr;
    }
}

// The raw runtime type names a catch clause could take the thrown object as: its own
// type first, then its public base classes depth first, each once. Empty when the
// exception is not a thrown object.
std::vector<std::string> ThrownTypeNames(const ExceptionPointers* ep);
// The first of them, or an empty text.
std::string FirstThrownTypeName(const ExceptionPointers* ep);
inline std::string ThrownTypeName(const ExceptionPointers* ep) { return FirstThrownTypeName(ep); }

// The exception being handled, as a filter sees it. Call inside a catch clause. The
// object was raised by the runtime's throw function, whose address is the record's.
ExceptionPointers CurrentExceptionPointers();

// The filter of the self-checks: writes the thrown type's name and, for a standard
// exception, " what: " and its text, each on a line of standard output. Returns 1
// (take the exception).
int PrintExceptionFilter(const ExceptionPointers* ep);

}  // namespace WinExcept
