// The registry accessor on Linux: the current user's keys live in one registry export file.
// Every call reads the file afresh, as every call of the real registry sees its present state;
// every write replaces the file whole and at once. A file that cannot be understood in full is
// neither read from nor written over: reads and writes fail with the accessor's messages.
#include <optional>

#include "registry/file/reg_format.h"
#include "registry/file/store_file.h"
#include "registry/registry.h"
#include "registry/value_rules.h"

namespace {

enum class StoreState { Missing, Unreadable, Malformed, Parsed };

struct LoadedStore {
    StoreState State = StoreState::Missing;
    regfile::Document Document;
};

LoadedStore LoadStore(const std::string& path) {
    LoadedStore store;
    if (path.empty()) return store;
    std::string bytes;
    const regfile::ReadResult read = regfile::ReadStore(path, bytes);
    if (read == regfile::ReadResult::Missing) return store;
    if (read == regfile::ReadResult::Failed) {
        store.State = StoreState::Unreadable;
        return store;
    }
    auto document = regfile::ParseDocument(bytes);
    store.State = document ? StoreState::Parsed : StoreState::Malformed;
    if (document) store.Document = std::move(*document);
    return store;
}

// Whether the key can be opened with full access. A file that cannot be understood may hold the
// key: it counts as present, so that reading it reports the failure instead of showing nothing.
bool OpensWithFullAccess(const std::string& path, const regfile::KeyPath& key) {
    if (path.empty() || !regfile::StoreOpensReadWrite(path)) return false;
    const LoadedStore store = LoadStore(path);
    return store.State == StoreState::Malformed ||
           (store.State == StoreState::Parsed && regfile::KeyExists(store.Document, key));
}

// Writes the document over the store, after making sure that its text reads back to a document
// in which the key (and the value, when one is named) stand as they were set.
bool SaveStore(const regfile::StoreLock& lock, const std::string& path, const regfile::Document& document,
               const regfile::KeyPath& key, const std::string* name, const regfile::ValueData* data) {
    const std::string bytes = regfile::SerializeDocument(document);
    const auto reread = regfile::ParseDocument(bytes);
    if (!reread || !regfile::KeyExists(*reread, key)) return false;
    if (name != nullptr && regfile::FindValue(*reread, key, *name) != *data) return false;
    return regfile::ReplaceStore(lock, path, bytes);
}

}  // namespace

struct TRegistry::Impl {
    std::string RootName = "HKEY_CURRENT_USER";
    std::optional<regfile::KeyPath> OpenKey;

    // A leading backslash makes the path absolute under the root; otherwise it is relative to the
    // open key, or to the root when none is open.
    regfile::KeyPath Resolve(const std::string& key) const {
        regfile::KeyPath path = OpenKey && (key.empty() || key.front() != '\\') ? *OpenKey : regfile::KeyPath{RootName};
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

void TRegistry::SetRootKey(TRootKey /*root*/) {
    CloseKey();
    impl_->RootName = "HKEY_CURRENT_USER";
}

bool TRegistry::KeyExists(const std::string& key) {
    return OpensWithFullAccess(regfile::StorePath(), impl_->Resolve(key));
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    const regfile::KeyPath path = impl_->Resolve(key);
    const std::string file = regfile::StorePath();
    if (!canCreate) {
        if (!OpensWithFullAccess(file, path)) return false;
        impl_->OpenKey = path;
        return true;
    }
    if (file.empty() || !regfile::CreateStoreFolder(file)) return false;
    const regfile::StoreLock lock(file);
    if (!lock.Held()) return false;
    LoadedStore store = LoadStore(file);
    if (store.State == StoreState::Unreadable) return false;
    if (store.State != StoreState::Missing && !regfile::StoreOpensReadWrite(file)) return false;
    if (store.State != StoreState::Malformed && regfile::CreateKey(store.Document, path) &&
        !SaveStore(lock, file, store.Document, path, nullptr, nullptr))
        return false;
    impl_->OpenKey = path;
    return true;
}

std::string TRegistry::ReadString(const std::string& name) {
    if (!impl_->OpenKey) return {};
    const LoadedStore store = LoadStore(regfile::StorePath());
    if (store.State == StoreState::Missing) return {};
    if (store.State != StoreState::Parsed) throw registry_values::GetDataFailed(name);
    const auto value = regfile::FindValue(store.Document, *impl_->OpenKey, name);
    if (!value) return {};
    return registry_values::TextOfValue(name, value->Type, value->Bytes);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    if (!impl_->OpenKey) throw registry_values::SetDataFailed(name);
    const std::string file = regfile::StorePath();
    if (file.empty()) throw registry_values::SetDataFailed(name);
    const regfile::StoreLock lock(file);
    if (!lock.Held()) throw registry_values::SetDataFailed(name);
    LoadedStore store = LoadStore(file);
    if (store.State == StoreState::Unreadable || store.State == StoreState::Malformed)
        throw registry_values::SetDataFailed(name);
    if (store.State == StoreState::Parsed && !regfile::StoreOpensReadWrite(file))
        throw registry_values::SetDataFailed(name);
    const regfile::ValueData data{registry_values::kRegSz, registry_values::StringData(value)};
    regfile::SetValue(store.Document, *impl_->OpenKey, name, data);
    if (!SaveStore(lock, file, store.Document, *impl_->OpenKey, &name, &data))
        throw registry_values::SetDataFailed(name);
}

void TRegistry::CloseKey() { impl_->OpenKey.reset(); }
