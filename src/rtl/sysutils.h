// Conversions between numbers and texts the way the user types and reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The strict integer conversion: leading spaces (character 32 only), then decimal digits with an
// optional sign directly before them, or an unsigned hexadecimal number after "$", "x", "X", "0x"
// or "0X". Nothing may follow. Decimal values must fit in 32 signed bits; hexadecimal values up to
// FFFFFFFF are taken as 32 bits, so those above 7FFFFFFF come out negative.
std::optional<int32_t> TryStrToInt(const std::string& text);

// As TryStrToInt, failing with EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);

// Plain decimal: a minus sign for negatives, no grouping.
std::string IntToStr(int64_t value);
