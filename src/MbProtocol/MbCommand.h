#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "ESS/Assert.h"
#include "MbProtocol/MbIds.h"
#include "ObLogV2/ObLogTagV2.h"
#include "ObMeta/ObMetaMsgpackSerializer.h"
#include "ObMeta/ObjectBase.h"
#include "ObMeta/ObMetaObjectClearProcessor.h"
#include "Utils/ByteArray.h"

namespace MbProtocol {

// The base of every payload record.
using PayloadBase = ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache>;
using PayloadPtr = std::shared_ptr<PayloadBase>;

// The payload types of one direction; a type's command id is its position. A derived list
// fills itself in its constructor and never changes afterwards.
class CommandList {
public:
    // Makes an object of the entry's type from a packet body; throws when the body does
    // not match the type.
    using CreateFn = std::function<PayloadPtr(const Utils::ByteArray&)>;

    struct Info {
        Info(const std::string& name, const CreateFn& createFn, bool silent);

        std::string m_name;  // the type's run-time type name, as Packet::As compares it
        CreateFn m_createFn;
        bool m_silent;       // no "Sending"/"Dispatch to" lines for this command
    };

    CommandList(bool isRequest, bool keepRaw) : m_isRequest(isRequest), m_keepRaw(keepRaw) {}
    virtual ~CommandList() = default;
    CommandList(const CommandList&) = delete;
    CommandList& operator=(const CommandList&) = delete;

    // The first entry of that name, or a bad id.
    CommandId TypeToCommand(const std::string& typeName) const;
    // An object of the entry's type filled from the body.
    PayloadPtr Create(CommandId id, const Utils::ByteArray& body) const;
    // The entry's silent flag; false past the end.
    bool GetInfoFlag(int index) const;

    bool IsRequest() const { return m_isRequest; }
    bool KeepRaw() const { return m_keepRaw; }
    std::size_t Count() const { return m_types.size(); }
    const Info& Entry(std::size_t index) const { return m_types.at(index); }

    template <class T>
    static std::string TypeName() {
        return typeid(T).name();
    }

protected:
    template <class T>
    void Add() {
        const std::string name = TypeName<T>();
        ESS_ASSERT(TypeToCommand(name).IsBad());
        m_types.emplace_back(name, &CreateFrom<T>, false);
    }

private:
    template <class T>
    static PayloadPtr CreateFrom(const Utils::ByteArray& body) {
        auto object = std::make_shared<T>();
        ObMeta::ObjectClear(object.get());
        ObMeta::ObMetaMsgpackSerializer::Deserialize(*object, body);
        return object;
    }

    const bool m_isRequest;
    const bool m_keepRaw;
    std::vector<Info> m_types;
};

// The log tag whose presence on the endpoint's node adds hex dumps to packet lines.
class TagPacket : public ObLogV2::UserTag {
public:
    static const TagPacket& Instance();
};

}  // namespace MbProtocol
