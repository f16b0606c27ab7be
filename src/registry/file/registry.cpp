// Placeholder until the registry file lands: no key exists and nothing can be written.
#include "registry/registry.h"

struct TRegistry::Impl {};
TRegistry::TRegistry() : impl_(std::make_unique<Impl>()) {}
TRegistry::~TRegistry() = default;
void TRegistry::SetRootKey(TRootKey) {}
bool TRegistry::KeyExists(const std::string&) { return false; }
bool TRegistry::OpenKey(const std::string&, bool) { return false; }
std::string TRegistry::ReadString(const std::string&) { return {}; }
void TRegistry::WriteString(const std::string& name, const std::string&) {
    throw ERegistryException("Failed to set data for '" + name + "'");
}
void TRegistry::CloseKey() {}
