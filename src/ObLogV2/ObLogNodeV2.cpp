/*
 * Implements the handles and nodes of the log tree. A handle checks that it is alive and forwards
 * to its node; a written message is tested against the node's level mask, gets its tag name,
 * becomes a LogRecord with the node's full path and goes to the root. Streams skip the first
 * steps, since they captured level and tag when they were made. A child owns its parent while the
 * parent lists its children by plain pointer, so nodes enter and leave that list in their
 * constructor and destructor. Names, lists and recursive level changes rely on the root's lock,
 * which one thread may take repeatedly.
 */
#include "ObLogV2/ObLogNodeV2.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogNodeImplV2.h"
#include "ObLogV2/ObLogRecordV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/LockGuard.h"

namespace ObLogV2 {

namespace {

using RootLock = Utils::LockGuard;

// Masks travel as int but are read as 32 bits: 0xff prints as "LogTrace]", and c_allLevelsMask,
// which is -1 as an int, as "32]".
std::string MaskText(int mask) { return LevelMaskToText(static_cast<std::uint32_t>(mask)); }

// What a stream's sink holds of its node: a safe reference, which the node checks when it
// is destroyed, and the tag as it was when the stream was made.
class StreamSink {
public:
    StreamSink(const Log::Impl* pNode, const Tag& tag, const char* tagName)
        : m_node(pNode), m_level(tag.Level()), m_tagName(tagName), m_noTrim(tag.NoTrim()) {}

