// The small files a user names for the way to a server (trusted certificates, a netrc file), read
// whole through the OS layer's file calls.
#pragma once

#include <cstdint>
#include <string>

namespace engine {
// The bytes of the file at path. Fails with "cannot read WHAT PATH: why" when it cannot be read,
// or holds more than largest bytes, more than HOLDER holds ("a list of certificates").
std::string ReadUserFile(const std::string& path, int64_t largest, const std::string& what,
                         const std::string& holder);

}  // namespace engine
