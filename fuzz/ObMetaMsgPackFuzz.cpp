// Packet bodies read as reflected records (first-edition MessagePack), and the reader's
// value scanner on its own. A refusal must be one of the reader's errors; a record that
// reads must write back and read again, and its second writing must equal its first (the
// writer's forms are canonical). Bytes, not the records' equality, are compared: a NaN
// read from the wire equals nothing.
#include <string>

#include <msgpack/object_fwd.hpp>
#include <msgpack/unpack_decl.hpp>
#include <msgpack/unpack_exception.hpp>

#include "ESS/Exceptions.h"
#include "FuzzSupport.h"
#include "ObMeta/MsgPackDeserializer.h"
#include "ObMeta/ObMetaMsgpackSerializer.h"
#include "Tests/ObMetaTests/ObMetaExampleData.h"
#include "Utils/ByteArray.h"

namespace {

template <class Record>
void ReadWriteRead(const Utils::ByteArray& input) {
    Record record;
    try {
        ObMeta::ObMetaMsgpackSerializer::Deserialize(record, input);
    } catch (const ESS::Exception&) {
        return;
    } catch (const msgpack::type_error&) {
        return;
    } catch (const msgpack::unpack_error&) {
        return;
    }
    Utils::ByteArray once;
    ObMeta::ObMetaMsgpackSerializer::Serialize(record, once);
    Record again;
    ObMeta::ObMetaMsgpackSerializer::Deserialize(again, once);
    Utils::ByteArray twice;
    ObMeta::ObMetaMsgpackSerializer::Serialize(again, twice);
    if (twice != once) __builtin_trap();
}

void Scan(const Utils::ByteArray& input) {
    ObMeta::MsgPackDeserializer reader(input);
    try {
        std::size_t left = reader.BytesLeft();
        while (reader.NextObject()) {
            // Every value consumes at least its header byte.
            if (reader.BytesLeft() >= left) __builtin_trap();
            left = reader.BytesLeft();
        }
    } catch (const msgpack::unpack_error&) {
    }
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const Utils::ByteArray input = size == 0 ? Utils::ByteArray() : Utils::ByteArray(data, size, 0);
    ReadWriteRead<ObMetaExampleData::Contact>(input);
    ReadWriteRead<ObMetaExampleData::PhoneNumber>(input);
    Scan(input);
    return 0;
}
