// JSON objects written on one line, with strings escaped as the format requires.
#include "cli/json.h"

#include <cstdio>

#include "rtl/text_encoding.h"

namespace cli {
// Builds JSON by appending text, with no tree behind it. A JsonObject keeps its members without
// the braces; each adder writes the comma and key through Name, then the value, and returns the
// object for chaining. Text adds the braces, so a nested object goes in as finished text and later
// changes to it do not show. Keys are not checked for duplicates.
std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    while (!utf8.empty()) {
        const unsigned char c = static_cast<unsigned char>(utf8[0]);
        size_t used = 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                const std::optional<char32_t> point = text_encoding::WellFormedUtf8(utf8, 0, used);
                if (!point) {
                    // Bytes that are not well-formed UTF-8 become the replacement character, so
                    // the output stays valid.
                    out += "\\ufffd";
                } else if (*point < 0x20 || (*point >= 0x7F && *point <= 0x9F)) {
                    // Controls, DEL and the C1 controls escaped: a terminal showing the line obeys none.
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(*point));
                    out += escape;
                } else {
                    out.append(utf8.substr(0, used));
                }
            }
        }
        // The short escapes above consume one byte, other characters their whole sequence. The
        // step must never be 0, or the loop would not end.
        utf8.remove_prefix(used);
    }
    return out + "\"";
}

void JsonObject::Name(std::string_view name) {
    // An empty members_ marks the first member, which takes no comma. A value has to follow each
    // call.
    if (!members_.empty()) members_ += ',';
    members_ += JsonString(name);
    members_ += ':';
}

JsonObject& JsonObject::Number(std::string_view name, int64_t value) {
    Name(name);
    members_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
    Name(name);
    members_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::String(std::string_view name, std::string_view utf8) {
    Name(name);
    members_ += JsonString(utf8);
    return *this;
}

JsonObject& JsonObject::Object(std::string_view name, const JsonObject& value) {
    Name(name);
    members_ += value.Text();
    return *this;
}

JsonObject& JsonObject::Array(std::string_view name, const std::vector<JsonObject>& values) {
    Name(name);
    members_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) members_ += ',';
        // Each element brings its own braces; an empty vector gives [].
        members_ += values[i].Text();
    }
    members_ += ']';
    return *this;
}

JsonObject& JsonObject::Strings(std::string_view name, const std::vector<std::string>& utf8) {
    Name(name);
    members_ += '[';
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (i > 0) members_ += ',';
        members_ += JsonString(utf8[i]);
    }
    members_ += ']';
    return *this;
}

std::string JsonObject::Text() const { return "{" + members_ + "}"; }

}  // namespace cli
