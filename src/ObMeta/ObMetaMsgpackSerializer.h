#pragma once

// Reflected records as MessagePack (first edition): the plain concatenation of the tagged
// values of their fields, base-class fields first, with no header, names or count.
// Both ends must share the record's description.

#include "Utils/ByteArray.h"

namespace ObMeta {

class ObjectBase;

class ObMetaMsgpackSerializer {
public:
    // Appends the record's encoding behind what out holds already.
    static void Serialize(const ObjectBase& obj, Utils::ByteArray& out);

    // Fills every reflected field of obj from data, or throws: the kind of each value is
    // checked against the description; data must hold exactly one record.
    static void Deserialize(ObjectBase& obj, const Utils::ByteArray& data);
};

}  // namespace ObMeta
