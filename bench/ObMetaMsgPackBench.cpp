// Reflected MessagePack against msgpack-cxx driven by hand: the sample contact of the
// reflection checks and a record holding one 64 KiB byte array, each written and read
// back. msgpack-cxx packs exactly the same values in the same forms (the program checks
// that both give the same bytes) and reads them in place, value by value, into the same
// record type. Prints records per second for both (the best of five rounds each, the two
// sides' rounds alternating), ours/theirs and the machine it ran on.
//   ObMetaMsgPackBench [seconds per round, default 0.3]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <msgpack.hpp>

#include "BenchEnv.h"
#include "BenchLogs.h"
#include "BenchRate.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObMetaMsgpackSerializer.h"
#include "ObMeta/ObjectBase.h"
#include "Tests/ObMetaTests/ObMetaExampleData.h"
#include "Utils/ByteArray.h"

namespace {

using Bench::Rate;

using ObMeta::ObMetaMsgpackSerializer;
using ObMetaExampleData::Contact;
using ObMetaExampleData::PhoneNumber;

struct Blob : ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache> {
    Utils::ByteArray m_bytes;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_bytes);
        return info;
    }
};

// ---------------------------------------------------------------------------------------
// msgpack-cxx by hand: the same tags and forms as the record wire form.

using Packer = msgpack::packer<msgpack::sbuffer>;

void PackText(Packer& pk, const std::string& s) {
    pk.pack_uint8(10);
    pk.pack_v4raw(static_cast<std::uint32_t>(s.size()));
    pk.pack_v4raw_body(s.data(), static_cast<std::uint32_t>(s.size()));
}

void PackBytes(Packer& pk, const Utils::ByteArray& b) {
    pk.pack_uint8(12);
    pk.pack_uint32(static_cast<std::uint32_t>(b.Size()));
    if (b.Size() != 0) {
        pk.pack_v4raw(static_cast<std::uint32_t>(b.Size()));
        pk.pack_v4raw_body(reinterpret_cast<const char*>(b.Data()), static_cast<std::uint32_t>(b.Size()));
    }
}

void PackContact(Packer& pk, const Contact& c) {
    PackText(pk, c.m_dbName);
    pk.pack_uint8(15);
    pk.pack_uint32(static_cast<std::uint32_t>(c.m_ids.size()));
    for (const std::int64_t id : c.m_ids) {
        pk.pack_uint8(4);
        pk.pack_int64(id);
    }
    PackText(pk, c.m_name);
    PackText(pk, c.m_addr.m_country);
    PackText(pk, c.m_addr.m_state);
    PackText(pk, c.m_addr.m_city);
    PackText(pk, c.m_addr.m_street);
    pk.pack_uint8(3);
    pk.pack_int32(c.m_addr.m_buildingNo);
    pk.pack_uint8(15);
    pk.pack_uint32(static_cast<std::uint32_t>(c.m_numbers.size()));
    for (const PhoneNumber& n : c.m_numbers) {
        pk.pack_uint8(14);
        pk.pack_int32(n.m_type.CastToInt());
        pk.pack_uint8(13);
        pk.pack_int32(n.m_duplicatedType);
        PackText(pk, n.m_number);
    }
    PackBytes(pk, c.m_img);
    pk.pack_uint8(11);
    pk.pack_uint32(static_cast<std::uint32_t>(c.m_description.size()));  // the sample is all BMP
    for (const wchar_t ch : c.m_description) pk.pack_uint16(static_cast<std::uint16_t>(ch));
    pk.pack_uint8(9);
    pk.pack_double(c.m_doubleData);
    pk.pack_uint8(5);
    pk.pack_uint16(c.m_uint16Field);
    pk.pack_uint8(8);
    pk.pack_float(c.m_floatField);
    pk.pack_uint8(0);
    pk.pack_uint8(c.m_boolValue ? 1 : 0);
}

// Reads the values one after another in place, with msgpack::unpack on the record's
// buffer, as a user holding a whole record would. Texts and byte strings refer into the
// buffer (it outlives the reading), so their bytes are copied once, into the record, as
// ours copies them; the record's zone is made once and stays empty.
class Reader {
public:
    explicit Reader(const msgpack::sbuffer& in) : m_in(in) {}

    msgpack::object Next() {
        return msgpack::unpack(m_zone, m_in.data(), m_in.size(), m_offset, &InPlace);
    }
    template <class T>
    T Tagged(int tag) {
        if (Next().as<int>() != tag) throw std::runtime_error("Another type expected");
        return Next().as<T>();
    }

private:
    static bool InPlace(msgpack::type::object_type /*type*/, std::size_t /*size*/, void* /*user*/) { return true; }

    const msgpack::sbuffer& m_in;
    msgpack::zone m_zone;
    std::size_t m_offset = 0;
};

Utils::ByteArray UnpackBytes(Reader& r) {
    const auto count = r.Tagged<std::uint32_t>(12);
    if (count == 0) return Utils::ByteArray();
    const msgpack::object raw = r.Next();
    if (raw.type != msgpack::type::STR || raw.via.str.size != count) throw std::runtime_error("Wrong size");
    return Utils::ByteArray(raw.via.str.ptr, count, 0);
}

