// The Link header of an answer (RFC 8288), as a mirror network sends it beside a file (RFC 6249):
// "<http://mirror.example/f.iso>; rel=duplicate; pri=1; geo=de" for a mirror of the same file,
// "<f.iso.meta4>; rel=describedby; type=\"application/metalink4+xml\"" for its metalink.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {
struct LinkValue {
    std::string Target;  // as written between < and >: absolute, or relative to the answer's address
    // The relation types of rel, in lower case; a link may name several ("duplicate describedby").
    std::vector<std::string> Relations;
    // The other parameters, names in lower case, values unquoted, in the header's order; a name
    // given twice keeps its first value, as RFC 8288 has it for rel.
    std::vector<std::pair<std::string, std::string>> Parameters;

    bool Is(std::string_view relation) const;
    // The value of the parameter called name (lower case), or nullptr.
    const std::string* Parameter(std::string_view name) const;
};

// The links of one or more Link header values (several lines' values may be given joined by ", ").
// A link that is not "<target>" followed by parameters is skipped, and the rest are read.
std::vector<LinkValue> ParseLinkHeader(std::string_view value);

}  // namespace engine
