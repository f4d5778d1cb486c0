/*
 * Turns a record into bytes and back with the same field walk: the processor is given a serializer
 * in one direction and a deserializer in the other, so field order matches on both sides.
 * Base-class fields are included both ways.
 */
#include "ObMeta/ObMetaMsgpackSerializer.h"

#include <string>

#include "ESS/Raise.h"
#include "ObMeta/MsgPackDeserializer.h"
#include "ObMeta/MsgPackSerializer.h"
#include "ObMeta/ObDeserializer.h"
#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaSerializationProcessor.h"
#include "ObMeta/ObSerializer.h"

namespace ObMeta {

void ObMetaMsgpackSerializer::SerializeDescribed(ObjectBase& obj, const std::shared_ptr<const Info>& info,
                                                 Utils::ByteArray& out) {
    // One walk; the stage reaches out in one append for most records.
    MsgPackStagedWriter writer(out);
    ObSerializer<MsgPackStagedWriter> ser(writer);
    ObMetaSerializationProcessor<ObSerializer<MsgPackStagedWriter>> proc(ser);
    DispatchMeta(&obj, info, proc, true);
    // Must come after the walk, since the last values may still be in the stage and not yet in
    // out.
    writer.Flush();
}

void ObMetaMsgpackSerializer::Deserialize(ObjectBase& obj, const Utils::ByteArray& data) {
    MsgPackDeserializer reader(data);
    ObDeserializer<MsgPackDeserializer> des(reader);
    ObMetaSerializationProcessor<ObDeserializer<MsgPackDeserializer>> proc(des);
    DispatchMeta(&obj, proc, true);
    // Checked only once the walk is done, so obj is already filled when this throws.
    if (reader.BytesLeft() != 0) {
        ESS::Throw<ESS::Exception>(ESS_LOCATION, "After deserialization " + std::to_string(reader.BytesLeft()) +
                                                     " bytes left unused. Possibly wrong input data.");
    }
}

}  // namespace ObMeta
