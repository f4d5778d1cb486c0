#pragma once

#include <filesystem>
#include <iosfwd>

#include "ESS/Exceptions.h"
#include "Utils/IBasicInterface.h"

namespace Utils {

// An object that can be stored as text in a stream or a file.
class IStoragable : public IBasicInterface {
public:
    // Failed file access.
    class IoError : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };

    virtual void Save(std::ostream& stream) const = 0;
    virtual void Load(std::istream& stream) = 0;

    // Loads from a regular file read in text mode (CR LF read as LF). Throws IoError
    // "<path> - isn't a file" or "<path> - can't open"; the object is unchanged then.
    void LoadFromFile(const std::filesystem::path& path);
};

}  // namespace Utils
