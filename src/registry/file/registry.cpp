// The registry accessor on Linux: the current user's keys live in one registry export file.
// Every call reads the file afresh, as every call of the real registry sees its present state;
// every write replaces the file whole and at once. A file that cannot be understood in full is
// neither read from nor written over: reads and writes fail with the accessor's messages.
#include "registry/registry.h"

#include <optional>

#include "registry/file/reg_parse.h"
#include "registry/file/reg_serialize.h"
#include "registry/file/store_file.h"
#include "registry/value_rules.h"

namespace {

// The name the file gives the root in its key paths.
constexpr const char* kCurrentUserRoot = "HKEY_CURRENT_USER";

enum class StoreState { Missing, Unreadable, Malformed, Parsed };

struct LoadedStore {
    StoreState State = StoreState::Missing;
    registry_file::Document Document;
};

LoadedStore LoadStore(const std::string& path) {
    LoadedStore store;
    if (path.empty()) return store;
    std::string bytes;
    const registry_file::ReadResult read = registry_file::ReadStore(path, bytes);
    if (read == registry_file::ReadResult::Missing) return store;
    if (read == registry_file::ReadResult::Failed) {
        store.State = StoreState::Unreadable;
        return store;
    }
    auto document = registry_file::ParseDocument(bytes);
    store.State = document ? StoreState::Parsed : StoreState::Malformed;
    if (document) store.Document = std::move(*document);
    return store;
}

// Whether the key can be opened with full access. A file that cannot be understood may hold the
// key: it counts as present, so that reading it reports the failure instead of showing nothing.
bool OpensWithFullAccess(const std::string& path, const registry_file::KeyPath& key) {
    if (path.empty() || !registry_file::StoreOpensReadWrite(path)) return false;
    const LoadedStore store = LoadStore(path);
    return store.State == StoreState::Malformed ||
           (store.State == StoreState::Parsed && registry_file::KeyExists(store.Document, key));
}

// Writes the document over the store, after making sure that its text reads back to a document
// in which the key (and the value, when one is named) stand as they were set.
bool SaveStore(const registry_file::StoreLock& lock, const std::string& path,
               const registry_file::Document& document, const registry_file::KeyPath& key,
               const std::string* name, const registry_file::ValueData* data) {
    const std::string bytes = registry_file::SerializeDocument(document);
    const auto reread = registry_file::ParseDocument(bytes);
    if (!reread || !registry_file::KeyExists(*reread, key)) return false;
    if (name != nullptr && registry_file::FindValue(*reread, key, *name) != *data) return false;
    return registry_file::ReplaceStore(lock, path, bytes);
}

}  // namespace

struct TRegistry::Impl {
    std::optional<registry_file::KeyPath> OpenKey;

    // A leading backslash makes the path absolute under the root; otherwise it is relative to the
    // open key, or to the root when none is open.
    registry_file::KeyPath Resolve(const std::string& key) const {
        registry_file::KeyPath path = OpenKey && (key.empty() || key.front() != '\\')
                                          ? *OpenKey
                                          : registry_file::KeyPath{kCurrentUserRoot};
        for (size_t start = 0; start <= key.size();) {
            size_t end = key.find('\\', start);
            if (end == std::string::npos) end = key.size();
            if (end > start) path.push_back(key.substr(start, end - start));
            start = end + 1;
        }
        return path;
    }
};

TRegistry::TRegistry() : impl_(std::make_unique<Impl>()) {}

TRegistry::~TRegistry() = default;

// The current user's root is the only one there is.
void TRegistry::SetRootKey(TRootKey /*root*/) { CloseKey(); }

bool TRegistry::KeyExists(const std::string& key) {
    return OpensWithFullAccess(registry_file::StorePath(), impl_->Resolve(key));
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    const registry_file::KeyPath path = impl_->Resolve(key);
    const std::string file = registry_file::StorePath();
    if (!canCreate) {
        if (!OpensWithFullAccess(file, path)) return false;
        impl_->OpenKey = path;
        return true;
    }
    if (file.empty() || !registry_file::CreateStoreFolder(file)) return false;
    const registry_file::StoreLock lock(file);
    if (!lock.Held()) return false;
    LoadedStore store = LoadStore(file);
    if (store.State == StoreState::Unreadable) return false;
    if (store.State != StoreState::Missing && !registry_file::StoreOpensReadWrite(file)) return false;
    if (store.State != StoreState::Malformed && registry_file::CreateKey(store.Document, path) &&
        !SaveStore(lock, file, store.Document, path, nullptr, nullptr))
        return false;
    impl_->OpenKey = path;
    return true;
}

std::string TRegistry::ReadString(const std::string& name) {
    if (!impl_->OpenKey) return {};
    const LoadedStore store = LoadStore(registry_file::StorePath());
    if (store.State == StoreState::Missing) return {};
    if (store.State != StoreState::Parsed) throw registry_values::GetDataFailed(name);
    const auto value = registry_file::FindValue(store.Document, *impl_->OpenKey, name);
    if (!value) return {};
    return registry_values::TextOfValue(name, value->Type, value->Bytes);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    if (!impl_->OpenKey) throw registry_values::SetDataFailed(name);
    const std::string file = registry_file::StorePath();
    if (file.empty()) throw registry_values::SetDataFailed(name);
    const registry_file::StoreLock lock(file);
    if (!lock.Held()) throw registry_values::SetDataFailed(name);
    LoadedStore store = LoadStore(file);
    if (store.State == StoreState::Unreadable || store.State == StoreState::Malformed)
        throw registry_values::SetDataFailed(name);
    if (store.State == StoreState::Parsed && !registry_file::StoreOpensReadWrite(file))
        throw registry_values::SetDataFailed(name);
    const registry_file::ValueData data{registry_values::kRegSz, registry_values::StringData(value)};
    registry_file::SetValue(store.Document, *impl_->OpenKey, name, data);
    if (!SaveStore(lock, file, store.Document, *impl_->OpenKey, &name, &data))
        throw registry_values::SetDataFailed(name);
}

void TRegistry::CloseKey() { impl_->OpenKey.reset(); }
