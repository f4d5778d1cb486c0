/*
 * Lists the type names a handler could match for a thrown C++ object, by walking the base-class
 * records of the Itanium C++ ABI. CurrentExceptionPointers captures the exception in flight
 * together with its type; the name functions read only that type, while printing also goes through
 * ExceptionCast to reach the object's text.
 */
#include "Platform/LinuxImpl/ExceptionCast.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <iostream>

namespace WinExcept {

namespace {

void AddWithBases(const std::type_info* type, std::vector<const std::type_info*>& types) {
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    // This record kind stands for exactly one base, public and non-virtual, so no access check is
    // needed. A class without bases matches neither cast and ends the recursion: for C derived
    // from B derived from A the list becomes C, B, A.
    if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(type)) {
        AddWithBases(single->__base_type, types);
    } else if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
        for (unsigned i = 0; i < multiple->__base_count; ++i) {
            const abi::__base_class_type_info& base = multiple->__base_info[i];
            if ((base.__offset_flags & abi::__base_class_type_info::__public_mask) != 0) {
                AddWithBases(base.__base_type, types);
            }
        }
    }
}

}  // namespace

std::vector<std::string> ThrownTypeNames(const ExceptionPointers* ep) {
    ESS_ASSERT(ep != 0);
    std::vector<std::string> names;
    if (ep->m_record.m_code != Code::CppException || ep->m_thrownType == nullptr) return names;
    std::vector<const std::type_info*> types;
    AddWithBases(ep->m_thrownType, types);
    names.reserve(types.size());
    for (const std::type_info* type : types) names.emplace_back(type->name());
    return names;
}

std::string FirstThrownTypeName(const ExceptionPointers* ep) {
    const std::vector<std::string> names = ThrownTypeNames(ep);
    return names.empty() ? std::string() : names.front();
}

ExceptionPointers CurrentExceptionPointers() {
    ExceptionPointers ep;
    ep.m_record.m_code = Code::CppException;
    ep.m_record.m_address = reinterpret_cast<std::uint64_t>(&abi::__cxa_throw);
    ep.m_thrown = std::current_exception();
    // Null when no exception is being handled; ThrownTypeNames then returns an empty list.
    ep.m_thrownType = abi::__cxa_current_exception_type();
    return ep;
}

int PrintExceptionFilter(const ExceptionPointers* ep) {
    std::cout << FirstThrownTypeName(ep) << std::endl;
    if (const auto* standard = ExceptionCast<std::exception>(ep)) std::cout << " what: " << standard->what() << std::endl;
    return 1;
}

}  // namespace WinExcept
