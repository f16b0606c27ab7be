// String data of registry values and the accessor's messages.
#include "registry/value_rules.h"

#include "rtl/text_encoding.h"

namespace registry_values {
namespace {

// Builds and reads the bytes of string values and words the accessor's failures. Writing encodes a
// text and its terminator as UTF-16LE, and reading undoes this up to the first zero. The failure
// helpers return the exception, leaving the throw to the caller.
ERegistryException InvalidDataType(const std::string& name) {
    return ERegistryException("Invalid data type for '" + name + "'");
}

}  // namespace

std::vector<uint8_t> StringData(const std::string& text) {
    std::vector<uint8_t> data;
    // The zero is added before packing, so "A" becomes the four bytes 41 00 00 00.
    text_encoding::AppendUtf16Le(data, text_encoding::Utf8ToUtf16(text) + u'\0');
    return data;
}

std::string TextOfValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    // Tested before the type, so an empty value of a non-string type does not throw.
    if (data.empty()) return {};
    if (type != kRegSz && type != kRegExpandSz) throw InvalidDataType(name);
    std::u16string units = text_encoding::UnpackUtf16Le(data);
    if (const size_t zero = units.find(u'\0'); zero != std::u16string::npos) units.resize(zero);
    return text_encoding::Utf16ToUtf8(units);
}

ERegistryException GetDataFailed(const std::string& name) {
    return ERegistryException("Failed to get data for '" + name + "'");
}

ERegistryException SetDataFailed(const std::string& name) {
    return ERegistryException("Failed to set data for '" + name + "'");
}

}  // namespace registry_values
