// Percent-encoding of listed names into the folder's address.
#include "engine/folder/file_address.h"

#include <string_view>

#include "rtl/text_encoding.h"

namespace engine {
namespace {

std::string FolderPath(const Url& address) { return address.Target.substr(0, address.Target.find('?')); }

// The characters a path segment holds as they are: RFC 3986's unreserved ones, its sub-delims, ':'
// and '@'. Every other byte is written %XX.
bool KeptAsIs(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool IsFolderAddress(const Url& address) {
    const std::string path = FolderPath(address);
    return !path.empty() && path.back() == '/';
}

Url FileInFolder(const Url& folder, const std::string& name) {
    Url file = folder;
    file.Target = FolderPath(folder);
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || KeptAsIs(byte)) {
            file.Target += c;
        } else {
            file.Target += '%';
            file.Target += text_encoding::HexDigit(byte >> 4, true);
            file.Target += text_encoding::HexDigit(byte & 15, true);
        }
    }
    return file;
}

}  // namespace engine