    void operator()(const std::wstring& text) const {
        // No second level test: a stream opened while the level was on is written.
        m_node->WriteResolved(m_level, m_tagName, m_noTrim, text);
    }

private:
    Utils::SafeRef<const Log::Impl> m_node;
    short m_level;
    std::string m_tagName;
    bool m_noTrim;
};

}  // namespace

// ---------------------------------------------------------------- handle

Log::Log(const Log& parent, const std::string& name, CtorMode mode, ChildrenDetach detach) {
    // Must come before m_impl is followed, because a destroyed handle has already let go of its
    // node.
    parent.AssertAlive();
    m_impl = std::make_shared<Impl>(parent.m_impl->Root(), parent.m_impl, name, mode, detach, this);
}

Log::Log(LogRoot& root, const std::string& name) {
    m_impl = std::make_shared<Impl>(root, nullptr, name, CtorMode::Unique, ChildrenDetach::Forbid, this);
}

Log::~Log() {
    {
        // Children take and drop their reference to this node under the same lock, so the owner
        // count and the list of children agree while they are compared.
        RootLock lock(m_impl->Root().GetMutex());
        const long counter = m_impl.use_count();
        ESS_ASSERT(counter >= 1);
        // The handle's own reference is subtracted: a node with two children has a count of 3 and
        // passes 2.
        m_impl->HandleDestruction(static_cast<std::uint64_t>(counter - 1));
        // Volatile: a store into an object that is going away may otherwise be dropped,
        // and a dangling handle could not be caught.
        *const_cast<volatile std::uint32_t*>(&m_signature) = 0;
    }
    m_impl.reset();  // the node's own destructor takes the lock again
}

// Prints only the address, as the node that knows the path may already be gone.
void Log::DeadHandle() const {
    ESS_HALT(fmt::format("Log node({}) is dead", static_cast<const void*>(this)));
}

bool Log::Active(short level) const {
    AssertAlive();
    return m_impl->Active(level);
}

void Log::Write(const Tag& tag, std::wstring text, int checkActive) const {
    AssertAlive();
    m_impl->Write(tag, std::move(text), checkActive);
}

void Log::Write(const Tag& tag, std::string_view utf8Text, int checkActive) const {
    AssertAlive();
    m_impl->Write(tag, utf8Text, checkActive);
}

void Log::Put(const char* pData, const Tag& tag) const {
    ESS_ASSERT(pData != 0);
    // Tested before the text is measured; the 0 below then spares a second test.
    if (!Active(tag.Level())) return;
    Write(tag, std::string_view(pData), 0);
}

Stream Log::MakeStream(const Tag& tag) const {
    AssertAlive();
    if (!m_impl->Active(tag.Level())) return Stream();
    const char* tagName = tag.Name(m_impl->Root().GetMutex());
    // The sink gets a plain pointer, so an open stream is no owner and does not show in the count
    // that the handle's destructor examines.
    return Stream(StreamSink(m_impl.get(), tag, tagName));
}

void Log::SetLevel(int levelMask, bool recursive) {
    AssertAlive();
    m_impl->SetLevel(levelMask, recursive);
}

bool Log::ApplyLevel(int levelMask, bool recursive, bool useConfig) {
    AssertAlive();
    // The node's ApplyLevel takes no lock itself, unlike its SetLevel and DumpLevels, so whoever
    // calls it must already hold the root's.
    RootLock lock(m_impl->Root().GetMutex());
    return m_impl->ApplyLevel(levelMask, recursive, useConfig);
}

std::string Log::DumpLevels(bool tree) const {
    AssertAlive();
    return m_impl->DumpLevels(tree);
}

int Log::LevelMask() const {
    AssertAlive();
    return m_impl->LevelMask();
}

const Path& Log::GetPath() const {
    AssertAlive();
    return m_impl->GetPath();
}

LogRoot& Log::Root() const {
    AssertAlive();
    return m_impl->Root();
}

// The failed format is passed as an argument, so its own braces are printed and not parsed a
// second time.
void Log::ReportFormatFailure(const char* pMsg, std::uint64_t argCount) const {
    if (!Active(TagLogError().Level())) return;
    std::wstring text;
    // Only an allocation failure can stop this one; the report is dropped then.
    if (!Details::BuildText(text, "Unable to format string '{}' for {} args", pMsg, argCount)) return;
    Write(TagLogError(), text, 0);
}

void Log::ReportFormatFailure(const wchar_t* pMsg, std::uint64_t argCount) const {
    if (!Active(TagLogError().Level())) return;
    std::wstring text;
    if (!Details::BuildText(text, L"Unable to format string '{}' for {} args", pMsg, argCount)) return;
    Write(TagLogError(), text, 0);
}

// ---------------------------------------------------------------- node

Log::Impl::Impl(LogRoot& root, const std::shared_ptr<Impl>& parent, const std::string& name, CtorMode mode,
                ChildrenDetach detach, const void* owner)
    : m_root(root), m_detach(detach) {
    // Held until the constructor ends, so choosing a free name and listing the node under it are
    // one step for other threads creating siblings.
    RootLock lock(m_root.GetMutex());
    try {
        const LevelSrc src = Init(parent, name, mode);
        ESS_ASSERT(m_path != nullptr);
        ESS_ASSERT(m_parent.get() == parent.get());
        // Nodes come and go with every object: their notices stay below Info, or they
        // would fill a healthy log.
        if (Active(TagLogTrace().Level())) {
            const std::string text = fmt::format("ctor({}), lev '{}' {}", owner, MaskText(LevelMask()),
                                                 src == LevelSrc::FromConfig ? "from config" : "inherited");
            Write(TagLogTrace(), ESS::ToWide(text), 0);
        }
    } catch (...) {
        // Only a hook turns a failure here into an exception; the node is then not
        // constructed, and its parent must not keep a pointer to it.
        if (parent) {
            auto& siblings = parent->m_children;
            // Does nothing if the failure came before the node was listed; RemoveChild would stop
            // the process in that case.
            siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        }
        throw;
    }
}

Log::Impl::~Impl() {
    {
        RootLock lock(m_root.GetMutex());
        // A listed child owns this node through m_parent, so none can be left here while that rule
        // holds. Going on would leave children that later call RemoveChild on freed memory.
        if (!m_children.empty()) {
            ESS_HALT(fmt::format("Node '{}' dtor -- there is {} children", m_path->FullName(), m_children.size()));
        }
        if (Active(TagLogTrace().Level())) Write(TagLogTrace(), L"dtor", 0);
        if (m_parent) {
            // Has to precede the reset, which may free the parent together with its list.
            m_parent->RemoveChild(this);
            m_parent.reset();  // may destroy the parent, still under the (recursive) lock
        }
    }
}

// The order is fixed: the parent settles the final name, the name completes the path, and the path
// is the key for the configured level. The caller holds the root's lock.
Log::Impl::LevelSrc Log::Impl::Init(const std::shared_ptr<Impl>& parent, const std::string& name, CtorMode mode) {
    ESS_ASSERT((mode == CtorMode::Unique) || (mode == CtorMode::Generator));
    std::string finalName;
    if (parent) {
        // From here until m_path is set, the parent lists a child without a path, which HasChild
        // would dereference; the lock keeps other threads from changing the tree meanwhile.
        finalName = parent->AddChild(this, name, mode == CtorMode::Generator);
    } else {
        ESS_ASSERT(mode == CtorMode::Unique);
        Path::VerifyName(name);
        finalName = name;
    }
    m_parent = parent;
    m_path = std::make_shared<Path>(parent ? parent->m_path : nullptr, finalName);

    // The configuration wins over inheritance: under a parent with mask 0x7 a node configured as
    // 0xff starts with 0xff, an unconfigured one with 0x7. A node without parent falls back to all
    // levels.
    int mask = parent ? parent->LevelMask() : c_allLevelsMask;
    LevelSrc src = LevelSrc::Inherited;
    if (const std::optional<std::uint32_t> configured = m_root.FindConfiguredLevel(*m_path)) {
        mask = static_cast<int>(*configured);
        src = LevelSrc::FromConfig;
    }
    m_level.exchange(mask);
    return src;
}

// Level n is bit n - 1. With mask 0x1f, level 5 shifts by 4 and finds 1, level 7 shifts by 6 and
// finds 0. Level 0 has no bit and is refused, since it would shift by -1.
bool Log::Impl::Active(short level) const {
    ESS_ASSERT(level > 0);
    return (static_cast<unsigned>(m_level.load(std::memory_order_relaxed)) >> (level - 1)) & 1u;
}

void Log::Impl::Write(const Tag& tag, std::wstring text, int checkActive) const {
    // Returning here also saves the name lookup, which is handed the root's mutex. Any flag other
    // than 1 writes without a test.
    if (checkActive == 1 && !Active(tag.Level())) return;
    WriteResolved(tag.Level(), tag.Name(m_root.GetMutex()), tag.NoTrim(), std::move(text));
}

void Log::Impl::Write(const Tag& tag, std::string_view utf8Text, int checkActive) const {
    if (checkActive == 1 && !Active(tag.Level())) return;
    WriteResolved(tag.Level(), tag.Name(m_root.GetMutex()), tag.NoTrim(), utf8Text);
}

void Log::Impl::WriteResolved(short level, std::string_view tagName, bool noTrim, std::wstring text) const {
    const LogRecord record(m_root, level, tagName, noTrim, m_path->FullName(), std::move(text));
    m_root.PutRecord(record);
}

void Log::Impl::WriteResolved(short level, std::string_view tagName, bool noTrim, std::string_view utf8Text) const {
    const LogRecord record(m_root, level, tagName, noTrim, m_path->FullName(), utf8Text);
    m_root.PutRecord(record);
}

// Needs the root's lock. The returned name may differ from the requested one, and the path must be
// built from the returned one. The pointer is kept without ownership.
std::string Log::Impl::AddChild(Impl* pC, const std::string& name, bool generator) {
    ESS_ASSERT(pC != 0);
    const std::string chosen = VerifyAndMakeName(name, generator);
    ESS_ASSERT(!HasChild(chosen));
    // Checked before the child is listed, so a refused name leaves the parent unchanged.
    Path::VerifyName(chosen);
    m_children.push_back(pC);
    return chosen;
}

bool Log::Impl::HasChild(const std::string& name) const {
    ESS_ASSERT(!name.empty());
    return std::any_of(m_children.begin(), m_children.end(),
                       [&name](const Impl* c) { return c->m_path->Name() == name; });
}

void Log::Impl::RemoveChild(Impl* pC) {
    ESS_ASSERT(pC != 0);
    auto it = std::find(m_children.begin(), m_children.end(), pC);
    if (it == m_children.end()) {
        // The path can still be null if construction had not got that far; the message then shows
        // an empty name.
        const std::string childPath = pC->m_path ? pC->m_path->FullName() : std::string();
        ESS_HALT(fmt::format("For node '{}' can't remove child '{}'", m_path->FullName(), childPath));
    }
    m_children.erase(it);
}

// The number comes from one counter shared by all bases of this parent. Starting at 0, generating
// "conn" twice gives "conn-0" and "conn-1"; a unique "db" that is already taken then becomes
// "db_err-2". Only a generator may pass an empty name, which turns into "log-N".
std::string Log::Impl::VerifyAndMakeName(const std::string& origName, bool generator) {
    std::string base = origName.empty() ? std::string("log") : origName;
    bool conflict = false;
    if (!generator) {
        ESS_ASSERT(!origName.empty());
        if (!HasChild(origName)) return origName;
        base = origName + "_err";
        conflict = true;
    }
    std::string name;
    do {
        name = fmt::format("{}-{}", base, m_nameCounter);
        ++m_nameCounter;
        ESS_ASSERT(!name.empty());
    } while (HasChild(name));
    if (conflict && Active(TagLogError().Level())) {
        Write(TagLogError(), ESS::ToWide(fmt::format("Unique name '{}' conflict, use '{}' instead", origName, name)), 0);
    }
    return name;
}

// Runs while the handle is going away and other owners remain. With Forbid, two children and two
// other owners, the children explain every owner: the whole subtree is logged as an error, and
// debug mode stops the process. With Allow, or with more owners than children, only a trace notice
// is written.
void Log::Impl::HandleDestruction(std::uint64_t otherOwners) const {
    if (otherOwners == 0) return;
    const Tag* pTag = &TagLogTrace();
    bool full = false;
    bool stop = false;
    if (!m_children.empty() && m_children.size() >= otherOwners && m_detach == ChildrenDetach::Forbid) {
        pTag = &TagError();
        full = true;
        stop = m_root.DebugMode();
    }
    const std::string msg = fmt::format("dtor: {} copy remains + {}",
                                        otherOwners - static_cast<std::uint64_t>(m_children.size()),
                                        DescribeChildren(full));
    Write(*pTag, ESS::ToWide(msg), 1);
    // Comes after the write, so the record with the tree is handed over before the process stops.
    if (stop) ESS_HALT(fmt::format("ObLog detached children, node {}; {}", m_path->FullName(), msg));
}

std::string Log::Impl::DescribeChildren(bool full) const {
    if (m_children.empty()) return "no children";
    // DumpLevels takes the root's lock again, which works under the caller's lock because it is
    // recursive.
    if (full) return fmt::format("{} children\n{}", m_children.size(), DumpLevels(true));
    std::string names;
    for (std::size_t i = 0; i < m_children.size() && i < 2; ++i) {
        if (i != 0) names += "\n";
        names += m_children[i]->m_path->Name();
    }
    // Five children give "5 children", the first two names and "...", one per line.
    return fmt::format("{} children\n{}{}", m_children.size(), names, m_children.size() > 2 ? "\n..." : "");
}

void Log::Impl::SetLevel(int levelMask, bool recursive) {
    RootLock lock(m_root.GetMutex());
    const std::string text = fmt::format("Set level '{}'{}", MaskText(levelMask), recursive ? " recursive" : "");
    // Written before the mask changes, so the old mask decides: switching a node off is still
    // recorded if LogInfo was on.
    Write(TagLogInfo(), ESS::ToWide(text), 1);
    m_level.exchange(levelMask);
    if (recursive) {
        // Passing false makes a level set by hand override configured ones throughout the subtree.
        for (Impl* child : m_children) child->ApplyLevel(levelMask, true, false);
    }
}

bool Log::Impl::ApplyLevel(int levelMask, bool recursive, bool useConfig) {
    bool fromConfig = false;
    if (useConfig) {
        if (const std::optional<std::uint32_t> configured = m_root.FindConfiguredLevel(*m_path)) {
            // Overwriting the parameter is what hands the configured mask down: given 0x7, a node
            // configured as 0xff passes 0xff to its children, and each child may again replace it
            // with its own.
            levelMask = static_cast<int>(*configured);
            fromConfig = true;
        }
    }
    m_level.exchange(levelMask);
    if (recursive) {
        for (Impl* child : m_children) child->ApplyLevel(levelMask, true, useConfig);
    }
    // Speaks for this node only; what the children found is not reported.
    return fromConfig;
}

std::string Log::Impl::DumpLevels(bool tree) const {
    RootLock lock(m_root.GetMutex());
    std::string out;
    DumpLevels(tree, 0, out);
    return out;
}

// Appends this node, then its subtree depth first, to the one shared text. The tree form indents
// the short name by four spaces per depth, the flat form prints full paths. Labels are padded to
// 20 characters and longer ones are not cut.
void Log::Impl::DumpLevels(bool tree, int depth, std::string& out) const {
    const std::string label = tree ? std::string(static_cast<std::size_t>(depth) * 4, ' ') + m_path->Name()
                                   : m_path->FullName();
    // Only the very first line finds the text empty, so no line break leads or trails.
    if (!out.empty()) out += "\n";
    out += fmt::format("{:<20} = {}", label, MaskText(LevelMask()));
    for (const Impl* child : m_children) child->DumpLevels(tree, depth + 1, out);
}

}  // namespace ObLogV2
