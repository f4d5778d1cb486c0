/*
 * Interface for byte output: an implementation supplies Write, and WriteByte goes through it
 * unless overridden.
 */
#pragma once

#include <cstdint>

#include "Utils/IBasicInterface.h"

namespace Utils {

// A byte sink.
class IBiWriterStream : public IBasicInterface {
public:
    virtual void Write(const void* pData, std::uint64_t size) = 0;
    virtual void WriteByte(std::uint8_t byte) { Write(&byte, 1); }
};

}  // namespace Utils
