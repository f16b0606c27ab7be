// The registry accessor over the real Windows registry of the current user.
#include "registry/registry.h"

#include <windows.h>

#include <vector>

#include "registry/value_rules.h"
#include "rtl/win32/wide_text.h"

struct TRegistry::Impl {
    HKEY OpenKey = nullptr;  // the open key, if any

    // A leading backslash makes a path absolute under the root; without one it is taken from
    // the open key, as long as one is open.
    HKEY Base(const std::string& key, std::wstring& relative) const {
        const bool absolute = !key.empty() && key.front() == '\\';
        relative = WideFromUtf8(absolute ? key.substr(1) : key);
        return absolute || OpenKey == nullptr ? HKEY_CURRENT_USER : OpenKey;
    }
    void Close() {
        if (OpenKey != nullptr) RegCloseKey(OpenKey);
        OpenKey = nullptr;
    }
};

TRegistry::TRegistry() : impl_(std::make_unique<Impl>()) {}

TRegistry::~TRegistry() { impl_->Close(); }

// The current user's root is the only one there is.
void TRegistry::SetRootKey(TRootKey /*root*/) { impl_->Close(); }

bool TRegistry::KeyExists(const std::string& key) {
    std::wstring relative;
    const HKEY base = impl_->Base(key, relative);
    HKEY probe = nullptr;
    // Tested with full access: a key this program could not write counts as absent.
    if (RegOpenKeyExW(base, relative.c_str(), 0, KEY_ALL_ACCESS, &probe) != ERROR_SUCCESS) return false;
    RegCloseKey(probe);
    return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    std::wstring relative;
    const HKEY base = impl_->Base(key, relative);
    HKEY opened = nullptr;
    LONG result = ERROR_SUCCESS;
    if (canCreate)
        result = RegCreateKeyExW(base, relative.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &opened, nullptr);
    else
        result = RegOpenKeyExW(base, relative.c_str(), 0, KEY_ALL_ACCESS, &opened);
    if (result != ERROR_SUCCESS) return false;
    impl_->Close();
    impl_->OpenKey = opened;
    return true;
}

std::string TRegistry::ReadString(const std::string& name) {
    // With no key open there is nothing to find: the value is missing.
    if (impl_->OpenKey == nullptr) return {};
    const std::wstring valueName = WideFromUtf8(name);
    std::vector<uint8_t> data;
    DWORD type = REG_NONE;
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        const LONG result = RegQueryValueExW(impl_->OpenKey, valueName.c_str(), nullptr, &type,
                                             data.empty() ? nullptr : data.data(), &size);
        if (result == ERROR_FILE_NOT_FOUND) return {};
        // The value may grow between two calls; ask again with the size it has now.
        if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && data.empty() && size > 0)) {
            data.assign(size, 0);
            continue;
        }
        if (result != ERROR_SUCCESS) throw registry_values::GetDataFailed(name);
        data.resize(size);
        break;
    }
    return registry_values::TextOfValue(name, type, data);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    if (impl_->OpenKey == nullptr) throw registry_values::SetDataFailed(name);
    // The text in UTF-16 with its terminating zero, as every backend stores a string.
    const std::vector<uint8_t> data = registry_values::StringData(value);
    if (RegSetValueExW(impl_->OpenKey, WideFromUtf8(name).c_str(), 0, REG_SZ, data.data(),
                       static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
        throw registry_values::SetDataFailed(name);
}

void TRegistry::CloseKey() { impl_->Close(); }
