// Basic authentication's line, --user's text, and the netrc file.
#include "engine/http/credentials.h"

#include <vector>

#include "engine/http/user_file.h"
#include "rtl/ascii_text.h"
#include "rtl/exception.h"
#include "rtl/text_encoding.h"

namespace engine {
namespace {

// A netrc file holds a few lines per server; one far larger is no netrc file.
constexpr int64_t kLargestNetrc = 1 << 20;

// The tokens of a netrc file, quoted ones with their escapes undone.
std::vector<std::string> NetrcTokens(std::string_view text) {
    std::vector<std::string> tokens;
    size_t pos = 0;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (pos < text.size()) {
        if (space(text[pos])) {
            ++pos;
            continue;
        }
        std::string token;
        // A quote opens a quoted token only at a token's start: "a b" is one token, while ab"c d"
        // splits into ab"c and d".
        if (text[pos] == '"') {
            for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
                // A backslash that ends the text has nothing to escape and is kept as a character.
                if (text[pos] == '\\' && pos + 1 < text.size()) {
                    const char next = text[++pos];
                    token += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
                } else {
                    token += text[pos];
                }
            }
            // Without a closing quote the token runs to the end of the text and pos lands one past
            // it, so the outer loop must compare with < and not with !=.
            ++pos;  // the closing quote
        } else {
            while (pos < text.size() && !space(text[pos])) token += text[pos++];
        }
        // An empty quoted token is kept too, so that an empty password still fills the place after
        // its keyword.
        tokens.push_back(std::move(token));
    }
    return tokens;
}

}  // namespace

std::string BasicAuthorization(const Credentials& credentials) {
    // User "a" with password "b" makes "a:b", sent as "Basic YTpi".
    const std::string pair = credentials.User + ":" + credentials.Password;
    return "Basic " + text_encoding::Base64(std::string_view(pair));
}

Credentials ParseUserPassword(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw Exception("it gives no password: USER:PASSWORD (no password is asked for)");
    if (colon == 0) throw Exception("it gives no user name before the colon: USER:PASSWORD");
    // Later colons belong to the password: "ann:x:y" gives "ann" and "x:y". "ann:" is accepted,
    // with an empty password.
    return {text.substr(0, colon), text.substr(colon + 1)};
}

std::optional<Credentials> NetrcCredentials(std::string_view netrc, std::string_view host,
                                            std::string_view user) {
    const std::vector<std::string> tokens = NetrcTokens(netrc);
    // Held back until the whole file is read, since a "machine" entry after the "default" one
    // still wins.
    std::optional<Credentials> fallback;
    for (size_t i = 0; i < tokens.size();) {
        const std::string& word = tokens[i];
        if (word == "macdef") {
            // A macro runs to the next blank line, which the tokens no longer show: its body is
            // skipped up to the next entry.
            for (++i; i < tokens.size() && tokens[i] != "machine" && tokens[i] != "default"; ++i) {
            }
            continue;
        }
        if (word != "machine" && word != "default") {
            ++i;
            continue;
        }
        const bool isDefault = word == "default";
        std::string machine;
        ++i;
        if (!isDefault && i < tokens.size()) machine = tokens[i++];
        Credentials found;
        bool hasLogin = false;
        // Each keyword takes the next token as its value whatever it says, so a password that
        // reads "machine" does not end the entry. An unknown word is passed over alone.
        for (; i < tokens.size() && tokens[i] != "machine" && tokens[i] != "default" && tokens[i] != "macdef";
             ++i) {
            // A last token can have no value after it; the outer loop then steps over it.
            if (i + 1 >= tokens.size()) break;
            if (tokens[i] == "login") {
                found.User = tokens[++i];
                hasLogin = true;
            } else if (tokens[i] == "password") {
                found.Password = tokens[++i];
            } else if (tokens[i] == "account") {
                ++i;
            }
        }
        // An entry without a login suits whatever user is asked for, and takes that name below.
        const bool forUser = user.empty() || !hasLogin || found.User == user;
        if (!forUser) continue;
        if (!user.empty() && !hasLogin) found.User = std::string(user);
        if (isDefault) {
            // Of several "default" entries that suit the user, the first is kept.
            if (!fallback) fallback = found;
        } else if (ascii_text::EqualNoCase(machine, host)) {
            return found;
        }
    }
    return fallback;
}

std::string ReadNetrcFile(const std::string& path) {
    return ReadUserFile(path, kLargestNetrc, "the netrc file", "a netrc file");
}

}  // namespace engine
