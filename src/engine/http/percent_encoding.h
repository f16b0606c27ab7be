// The %XX escapes of web addresses (RFC 3986, 2.1): undone, and made for the bytes a request line
// cannot carry as they are.
#pragma once

#include <string>
#include <string_view>

namespace engine {
// text with each %XX escape undone; a "%" that starts none stays as it is.
std::string PercentDecoded(std::string_view text);
// text with each byte past ASCII (UTF-8's, say) written as %XX, in upper case as RFC 3986 asks;
// every other byte, and every escape already there, as it is.
std::string PercentEncodedBeyondAscii(std::string_view text);

}  // namespace engine
