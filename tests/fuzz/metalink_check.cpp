// Checks the metalink reader: a refusal is an EMetalinkError with the reader's prefix and nothing
// else escapes; a metalink it reads names each file once, has digests of their algorithms' lengths,
// as many pieces as a given size makes, mirrors in priority order within the priorities' range, an
// entry found for each name, and it reads back the same when written again.
#include "metalink_check.h"

#include <optional>
#include <set>

#include "engine/mend/metalink.h"
#include "xml/xml_text.h"

using namespace engine;

namespace {

// Every byte but the unreserved ones %XX-escaped (RFC 3986), for a user name or password.
std::string Escaped3986(const std::string& text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Through unsigned char, so that a byte of 0x80 or more gives table indexes from 0 to 15
        // where a signed char could give a negative one: '@' (0x40) becomes %40 and the byte 0xE9
        // becomes %E9.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~')
            out += c;
        else
            out += std::string{'%', kDigits[byte >> 4], kDigits[byte & 15]};
    }
    return out;
}

// The address written out whole (Url::Text hides a password): what reads back as the same.
std::string WrittenUrl(const Url& url) {
    // Appended piece by piece: GCC 12 at -O3 takes some concatenations of temporaries for overlaps.
    std::string text = url.Scheme;
    text.append("://");
    // A password that is present but empty still gets its colon, as in "user:@", so it is written
    // differently from an absent one.
    if (!url.User.empty() || url.Password) {
        text.append(Escaped3986(url.User));
        if (url.Password) text.append(":").append(Escaped3986(*url.Password));
        text.append("@");
    }
    // A colon in Host marks an IPv6 literal, held without its brackets. They are put back so that
    // its own colons are not taken for the one before the port: ::1 with port 8080 is written
    // [::1]:8080.
    const bool literal = url.Host.find(':') != std::string::npos;
    if (literal) text.append("[");
    text.append(url.Host);
    if (literal) text.append("]");
    // A default port is left out and must come back from the scheme on reading, since SameUrl
    // compares Port as a number either way.
    if (url.Port != url.DefaultPort()) text.append(":").append(std::to_string(url.Port));
    return text.append(url.Target);
}

bool SameUrl(const Url& a, const Url& b) {
    return a.Scheme == b.Scheme && a.Host == b.Host && a.Port == b.Port && a.Target == b.Target &&
           a.User == b.User && a.Password == b.Password;
}

// Null for Md4, which has no name here. Consistent turns such an algorithm down, and Written
// relies on that, because it builds strings from the result without testing it.
const char* TypeName(digest::Algorithm algorithm) {
    switch (algorithm) {
        case digest::Algorithm::Md5: return "md5";
        case digest::Algorithm::Sha1: return "sha-1";
        case digest::Algorithm::Sha224: return "sha-224";
        case digest::Algorithm::Sha256: return "sha-256";
        case digest::Algorithm::Sha512: return "sha-512";
        case digest::Algorithm::Md4: break;
    }
    return nullptr;
}

// Takes only a metalink that Consistent has passed. Names, locations and addresses go through
// xml::Escaped, since a bare & or quote in them would break the markup; digests are hexadecimal
// and need no escaping.
std::string Written(const Metalink& metalink) {
    std::string out = "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">";
    for (const MetalinkFile& file : metalink.Files) {
        out += "<file name=\"" + xml::Escaped(file.Name) + "\">";
        // A negative Size means that none was given, so no element is written; a size of 0 is a
        // real one and is.
        if (file.Size >= 0) out += "<size>" + std::to_string(file.Size) + "</size>";
        for (const MetalinkHash& hash : file.Hashes)
            out += std::string("<hash type=\"") + TypeName(hash.Algorithm) + "\">" + hash.Value.Hex() +
                   "</hash>";
        for (const MetalinkPieces& pieces : file.Pieces) {
            out += "<pieces length=\"" + std::to_string(pieces.Length) + "\" type=\"" +
                   TypeName(pieces.Algorithm) + "\">";
            for (const digest::Digest& hash : pieces.Hashes) out += "<hash>" + hash.Hex() + "</hash>";
            out += "</pieces>";
        }
        for (const MetalinkUrl& url : file.Urls)
            out += "<url priority=\"" + std::to_string(url.Priority) + "\" location=\"" +
                   xml::Escaped(url.Location) + "\">" + xml::Escaped(WrittenUrl(url.Where)) + "</url>";
        out += "</file>";
    }
    return out + "</metalink>";
}

