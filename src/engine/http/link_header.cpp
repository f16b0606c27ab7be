// Reading Link header values: "<target>" and its ";name=value" parameters, link after link.
#include "engine/http/link_header.h"

#include <algorithm>

namespace engine {
namespace {

// Walks a Link header's text from front to back with one shared cursor, at_, and turns each
// readable link into a LinkValue that owns its strings. Links drives the walk: it steps over
// separators, lets Link read one target with its parameters, and has SkipToNextLink carry on from
// wherever a failed read left the cursor. Link in turn uses Value for what follows an equals sign.
// Relation types and parameter names are lowered on the way in, which the lookups on LinkValue
// rely on.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// A token character of RFC 9110 (what a parameter's name and an unquoted value are made of).
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Holds only a view, so the text must outlive the reader. Links uses up the cursor: a second call
// would find nothing.
class LinkReader {
public:
    explicit LinkReader(std::string_view text) : text_(text) {}

    std::vector<LinkValue> Links() {
        std::vector<LinkValue> links;
        while (true) {
            while (at_ < text_.size() && (IsSpace(text_[at_]) || text_[at_] == ',')) ++at_;
            if (at_ >= text_.size()) break;
            LinkValue link;
            if (Link(link))
                links.push_back(std::move(link));
            else
                SkipToNextLink();
        }
        return links;
    }

private:
    bool Link(LinkValue& link) {
        // Reads at_ unchecked: Links calls this only with a character left.
        if (text_[at_] != '<') return false;
        // The target runs to the first ">", so commas and semicolons inside it do no harm: "<a,b>"
        // has close at 4 and gives the 3 characters "a,b".
        const size_t close = text_.find('>', at_);
        if (close == std::string_view::npos) return false;
        link.Target.assign(text_.substr(at_ + 1, close - at_ - 1));
        at_ = close + 1;
        bool relSeen = false;
        while (true) {
            SkipSpace();
            // The comma stays unread here; Links steps over it before the next link.
            if (at_ >= text_.size() || text_[at_] == ',') return true;
            if (text_[at_] != ';') return false;
            ++at_;
            SkipSpace();
            const size_t start = at_;
            while (at_ < text_.size() && IsTokenChar(text_[at_])) ++at_;
            if (at_ == start) return false;
            const std::string name = Lower(text_.substr(start, at_ - start));
            // Stays empty for a parameter without "=", which is still recorded.
            std::string value;
            SkipSpace();
            if (at_ < text_.size() && text_[at_] == '=') {
                ++at_;
                SkipSpace();
                if (!Value(value)) return false;
            }
            if (name == "rel") {
                // A later rel has had its value read by now, so the cursor is already past it and
                // only the value is dropped.
                if (relSeen) continue;
                relSeen = true;
                for (size_t i = 0; i < value.size();) {
                    while (i < value.size() && IsSpace(value[i])) ++i;
                    // The last word has no blank after it, so npos is capped to the size.
                    // "duplicate describedby" gives 0 to 9, then 10 to 21; trailing blanks leave
                    // end equal to i and add nothing.
                    const size_t end = std::min(value.find_first_of(" \t", i), value.size());
                    if (end > i) link.Relations.push_back(Lower(std::string_view(value).substr(i, end - i)));
                    i = end;
                }
            } else if (!link.Parameter(name)) {
                link.Parameters.emplace_back(name, std::move(value));
            }
        }
    }

    // A quoted string (its escapes undone) or a token.
    bool Value(std::string& value) {
        if (at_ < text_.size() && text_[at_] == '"') {
            // An unclosed quote runs the cursor to the end of the text, so this link fails and
            // nothing after it is read.
            for (++at_; at_ < text_.size(); ++at_) {
                if (text_[at_] == '"') {
                    ++at_;
                    return true;
                }
                if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
                value += text_[at_];
            }
            return false;
        }
        const size_t start = at_;
        while (at_ < text_.size() && IsTokenChar(text_[at_])) ++at_;
        // May be empty. Whatever stopped the token is judged by Link's next round: an unquoted
        // text/html gives "text", and the "/" then fails the link.
        value.assign(text_.substr(start, at_ - start));
        return true;
    }

    void SkipSpace() {
        while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
    }

    // Past the comma that ends a link that cannot be read: none inside <...> or a quoted string.
    void SkipToNextLink() {
        bool quoted = false, bracketed = false;
        for (; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            if (quoted) {
                // An escaped quote must not close the string. A backslash at the very end puts at_
                // one past the size, which the >= test in Links allows for.
                if (c == '\\')
                    ++at_;
                else if (c == '"')
                    quoted = false;
            } else if (bracketed) {
                bracketed = c != '>';
            } else if (c == '"') {
                quoted = true;
            } else if (c == '<') {
                bracketed = true;
            } else if (c == ',') {
                ++at_;
                return;
            }
        }
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

// Compares exactly, so relation must be given in lower case.
bool LinkValue::Is(std::string_view relation) const {
    return std::find(Relations.begin(), Relations.end(), relation) != Relations.end();
}

// The pointer leads into Parameters and holds only while that vector is unchanged.
const std::string* LinkValue::Parameter(std::string_view name) const {
    for (const auto& [key, value] : Parameters)
        if (key == name) return &value;
    return nullptr;
}

std::vector<LinkValue> ParseLinkHeader(std::string_view value) { return LinkReader(value).Links(); }

}  // namespace engine
