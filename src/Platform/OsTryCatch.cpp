#include "Platform/OsTryCatch.h"

#include <cxxabi.h>

#include <exception>
#include <typeinfo>

#include "ESS/Assert.h"

namespace Platform {

namespace {

// The type of the exception being handled, for objects that are not std::exception.
Utils::ExceptionInfo DescribeUnknownException() {
    Utils::ExceptionInfo info;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) info.m_typeName = type->name();
    return info;
}

}  // namespace

std::unique_ptr<Utils::ExceptionInfo> OsTryCatch(Utils::IExecutor& work, OsTryCatchType type) {
    if (type == OsTryCatchType::enOsTCTDefault) type = OsTryCatchType::enOsTCTRegular;
    const OsTryCatchType catchType = type;
    constexpr OsTryCatchType enOsTCTRegular = OsTryCatchType::enOsTCTRegular;
    constexpr OsTryCatchType enOsTCTAllWindows = OsTryCatchType::enOsTCTAllWindows;
    ESS_ASSERT(( ( catchType == enOsTCTRegular ) || ( catchType == enOsTCTAllWindows ) ) && "Incorrect catch type");

    try {
        work.Execute();
        return nullptr;
    } catch (const std::exception& e) {
        return std::make_unique<Utils::ExceptionInfo>(e);
    } catch (...) {
        return std::make_unique<Utils::ExceptionInfo>(DescribeUnknownException());
    }
}

}  // namespace Platform
