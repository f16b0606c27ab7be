// String data of registry values and the accessor's messages.
#include "registry/value_rules.h"

#include "registry/utf16.h"

namespace registry_values {

std::vector<uint8_t> StringData(const std::string& text) {
    const std::u16string wide = registry_text::Utf8ToUtf16(text);
    std::vector<uint8_t> data;
    data.reserve((wide.size() + 1) * 2);
    for (const char16_t unit : wide) {
        data.push_back(static_cast<uint8_t>(unit & 0xFF));
        data.push_back(static_cast<uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

std::string TextOfValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    if (data.empty()) return {};
    if (type != kRegSz && type != kRegExpandSz) throw InvalidDataType(name);
    std::u16string wide;
    for (size_t at = 0; at + 1 < data.size(); at += 2) {
        const auto unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
        if (unit == 0) break;
        wide += unit;
    }
    return registry_text::Utf16ToUtf8(wide);
}

ERegistryException InvalidDataType(const std::string& name) {
    return ERegistryException("Invalid data type for '" + name + "'");
}

ERegistryException GetDataFailed(const std::string& name) {
    return ERegistryException("Failed to get data for '" + name + "'");
}

ERegistryException SetDataFailed(const std::string& name) {
    return ERegistryException("Failed to set data for '" + name + "'");
}

}  // namespace registry_values