// Gives the first problem found, or an empty string. CheckMetalink runs it before Written, which
// depends on what is proved here.
std::string Consistent(const Metalink& metalink) {
    if (metalink.Files.empty()) return "a metalink of no file was read";
    std::set<std::string> names;
    for (const MetalinkFile& file : metalink.Files) {
        if (file.Name.empty() || !names.insert(file.Name).second)
            return "a name empty or twice: " + file.Name;
        // Compares addresses, not contents: the lookup must lead to this very entry, so both a
        // null and a different entry count as a failure.
        if (FindMetalinkFile(metalink, file.Name) != &file)
            return "the entry of " + file.Name + " is not found by it";
        std::set<digest::Algorithm> seen;
        for (const MetalinkHash& hash : file.Hashes) {
            if (!TypeName(hash.Algorithm) || hash.Value.Size() != digest::DigestSize(hash.Algorithm))
                return "a hash of another length than its algorithm's";
            if (!seen.insert(hash.Algorithm).second) return "two hashes of one algorithm";
        }
        // The set serves twice. Without the clearing, a file with both a sha-256 hash and sha-256
        // pieces, which is allowed, would be reported as having two of one algorithm.
        seen.clear();
        for (const MetalinkPieces& pieces : file.Pieces) {
            // Tested ahead of the count below, so PieceCount is not asked about a length under 1.
            if (!TypeName(pieces.Algorithm) || pieces.Length < 1) return "pieces of no length or algorithm";
            if (!seen.insert(pieces.Algorithm).second) return "two pieces of one algorithm";
            // With no size given there is nothing to hold the number of pieces against, so the
            // comparison is skipped.
            if (file.Size >= 0 &&
                static_cast<int64_t>(pieces.Hashes.size()) != PieceCount(file.Size, pieces.Length))
                return "a piece count that disagrees with the size";
            for (const digest::Digest& hash : pieces.Hashes)
                if (hash.Size() != digest::DigestSize(pieces.Algorithm))
                    return "a piece hash of another length";
        }
        for (size_t i = 0; i < file.Urls.size(); ++i) {
            const int priority = file.Urls[i].Priority;
            if (priority < 1 || priority > 999999) return "a priority outside 1-999999";
            // Comparing neighbours is enough to prove the whole order. Equal priorities may stand
            // side by side: 1, 1, 5 passes and 1, 5, 2 does not.
            if (i > 0 && file.Urls[i - 1].Priority > priority) return "mirrors out of priority order";
            if (file.Urls[i].Where.Scheme != "http" && file.Urls[i].Where.Scheme != "https")
                return "a mirror that is not http or https";
        }
    }
    return "";
}

bool Same(const Metalink& a, const Metalink& b) {
    if (a.Files.size() != b.Files.size()) return false;
    for (size_t i = 0; i < a.Files.size(); ++i) {
        const MetalinkFile &x = a.Files[i], &y = b.Files[i];
        // The counts are compared before the elements, so that the loops below, which run to x's
        // counts, stay within y's vectors too.
        if (x.Name != y.Name || x.Size != y.Size || x.Hashes.size() != y.Hashes.size() ||
            x.Pieces.size() != y.Pieces.size() || x.Urls.size() != y.Urls.size())
            return false;
        for (size_t k = 0; k < x.Hashes.size(); ++k)
            if (x.Hashes[k].Algorithm != y.Hashes[k].Algorithm || !(x.Hashes[k].Value == y.Hashes[k].Value))
                return false;
        for (size_t k = 0; k < x.Pieces.size(); ++k)
            if (x.Pieces[k].Algorithm != y.Pieces[k].Algorithm || x.Pieces[k].Length != y.Pieces[k].Length ||
                x.Pieces[k].Hashes != y.Pieces[k].Hashes)
                return false;
        for (size_t k = 0; k < x.Urls.size(); ++k)
            if (!SameUrl(x.Urls[k].Where, y.Urls[k].Where) || x.Urls[k].Priority != y.Urls[k].Priority ||
                x.Urls[k].Location != y.Urls[k].Location)
                return false;
    }
    return true;
}

}  // namespace

std::string CheckMetalink(const uint8_t* data, size_t size) {
    std::optional<Metalink> metalink;
    try {
        metalink.emplace(ParseMetalink({data, size}));
    } catch (const EMetalinkError& e) {
        // A search by rfind from position 0 can match only at the very start, so this tests how
        // the message begins. A refusal with the prefix is a good outcome and ends the check.
        if (e.Message().rfind("metalink: ", 0) != 0) return "a refusal without the prefix: " + e.Message();
        return "";
    } catch (const std::exception& e) {
        return std::string("another failure: ") + e.what();
    }
    // From here on an exception is a finding, even a refusal by the reader: the text parsed now
    // was made from a metalink it had already taken.
    try {
        // Has to come before Written, which would otherwise build a string from TypeName's null.
        if (std::string problem = Consistent(*metalink); !problem.empty()) return problem;
        const std::string written = Written(*metalink);
        const Metalink again =
            ParseMetalink({reinterpret_cast<const uint8_t*>(written.data()), written.size()});
        return Same(*metalink, again) ? "" : "what was read, written again, read back differently";
    } catch (const std::exception& e) {
        return std::string("what was read, written again, was refused: ") + e.what();
    }
}
