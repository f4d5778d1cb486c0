#pragma once

namespace Utils {

// Root of every interface: gives it a virtual destructor.
class IBasicInterface {
public:
    virtual ~IBasicInterface() = default;
};

// An interface whose only operation is its destructor.
class IVirtualDestroy : public IBasicInterface {};

}  // namespace Utils
