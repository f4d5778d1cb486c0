// Writes the MessagePack form of the sample contact to standard output, for a reader that
// shares no code with ours (read_sample_wire.py).
#include <cstdio>

#include "ObMeta/ObMetaMsgpackSerializer.h"
#include "Tests/ObMetaTests/ObMetaExampleData.h"
#include "Utils/ByteArray.h"

int main() {
    Utils::ByteArray bytes;
    ObMeta::ObMetaMsgpackSerializer::Serialize(ObMetaExampleData::MakeSampleContact(), bytes);
    const std::size_t written = std::fwrite(bytes.Data(), 1, bytes.Size(), stdout);
    return written == bytes.Size() && std::fflush(stdout) == 0 ? 0 : 1;
}
