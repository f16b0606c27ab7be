// The byte order marks and UTF-16LE of registry export files.
#include "registry/file/reg_text_encoding.h"

#include "rtl/text_encoding.h"

namespace registry_file {
namespace {

// Converts between the stored bytes of an export file and UTF-8 text without a mark, with
// DecodeText reporting the encoding that EncodeText later needs to put the same mark back.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

}  // namespace

std::optional<std::string> DecodeText(std::string_view bytes, TextEncoding& encoding, std::string& reason) {
    if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
        encoding = TextEncoding::Utf16LeWithBom;
        bytes.remove_prefix(kUtf16LeBom.size());
        if (bytes.size() % 2 != 0) {
            reason = "UTF-16 text of an odd number of bytes";
            return std::nullopt;
        }
        auto text = text_encoding::Utf16ToUtf8Exact(text_encoding::UnpackUtf16Le(bytes));
        // The empty result is returned as it is, so the reason is the only thing left to set.
        if (!text) reason = "UTF-16 text with an unpaired surrogate";
        return text;
    }
    // Set before the mark is looked for, so whatever the caller's variable held before is
    // replaced.
    encoding = TextEncoding::Utf8;
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        encoding = TextEncoding::Utf8WithBom;
        bytes.remove_prefix(kUtf8Bom.size());
    }
    return std::string(bytes);
}

std::string EncodeText(const std::string& text, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) return text;
    if (encoding == TextEncoding::Utf8WithBom) return std::string(kUtf8Bom) + text;
    std::string bytes(kUtf16LeBom);
    text_encoding::AppendUtf16Le(bytes, text_encoding::Utf8ToUtf16(text));
    return bytes;
}

}  // namespace registry_file
