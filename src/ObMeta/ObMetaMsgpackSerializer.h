#pragma once

// Reflected records as MessagePack (first edition): the plain concatenation of the tagged
// values of their fields, base-class fields first, with no header, names or count.
// Both ends must share the record's description.

#include <memory>
#include <type_traits>
#include <typeinfo>

#include "ObMeta/ObjectBase.h"
#include "Utils/ByteArray.h"

namespace ObMeta {

class ObMetaMsgpackSerializer {
public:
    // Appends the record's encoding behind what out holds already. A record whose class is
    // exactly T takes its description from MetaInfo once per T and then from that copy (a
    // lookup costs a text, a lock and a map); any other asks MetaInfo each time.
    template <class T>
        requires std::is_base_of_v<ObjectBase, T>
    static void Serialize(const T& obj, Utils::ByteArray& out) {
        // The walk takes records as modifiable (its other processors change them); the
        // serializing one only reads.
        T& record = const_cast<T&>(obj);
        if constexpr (!std::is_abstract_v<T>) {
            if (typeid(obj) == typeid(T)) {
                static const std::shared_ptr<const Info> s_info = record.MetaInfo();
                SerializeDescribed(record, s_info, out);
                return;
            }
        }
        SerializeDescribed(record, record.MetaInfo(), out);
    }

    // Fills every reflected field of obj from data, or throws: the kind of each value is
    // checked against the description; data must hold exactly one record.
    static void Deserialize(ObjectBase& obj, const Utils::ByteArray& data);

private:
    // info: the description of obj's class.
    static void SerializeDescribed(ObjectBase& obj, const std::shared_ptr<const Info>& info, Utils::ByteArray& out);
};

}  // namespace ObMeta
