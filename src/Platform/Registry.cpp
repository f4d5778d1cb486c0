/*
 * Keeps registry keys and values in memory, holds the process-wide registry backend, and expands
 * %NAME% references in text. RegistryMap folds paths and names to lower case both when storing and
 * when looking up, so the two sides always meet on the same form.
 */
#include "Platform/Registry.h"

#include <cwctype>
#include <mutex>

namespace Platform {

namespace {

std::wstring Fold(const std::wstring& text) {
    std::wstring folded;
    folded.reserve(text.size());
    for (wchar_t c : text) folded += static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return folded;
}

// Outer backslashes are removed and inner ones kept: "\Software\Foo\" becomes "software\foo". The
// root itself becomes the empty path.
std::wstring KeyPath(const std::wstring& path) {
    const std::size_t first = path.find_first_not_of(L'\\');
    if (first == std::wstring::npos) return {};
    const std::size_t last = path.find_last_not_of(L'\\');
    return Fold(path.substr(first, last - first + 1));
}

struct BackendSlot {
    std::mutex mutex;
    std::shared_ptr<const IRegistryBackend> current;
};

BackendSlot& Slot() {
    // Never deleted, so the mutex and the pointer stay usable while static objects are being
    // destroyed.
    static BackendSlot* const pSlot = new BackendSlot;  // reads may come from exit paths
    return *pSlot;
}

}  // namespace

// Indexing creates the key when missing and leaves the values of an existing one alone.
void RegistryMap::AddKey(RegRoot root, const std::wstring& path) { m_keys[{root, KeyPath(path)}]; }

void RegistryMap::SetValue(RegRoot root, const std::wstring& path, const std::wstring& name, RegValue value) {
    m_keys[{root, KeyPath(path)}][Fold(name)] = std::move(value);
}

bool RegistryMap::HasKey(RegRoot root, const std::wstring& path) const {
    const std::wstring key = KeyPath(path);
    if (key.empty() || m_keys.count({root, key}) != 0) return true;  // a root key always exists
    // A key below it makes it exist too; key + "\\" is the least path below it.
    const std::wstring below = key + L'\\';
    // The trailing backslash in the search keeps siblings out: "a\bc" does not make "a\b" exist,
    // but "a\b\c" does.
    const auto it = m_keys.lower_bound({root, below});
    return it != m_keys.end() && it->first.first == root && it->first.second.compare(0, below.size(), below) == 0;
}

std::optional<RegValue> RegistryMap::Value(RegRoot root, const std::wstring& path, const std::wstring& name) const {
    const auto key = m_keys.find({root, KeyPath(path)});
    if (key == m_keys.end()) return std::nullopt;
    const auto value = key->second.find(Fold(name));
    if (value == key->second.end()) return std::nullopt;
    return value->second;
}

std::shared_ptr<const IRegistryBackend> GetRegistryBackend() {
    BackendSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Created under the lock, so simultaneous first callers share one backend; setting a null
    // backend brings this default back on the next call.
    if (!slot.current) slot.current = MakeLinuxRegistry();
    return slot.current;
}

std::shared_ptr<const IRegistryBackend> SetRegistryBackend(std::shared_ptr<const IRegistryBackend> backend) {
    BackendSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // After the swap the parameter holds the previous backend, null if there was none.
    std::swap(slot.current, backend);
    return backend;
}

std::wstring ExpandEnvironmentReferences(const std::wstring& text,
                                         const std::function<std::optional<std::wstring>(const std::wstring&)>& lookup) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find(L'%', pos);
        if (open == std::wstring::npos) break;
        const std::size_t close = text.find(L'%', open + 1);
        if (close == std::wstring::npos) break;
        out.append(text, pos, open - pos);
        const std::wstring name = text.substr(open + 1, close - open - 1);
        const std::optional<std::wstring> value = name.empty() ? std::nullopt : lookup(name);
        if (value) {
            // The inserted value is not scanned again, so references inside it stay as text.
            out += *value;
            pos = close + 1;
        } else {
            // The closing "%" may open the next reference.
            out.append(text, open, close - open);
            // With only B known, "%A%B%" first emits "%A", then resumes at the second percent sign
            // and expands B.
            pos = close;
        }
    }
    out.append(text, pos, std::wstring::npos);
    return out;
}

}  // namespace Platform
