#pragma once

// The base of every reflected record and the process-wide cache of record descriptions.
// A record class derives from ObjectBaseCached<DefaultMetaCache> and writes CreateInfo
// (see ObMeta/ObMetaInfo.h); generic code reaches its fields through MetaInfo().

#include <memory>
#include <optional>
#include <string>

namespace ObMeta {

struct Info;

class ObjectBase {
public:
    virtual std::shared_ptr<const Info> FindCachedInfo(const std::string& typeKey) = 0;
    virtual void CacheInfo(std::shared_ptr<const Info> info) = 0;
    // A new description of the object's class; written by each record class.
    virtual std::shared_ptr<Info> CreateInfo() = 0;
    virtual ~ObjectBase() = default;
    // A record's own text for the to-string processor; none by default.
    virtual std::optional<std::wstring> ToStringOverride() { return std::nullopt; }

    // The shared description of the object's most-derived class, built on first use.
    std::shared_ptr<const Info> MetaInfo();

protected:
    ObjectBase() = default;
    ObjectBase(const ObjectBase&) = default;
    ObjectBase& operator=(const ObjectBase&) = default;
};

// Process-wide: type key -> description. The first description stored for a key stays.
class DefaultMetaCache {
public:
    static std::shared_ptr<const Info> Get(const std::string& typeKey);
    static void Put(std::shared_ptr<const Info> info);
};

template <class Cache>
class ObjectBaseCached : public ObjectBase {
public:
    std::shared_ptr<const Info> FindCachedInfo(const std::string& typeKey) override { return Cache::Get(typeKey); }
    void CacheInfo(std::shared_ptr<const Info> info) override { Cache::Put(std::move(info)); }

protected:
    ObjectBaseCached() = default;
    ObjectBaseCached(const ObjectBaseCached&) = default;
    ObjectBaseCached& operator=(const ObjectBaseCached&) = default;
};

}  // namespace ObMeta
