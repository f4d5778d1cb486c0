#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogPathV2.h"
#include "Utils/SafeRef.h"

namespace ObLogV2 {

// One node of the log tree. Owned by its handle and by each of its children, so it lives
// while either does. Every change of the tree runs under the root's lock; the level mask
// is atomic and read without it. Streams hold safe references to it, so a node destroyed
// while a stream on it is alive stops the process (the leak report of its server part).
class Log::Impl : public Utils::SafeRefServer {
public:
    enum class LevelSrc { Inherited = 0, FromConfig = 1 };

    // owner: the address of the creating handle, only printed.
    Impl(LogRoot& root, const std::shared_ptr<Impl>& parent, const std::string& name, CtorMode mode,
         ChildrenDetach detach, const void* owner);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    LogRoot& Root() const { return m_root; }
    const Path& GetPath() const { return *m_path; }
    int LevelMask() const { return m_level.load(std::memory_order_relaxed); }
    bool Active(short level) const;

    void Write(const Tag& tag, std::wstring text, int checkActive) const;
    void Write(const Tag& tag, std::string_view utf8Text, int checkActive) const;
    // The record writer with the tag already resolved (used by streams).
    void WriteResolved(short level, std::string_view tagName, bool noTrim, std::wstring text) const;
    void WriteResolved(short level, std::string_view tagName, bool noTrim, std::string_view utf8Text) const;

    std::string AddChild(Impl* pC, const std::string& name, bool generator);
    bool HasChild(const std::string& name) const;
    void RemoveChild(Impl* pC);
    std::string VerifyAndMakeName(const std::string& origName, bool generator);
    void HandleDestruction(std::uint64_t otherOwners) const;
    std::string DescribeChildren(bool full) const;

    void SetLevel(int levelMask, bool recursive);
    bool ApplyLevel(int levelMask, bool recursive, bool useConfig);
    std::string DumpLevels(bool tree) const;

private:
    LevelSrc Init(const std::shared_ptr<Impl>& parent, const std::string& name, CtorMode mode);
    void DumpLevels(bool tree, int depth, std::string& out) const;

    LogRoot& m_root;
    std::shared_ptr<Path> m_path;
    ChildrenDetach m_detach;
    std::atomic<int> m_level{0};
    std::shared_ptr<Impl> m_parent;
    std::vector<Impl*> m_children;
    std::uint32_t m_nameCounter = 0;
};

}  // namespace ObLogV2
