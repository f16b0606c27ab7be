// Reading -H's header lines.
#include "engine/http/header_line.h"

#include "rtl/ascii_text.h"
#include "rtl/exception.h"

namespace engine {
namespace {

// A token's characters (RFC 9110, 5.6.2): a field name is one token.
bool IsTokenCharacter(char c) {
    static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kMarks.find(c) != std::string_view::npos;
}

}  // namespace

bool HeaderLine::FollowsRedirects() const {
    return !ascii_text::EqualNoCase(Name, "authorization") && !ascii_text::EqualNoCase(Name, "cookie");
}

HeaderLine ParseHeaderLine(const std::string& text) {
    // Whichever mark comes first decides the form; later ones are part of the value, so "X-A: 1:2"
    // has the value "1:2".
    const size_t end = text.find_first_of(":;");
    if (end == std::string::npos) throw Exception("it is not NAME: VALUE");
    HeaderLine line;
    // Trimmed before the character check, so blanks around the name are accepted but one inside it
    // is refused.
    line.Name = std::string(ascii_text::Trim(std::string_view(text).substr(0, end)));
    if (line.Name.empty()) throw Exception("it names no header before the colon");
    for (const char c : line.Name)
        if (!IsTokenCharacter(c)) throw Exception("its name holds a character no header's name holds");
    const std::string_view rest = std::string_view(text).substr(end + 1);
    // The length is given because a plain literal would end at its NUL. The rest is searched
    // before it is trimmed, so a break at its very end is refused too.
    if (rest.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw Exception("it holds a line break or a NUL, which would end the request's line");
    for (const char* own :
         {"range", "connection", "content-length", "transfer-encoding", "te", "upgrade", "expect"})
        if (ascii_text::EqualNoCase(line.Name, own))
            throw Exception(line.Name +
                            " is set by this program, which asks for exact ranges over kept connections");
    const std::string_view value = ascii_text::Trim(rest);
    // Three forms come out: "X-A;" has an empty Value, "X-A: b" has "b", and "X-A:" leaves Value
    // unset.
    if (text[end] == ';') {
        if (!value.empty()) throw Exception("it is not NAME: VALUE (NAME; sends an empty value)");
        line.Value = std::string();
    } else if (!value.empty()) {
        line.Value = std::string(value);
    }
    return line;
}

}  // namespace engine
