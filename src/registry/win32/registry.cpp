// The registry accessor over the real Windows registry of the current user.
#include "registry/registry.h"

namespace {
// Named before windows.h, which makes HKEY_CURRENT_USER a macro.
constexpr TRootKey kCurrentUserRoot = TRootKey::HKEY_CURRENT_USER;
}  // namespace

#include <windows.h>

#include <vector>

#include "rtl/win32/wide_text.h"

struct TRegistry::Impl {
    HKEY root = HKEY_CURRENT_USER;
    HKEY current = nullptr;  // the open key, if any

    // A leading backslash makes a path absolute under the root; without one it is taken from
    // the open key, as long as one is open.
    HKEY Base(const std::string& key, std::wstring& relative) const {
        const bool absolute = !key.empty() && key.front() == '\\';
        relative = WideFromUtf8(absolute ? key.substr(1) : key);
        return absolute || current == nullptr ? root : current;
    }
    void Close() {
        if (current != nullptr) RegCloseKey(current);
        current = nullptr;
    }
};

namespace {

[[noreturn]] void Fail(const char* what, const std::string& name) {
    throw ERegistryException(std::string(what) + " '" + name + "'");
}

}  // namespace

TRegistry::TRegistry() : impl_(std::make_unique<Impl>()) {}

TRegistry::~TRegistry() { impl_->Close(); }

void TRegistry::SetRootKey(TRootKey root) {
    impl_->Close();
    if (root == kCurrentUserRoot) impl_->root = HKEY_CURRENT_USER;
}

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
    impl_->current = opened;
    return true;
}

std::string TRegistry::ReadString(const std::string& name) {
    // With no key open there is nothing to find: the value is missing.
    if (impl_->current == nullptr) return {};
    const std::wstring valueName = WideFromUtf8(name);
    std::vector<BYTE> data;
    DWORD type = REG_NONE;
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        const LONG result =
            RegQueryValueExW(impl_->current, valueName.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &size);
        if (result == ERROR_FILE_NOT_FOUND) return {};
        // The value may grow between two calls; ask again with the size it has now.
        if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && data.empty() && size > 0)) {
            data.assign(size, 0);
            continue;
        }
        if (result != ERROR_SUCCESS) Fail("Failed to get data for", name);
        data.resize(size);
        break;
    }
    if (data.empty()) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) Fail("Invalid data type for", name);
    // The text ends at the first zero, or with the data when it has none (or an odd last byte).
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) CopyMemory(text.data(), data.data(), text.size() * sizeof(wchar_t));
    const size_t zero = text.find(L'\0');
    if (zero != std::wstring::npos) text.resize(zero);
    return Utf8FromWide(text);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    if (impl_->current == nullptr) Fail("Failed to set data for", name);
    const std::wstring valueName = WideFromUtf8(name);
    const std::wstring text = WideFromUtf8(value);
    // The terminating zero is part of the data.
    const DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    if (RegSetValueExW(impl_->current, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       size) != ERROR_SUCCESS)
        Fail("Failed to set data for", name);
}

void TRegistry::CloseKey() { impl_->Close(); }
