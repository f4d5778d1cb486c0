#pragma once

// Configuration sections: a component keeps its settings in a plain struct and declares
// its configurable members; a static CfgExtSect<T> registers the struct, and the
// configuration fills it from the file once, when it is built.
//
//     struct MySection {
//         int m_port = 80;
//         std::string m_host;
//         static auto CfgMembers() { return std::make_tuple(APP_CFG_MEMBER(MySection, m_port),
//                                                           APP_CFG_MEMBER(MySection, m_host)); }
//     };
//     const AppUtils::CfgExtSect<MySection> g_mySection;   // keys Port and Host
//
// A struct may give its name for identification as `static constexpr const char*
// c_cfgSectName`; otherwise it is "struct " and the type's name. A struct with a fixed
// place among the sections states it as `static constexpr CfgSectOrder c_cfgSectOrder`.
// A struct that checks more than the conversion does declares `template <class V> static
// void CfgCheck(const std::string& memberName, const V& value)`: it sees every converted
// value before it is stored and refuses one by raising an ESS::Exception whose text says why.

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "AppUtils/AppConfigItem.h"
#include "AppUtils/CfgExtensions.h"
#include "AppUtils/CfgValueText.h"
#include "ESS/Assert.h"
#include "Platform/TypeName.h"

namespace AppUtils {

// One configurable member of a section: its name as spelled in the code, and the member.
template <class T, class V>
struct CfgMember {
    const char* m_name;
    V T::*m_member;
};

template <class T, class V>
CfgMember(const char*, V T::*) -> CfgMember<T, V>;

// The member's name is its own spelling, so it cannot drift from the code.
#define APP_CFG_MEMBER(T, name) \
    ::AppUtils::CfgMember { #name, &T::name }

// The item of one member of the struct at pSect.
template <class T, class V>
AppConfigItem MakeMemberItem(const CfgMember<T, V>& member, T* pSect) {
    V* pValue = &(pSect->*member.m_member);
    AppConfigItem item;
    item.m_memberName = member.m_name;
    item.m_key = CfgKeyFromMemberName(item.m_memberName);
    item.m_toText = [pValue] { return CfgValueText::ToText(*pValue, CfgValueText::TextForm::Plain); };
    item.m_fromText = [pValue, name = member.m_name](const std::string& text) {
        V value = CfgValueText::FromText<V>(text);
        if constexpr (requires { T::CfgCheck(std::string(), value); })
            T::CfgCheck(name, value);
        else
            static_cast<void>(name);  // only sections with a check read it
        *pValue = std::move(value);
    };
    return item;
}

template <class T>
std::string CfgSectName() {
    if constexpr (requires { T::c_cfgSectName; }) {
        return T::c_cfgSectName;
    } else {
        return "struct " + Platform::TypeNameOf<T>();
    }
}

// The name of the member, or empty when the struct does not list it.
template <class T, class V>
std::string CfgMemberName(V T::*member) {
    std::string name;
    std::apply(
        [&](const auto&... listed) {
            auto match = [&](const auto& one) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(one)>, CfgMember<T, V>>) {
                    if (name.empty() && one.m_member == member) name = one.m_name;
                }
            };
            (match(listed), ...);
        },
        T::CfgMembers());
    return name;
}

// The static wrapper of one section type: registers it and, once the configuration is
// built, gives read access to the filled struct.
template <class T>
class CfgExtSect {
public:
    CfgExtSect() : CfgExtSect(CfgExtensions::Instance()) {}
    explicit CfgExtSect(CfgExtensions& registry) : m_registry(registry) {
        registry.Register([this] { return Provide(); }, SectOrder());
    }
    CfgExtSect(const CfgExtSect&) = delete;
    CfgExtSect& operator=(const CfgExtSect&) = delete;

    // Reading a section before the configuration exists is a programming error.
    const T* operator->() const {
        ESS_ASSERT(m_sect);
        return m_sect.get();
    }

    // The member's value when its key is in the file, else empty (the member then holds
    // its default).
    template <class V>
    std::optional<V> Get(V T::*member) const {
        ESS_ASSERT(m_sect);
        const std::string key = CfgKeyFromMemberName(CfgMemberName(member));
        if (!m_registry.GetRawValue(key)) return std::nullopt;
        return (*m_sect).*member;
    }

private:
    static constexpr CfgSectOrder SectOrder() {
        if constexpr (requires { T::c_cfgSectOrder; }) {
            return T::c_cfgSectOrder;
        } else {
            return CfgSectOrder::Unranked;
        }
    }

    CfgExtensions::SectInfo Provide() {
        ESS_ASSERT(!m_sect);
        m_sect = std::make_unique<T>();
        CfgExtensions::SectInfo info;
        info.m_name = CfgSectName<T>();
        std::apply([&](const auto&... member) { (info.m_items.push_back(MakeMemberItem(member, m_sect.get())), ...); },
                   T::CfgMembers());
        return info;
    }

    CfgExtensions& m_registry;
    std::unique_ptr<T> m_sect;
};

}  // namespace AppUtils
