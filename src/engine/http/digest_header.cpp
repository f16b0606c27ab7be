// Reading the Digest and Repr-Digest header values, and the base64 they carry digests in.
#include "engine/http/digest_header.h"

namespace engine {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    // Only A to Z change, whatever the locale; other bytes stay as they are.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Returns the six bits a character stands for, or -1. "=" gives -1 too, so padding anywhere but at
// the end makes DecodeBase64 fail.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A dictionary key of RFC 8941: a lower-case letter or "*", then lower-case letters, digits, "_-.*".
bool IsKey(std::string_view key) {
    // An upper-case key such as "SHA-256" fails here, and ParseReprDigestHeader then drops the
    // whole value.
    if (key.empty() || !((key[0] >= 'a' && key[0] <= 'z') || key[0] == '*')) return false;
    for (const char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' ||
              c == '*'))
            return false;
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
    size_t padding = 0;
    // At most two "=" are taken off; a third stays in the text and is refused as a character
    // below.
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    // One character over a multiple of four carries six bits, too few for a byte. Padding may be
    // left out, but when given it must fill the last group of four: "TWE=" passes, "TWE==" does
    // not.
    if (text.size() % 4 == 1 || (padding > 0 && (text.size() + padding) % 4 != 0)) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int value = Base64Value(c);
        if (value < 0) return std::nullopt;
        // Old bits shift out at the top of the unsigned value, which does no harm: at most 12 of
        // them are still needed.
        bits = bits << 6 | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            // The cast keeps the low eight bits. For "TWE", T and W give 19 * 64 + 22 = 1238 with
            // 12 bits held, and 1238 >> 4 is 77, "M"; E then completes 97, "a", and two bits are
            // left over and dropped.
            bytes.push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    return bytes;
}

std::vector<HeaderDigest> ParseDigestHeader(std::string_view value) {
    std::vector<HeaderDigest> digests;
    while (!value.empty()) {
        const size_t comma = value.find(',');
        const std::string_view entry = Trimmed(value.substr(0, comma));
        // The rest is cut off before the entry is looked at, so the continue below cannot loop on
        // the same entry.
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        // The first "=" ends the name; those of the base64 padding stay in the value.
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        // A value that does not decode is still listed, without Bytes, and a name given twice is
        // listed twice.
        digests.push_back(HeaderDigest{Lower(Trimmed(entry.substr(0, equals))),
                                       DecodeBase64(Trimmed(entry.substr(equals + 1)))});
    }
    return digests;
}

std::vector<HeaderDigest> ParseReprDigestHeader(std::string_view value) {
    std::vector<HeaderDigest> digests;
    size_t at = 0;
    const auto skipSpace = [&] {
        while (at < value.size() && IsSpace(value[at])) ++at;
    };
    skipSpace();
    while (at < value.size()) {
        // key [ "=" value ] *( ";" parameter ), the members apart by "," and optional blanks.
        const size_t keyStart = at;
        while (at < value.size() && value[at] != '=' && value[at] != ',' && value[at] != ';' &&
               !IsSpace(value[at]))
            ++at;
        const std::string_view key = value.substr(keyStart, at - keyStart);
        // This also refuses an empty key, as between two commas, so each turn of the loop moves
        // forward.
        if (!IsKey(key)) return {};
        HeaderDigest digest{std::string(key), std::nullopt};
        if (at < value.size() && value[at] == '=') {
            ++at;
            if (at < value.size() && value[at] == ':') {
                const size_t close = value.find(':', at + 1);
                if (close == std::string_view::npos) return {};
                // "::" decodes to an empty sequence, which is not the same as no Bytes.
                digest.Bytes = DecodeBase64(value.substr(at + 1, close - at - 1));
                if (!digest.Bytes) return {};
                at = close + 1;
            } else {
                // Another bare item (a token, a number, a string): not a digest.
                bool quoted = false;
                // Inside quotes a comma or semicolon is part of the string, and a backslash skips
                // the character after it, so that \" does not end the string.
                for (; at < value.size() && (quoted || (value[at] != ',' && value[at] != ';')); ++at) {
                    if (value[at] == '\\' && quoted)
                        ++at;
                    else if (value[at] == '"')
                        quoted = !quoted;
                }
            }
        }
        // Parameters are not used: skipped to the member's end.
        for (bool quoted = false; at < value.size() && (quoted || value[at] != ','); ++at) {
            if (value[at] == '\\' && quoted)
                ++at;
            else if (value[at] == '"')
                quoted = !quoted;
        }
        // A key given twice keeps its last value.
        for (auto it = digests.begin(); it != digests.end(); ++it)
            if (it->Algorithm == digest.Algorithm) {
                // At most one earlier entry can have the key, as each repeat removes the one
                // before. The loop must stop here because erase invalidates its iterator. The new
                // entry goes to the end, so the order is that of the last occurrences.
                digests.erase(it);
                break;
            }
        digests.push_back(std::move(digest));
        if (at >= value.size()) break;
        // The loop over the parameters stopped before the end, so this is the comma between two
        // members.
        ++at;
        skipSpace();
        if (at >= value.size()) return {};  // a trailing comma
    }
    return digests;
}

}  // namespace engine
