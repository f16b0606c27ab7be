// A file written whole: its bytes go to a new file beside it, flushed to the disk, which is then
// renamed over the old one, so that a reader (a web server, a client) meets the old file or the new
// one, never a part of either.
#pragma once

#include <string>
#include <string_view>

namespace engine {
// Writes bytes as the file at path (made or replaced). The new file beside it is hidden (".NAME.
// ...part") and removed again when anything fails. Fails with ELocalFileError.
void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace engine
