// The strict integer conversion against a reference written from its rules alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The rules, spelt out: leading spaces (character 32 only); then either decimal digits with an
// optional sign directly before them, or "$", "x", "X", "0x" or "0X" and at least one
// hexadecimal digit; leading zeros allowed; nothing after the digits; decimal within the signed
// 32-bit range; hexadecimal at most FFFFFFFF, taken as 32 bits.
std::optional<int32_t> ReferenceStrToInt(const std::string& text);

// Empty when TryStrToInt and StrToInt agree with the reference on text (StrToInt failing with
// EConvertError "'<text>' is not a valid integer value"); otherwise what differed.
std::string CheckStrToInt(const std::string& text);
