// JSON objects written on one line, with strings escaped as the format requires.
#include "cli/json.h"

#include <cstdio>

namespace cli {
namespace {

// The length of the well-formed UTF-8 sequence at the start of text, or 0 when it is ill-formed
// (a stray continuation byte, a truncated sequence, an overlong form, a surrogate, past U+10FFFF).
size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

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
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else if (c < 0x80) {
                    out += static_cast<char>(c);
                } else if ((used = Utf8SequenceLength(utf8)) != 0) {
                    out.append(utf8.substr(0, used));
                } else {
                    out += "\\ufffd";
                    used = 1;
                }
        }
        utf8.remove_prefix(used);
    }
    return out + "\"";
}

void JsonObject::Name(std::string_view name) {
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
        members_ += values[i].Text();
    }
    members_ += ']';
    return *this;
}

std::string JsonObject::Text() const { return "{" + members_ + "}"; }

}  // namespace cli
