// Case and blanks of ASCII text, the same in every locale.
#include "rtl/ascii_text.h"

namespace ascii_text {
namespace {

// Compares, lowers and trims text by ASCII rules, without consulting the locale. Case is folded
// one byte at a time through a single helper, so bytes outside A to Z pass unchanged.
char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = LowerLetter(c);
    return lower;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerLetter(a[i]) != LowerLetter(b[i])) return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size test comes first because substr would quietly shorten a text smaller than the
    // prefix.
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::optional<std::string_view> Lines::Next() {
    if (next_ >= text_.size()) return std::nullopt;
    size_t end = text_.find('\n', next_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(next_, end - next_);
    next_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace ascii_text
