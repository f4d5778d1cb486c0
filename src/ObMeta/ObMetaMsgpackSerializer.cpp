#include "ObMeta/ObMetaMsgpackSerializer.h"

#include <string>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "ObMeta/MsgPackDeserializer.h"
#include "ObMeta/MsgPackSerializer.h"
#include "ObMeta/ObDeserializer.h"
#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaSerializationProcessor.h"
#include "ObMeta/ObSerializer.h"

namespace ObMeta {

namespace {

template <class Packer>
void Walk(ObjectBase& obj, Packer& packer) {
    ObSerializer<Packer> ser(packer);
    ObMetaSerializationProcessor<ObSerializer<Packer>> proc(ser);
    DispatchMeta(&obj, proc, true);
}

// Room for extra more bytes behind what out holds, in one allocation.
void Reserve(Utils::ByteArray& out, std::size_t extra) {
    if (extra == 0 || out.Capacity() - out.Size() >= extra) return;
    Utils::ByteArray bigger(out.Size() + extra);
    if (out.Size() != 0) bigger.Append(out.Data(), out.Size(), false);
    out = bigger;
}

}  // namespace

void ObMetaMsgpackSerializer::Serialize(const ObjectBase& obj, Utils::ByteArray& out) {
    // The walk takes records as modifiable (its other processors change them); the
    // serializing one only reads.
    ObjectBase& record = const_cast<ObjectBase&>(obj);

    // Measured first, so the output grows once, not value by value.
    MsgPackSizer sizer;
    Walk(record, sizer);
    const std::size_t size = sizer.Size();
    if (size == 0) return;  // a record without fields: nothing to add
    Reserve(out, size);
    out.AppendInPlace(size, [&](unsigned char* p) {
        MsgPackRangeWriter writer(p, size);
        Walk(record, writer);
        ESS_ASSERT(writer.Full());
    });
}

void ObMetaMsgpackSerializer::Deserialize(ObjectBase& obj, const Utils::ByteArray& data) {
    MsgPackDeserializer reader(data);
    ObDeserializer<MsgPackDeserializer> des(reader);
    ObMetaSerializationProcessor<ObDeserializer<MsgPackDeserializer>> proc(des);
    DispatchMeta(&obj, proc, true);
    if (reader.BytesLeft() != 0) {
        ESS::Throw<ESS::Exception>(ESS_LOCATION, "After deserialization " + std::to_string(reader.BytesLeft()) +
                                                     " bytes left unused. Possibly wrong input data.");
    }
}

}  // namespace ObMeta
