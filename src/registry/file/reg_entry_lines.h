// The lines new entries of a registry export file are written as.
#pragma once

#include <string>

#include "registry/file/reg_document.h"

namespace registry_file {

Entry MakeHeaderEntry();
Entry MakeBlankEntry();
Entry MakeKeyEntry(const KeyPath& key);
// A string value as a quoted text when it can be one ("name"="text"), otherwise hex(1); a dword as
// dword:; other data as hex: or hex(N): in lines of at most 80 characters.
Entry MakeValueEntry(const std::string& name, const ValueData& data);

}  // namespace registry_file