void UnpackContact(const msgpack::sbuffer& in, Contact& c) {
    Reader r(in);
    c.m_dbName = r.Tagged<std::string>(10);
    c.m_ids.resize(r.Tagged<std::uint32_t>(15));
    for (std::int64_t& id : c.m_ids) id = r.Tagged<std::int64_t>(4);
    c.m_name = r.Tagged<std::string>(10);
    c.m_addr.m_country = r.Tagged<std::string>(10);
    c.m_addr.m_state = r.Tagged<std::string>(10);
    c.m_addr.m_city = r.Tagged<std::string>(10);
    c.m_addr.m_street = r.Tagged<std::string>(10);
    c.m_addr.m_buildingNo = r.Tagged<std::int32_t>(3);
    c.m_numbers.resize(r.Tagged<std::uint32_t>(15));
    for (PhoneNumber& n : c.m_numbers) {
        static_cast<void>(n.m_type.FromInt(ObMeta::EnumValue(r.Tagged<std::int32_t>(14)), true));  // throws when unlisted
        n.m_duplicatedType = static_cast<PhoneNumber::DuplicatedType>(r.Tagged<std::int32_t>(13));
        n.m_number = r.Tagged<std::string>(10);
    }
    c.m_img = UnpackBytes(r);
    c.m_description.resize(r.Tagged<std::uint32_t>(11));
    for (wchar_t& ch : c.m_description) ch = static_cast<wchar_t>(r.Next().as<std::uint16_t>());
    c.m_doubleData = r.Tagged<double>(9);
    c.m_uint16Field = r.Tagged<std::uint16_t>(5);
    c.m_floatField = r.Tagged<float>(8);
    c.m_boolValue = r.Tagged<std::uint8_t>(0) != 0;
}

// ---------------------------------------------------------------------------------------


// One line of both sides' best rates, their rounds alternating: a burst of other load on a
// shared machine then meets both sides rather than one.
void Row(const char* what, double seconds, const std::function<void()>& ours, const std::function<void()>& theirs) {
    double bestOurs = 0;
    double bestTheirs = 0;
    for (int round = 0; round < 5; ++round) {
        bestOurs = std::max(bestOurs, Rate(seconds, ours, 64, 1));
        bestTheirs = std::max(bestTheirs, Rate(seconds, theirs, 64, 1));
    }
    std::printf("%-30s %14.0f %14.0f %8.2f\n", what, bestOurs, bestTheirs, bestOurs / bestTheirs);
}

bool SameBytes(const Utils::ByteArray& ours, const msgpack::sbuffer& theirs) {
    return ours.Size() == theirs.size() && std::memcmp(ours.Data(), theirs.data(), theirs.size()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    double seconds = 0.3;
    if (argc > 2 || (argc == 2 && ((seconds = std::atof(argv[1])) <= 0 || seconds > 60))) {
        std::fprintf(stderr, "usage: ObMetaMsgPackBench [seconds per round, above 0, at most 60]\n");
        return 2;
    }

    const Contact sample = ObMetaExampleData::MakeSampleContact();
    Blob blob;
    blob.m_bytes = Utils::ByteArray(std::size_t{65536}, 0x5A, 0);

    Utils::ByteArray oursContact;
    ObMetaMsgpackSerializer::Serialize(sample, oursContact);
    msgpack::sbuffer theirsContact;
    {
        Packer pk(theirsContact);
        PackContact(pk, sample);
    }
    Utils::ByteArray oursBlob;
    ObMetaMsgpackSerializer::Serialize(blob, oursBlob);
    msgpack::sbuffer theirsBlob;
    {
        Packer pk(theirsBlob);
        PackBytes(pk, blob.m_bytes);
    }
    // Both sides must write, and read, the same thing for the figures to compare.
    Contact check;
    UnpackContact(theirsContact, check);
    Reader blobReader(theirsBlob);
    const bool blobRead = UnpackBytes(blobReader) == blob.m_bytes;
    if (!SameBytes(oursContact, theirsContact) || !SameBytes(oursBlob, theirsBlob) || !check.EqualsTo(sample) ||
        !blobRead) {
        std::fprintf(stderr, "ObMetaMsgPackBench: ours and msgpack-cxx disagree\n");
        return 1;
    }

    Contact contactTarget;
    Blob blobTarget;
    std::printf("record wire form: contact %zu bytes, blob %zu bytes\n", oursContact.Size(), oursBlob.Size());
    std::printf("%-30s %14s %14s %8s\n", "records per second", "ours", "msgpack-cxx", "ours/theirs");
    Row("contact: serialize", seconds,
        [&] {
            Utils::ByteArray out;
            ObMetaMsgpackSerializer::Serialize(sample, out);
        },
        [&] {
            msgpack::sbuffer out;
            Packer pk(out);
            PackContact(pk, sample);
        });
    Row("contact: deserialize", seconds, [&] { ObMetaMsgpackSerializer::Deserialize(contactTarget, oursContact); },
        [&] { UnpackContact(theirsContact, contactTarget); });
    Row("64 KiB byte array: serialize", seconds,
        [&] {
            Utils::ByteArray out;
            ObMetaMsgpackSerializer::Serialize(blob, out);
        },
        [&] {
            msgpack::sbuffer out;
            Packer pk(out);
            PackBytes(pk, blob.m_bytes);
        });
    Row("64 KiB byte array: deserialize", seconds,
        [&] { ObMetaMsgpackSerializer::Deserialize(blobTarget, oursBlob); },
        [&] {
            Reader r(theirsBlob);
            blobTarget.m_bytes = UnpackBytes(r);
        });
    BenchEnv::PrintMachine();
    return 0;
}
