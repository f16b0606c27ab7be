// A line of a sha256sum-style digest list.
#include "engine/publish/sums_writer.h"

namespace engine {

std::string DigestListLine(const digest::Digest& digest, const std::string& name) {
    std::string escaped;
    bool escapes = false;
    for (const char c : name) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c; continue;
        }
        escapes = true;
    }
    std::string line = escapes ? "\\" : "";
    line += digest.Hex();
    line += "  ";
    line += escaped;
    line += '\n';
    return line;
}

}  // namespace engine
