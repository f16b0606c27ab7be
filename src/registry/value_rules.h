// What every registry backend does the same way: the value types, how string data is made from a
// text and read back into one, and the accessor's failure messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "registry/registry.h"

namespace registry_values {

enum : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiSz = 7,
};

// The data of a string value: the text in UTF-16LE with its terminating zero.
std::vector<uint8_t> StringData(const std::string& text);

// The text of a value that ReadString returns: empty data of any type gives the empty text; a
// string or an expandable string is taken as it stands up to its first zero character (a last
// odd byte is no character and is dropped); any other type with data fails with
// "Invalid data type for '<name>'".
std::string TextOfValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data);

ERegistryException GetDataFailed(const std::string& name);
ERegistryException SetDataFailed(const std::string& name);

}  // namespace registry_values
