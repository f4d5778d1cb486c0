#pragma once

#include <string>
#include <typeinfo>

namespace Platform {

// The demangled form of a runtime type name; the input itself when it is not mangled.
std::string DemangleTypeName(const char* name);

// The readable form of a runtime type name, as texts show it: demangled, the standard
// string types shortened to std::string / std::wstring, "class ", "struct " and "enum "
// prefixes and pointer-size marks removed, and all white space removed.
std::string FormatTypeidName(const char* name);

template <class T>
std::string TypeNameOf() {
    return FormatTypeidName(typeid(T).name());
}

}  // namespace Platform
