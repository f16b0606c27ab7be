// The lines --json prints: each one JSON object, written on one line so a script reads them one
// at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {
class JsonObject {
public:
    JsonObject& Number(std::string_view name, int64_t value);
    JsonObject& Bool(std::string_view name, bool value);
    JsonObject& String(std::string_view name, std::string_view utf8);
    JsonObject& Object(std::string_view name, const JsonObject& value);
    JsonObject& Array(std::string_view name, const std::vector<JsonObject>& values);
    JsonObject& Strings(std::string_view name, const std::vector<std::string>& utf8);
    // The object in one line, without a line feed.
    std::string Text() const;

private:
    void Name(std::string_view name);
    std::string members_;
};

// A JSON string, quotes included. Ill-formed UTF-8 (a file name in some other encoding) becomes
// U+FFFD, so the line stays valid JSON.
std::string JsonString(std::string_view utf8);

}  // namespace cli
