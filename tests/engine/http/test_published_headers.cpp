// What a mirror network says in an answer's head about the file: Link values (mirrors and the
// metalink), and the Digest and Repr-Digest of the whole file, each as servers write them and as
// they must not be taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fetch/validator.h"
#include "engine/http/digest_header.h"
#include "engine/http/http_connection.h"
#include "engine/http/http_response.h"
#include "engine/http/link_header.h"
#include "support/peers.h"

using namespace engine;

namespace {

// "target rel=a,b; name=value; ..." for each link, so a table can compare them.
std::vector<std::string> Links(const std::string& header) {
    std::vector<std::string> out;
    for (const LinkValue& link : ParseLinkHeader(header)) {
        std::string line = link.Target + " rel=";
        // The comma goes before each relation but the first, so rel="DescribedBy  duplicate"
        // prints as "rel=describedby,duplicate".
        for (size_t i = 0; i < link.Relations.size(); ++i) line += (i ? "," : "") + link.Relations[i];
        // The equals sign is written even for an empty value, which is why a bare "pref" is
        // expected as "pref=". The rel parameter is not repeated here, since it went into
        // Relations.
        for (const auto& [name, value] : link.Parameters) line += "; " + name + "=" + value;
        out.push_back(line);
    }
    return out;
}

// Parameter names and relations come out in lower case, and quoted values lose their quotes and
// escapes. Targets are not resolved: "f.iso.meta4" stays relative, so the caller needs the address
// it asked for to make use of it.
TEST(LinkHeader, ReadsMirrorsAndTheMetalinkAsMirrorNetworksWriteThem) {
    struct Case {
        std::string header;
        std::vector<std::string> links;
    };
    // How much a bad link costs depends on the fault. A bare address or "=oops" loses only its own
    // link, and reading resumes after the next comma. An unclosed "<" or quote has no such comma
    // to resume at, so nothing after it is taken.
    const std::vector<Case> cases = {
        {"<http://two.example/f.iso>; rel=duplicate; pri=2; geo=de",
         {"http://two.example/f.iso rel=duplicate; pri=2; geo=de"}},
        {"<http://a.example/f.iso.meta4>; rel=describedby; type=\"application/metalink4+xml\", "
         "<http://one.example/f.iso>; rel=\"duplicate\"; pri=1",
         {"http://a.example/f.iso.meta4 rel=describedby; type=application/metalink4+xml",
          "http://one.example/f.iso rel=duplicate; pri=1"}},
        {"<f.iso.meta4> ;REL = \"DescribedBy  duplicate\" ; TYPE=\"a\\\"b\"",
         {"f.iso.meta4 rel=describedby,duplicate; type=a\"b"}},
        // A comma inside a target or a quoted value does not end the link.
        {"<http://x.example/a,b>; rel=duplicate; title=\"one, two\", <http://y.example/>; rel=duplicate",
         {"http://x.example/a,b rel=duplicate; title=one, two", "http://y.example/ rel=duplicate"}},
        // rel given twice keeps the first; a parameter without a value is kept empty.
        {"<http://x.example/>; rel=duplicate; rel=describedby; pref",
         {"http://x.example/ rel=duplicate; pref="}},
        // Links that cannot be read are skipped, the rest kept.
        {"http://bare.example/, <http://ok.example/>; rel=duplicate", {"http://ok.example/ rel=duplicate"}},
        {"<http://broken.example/; rel=duplicate", {}},
        {"<http://x.example/>; =oops, <http://ok.example/>; rel=duplicate",
         {"http://ok.example/ rel=duplicate"}},
        {"<http://x.example/>; rel=\"unterminated", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Links(c.header), c.links) << c.header;
}

// Failed decoding gets a text that can never be hexadecimal, so it stays distinct from a
// successful decoding to no bytes, which gives "".
std::string Hex(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes) return "(not base64)";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // The high half comes first: 0xba gives kDigits[11] and kDigits[10], "ba". The braces build a
    // string of exactly these two characters.
    for (const uint8_t b : *bytes) hex += std::string{kDigits[b >> 4], kDigits[b & 15]};
    return hex;
}

// A digest whose value could not be decoded still gives an entry, so a table can tell an algorithm
// named with a bad value from one not named at all.
std::vector<std::string> Digests(const std::vector<HeaderDigest>& digests) {
    std::vector<std::string> out;
    for (const HeaderDigest& digest : digests) out.push_back(digest.Algorithm + " " + Hex(digest.Bytes));
    return out;
}

// SHA-256 of "abc" (FIPS 180-2), in base64.
const std::string kAbc = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
// The same 32 bytes as kAbc, written out rather than decoded, so a fault in DecodeBase64 cannot
// hide in the expected value. The digits must be lower case to match Hex.
const std::string kAbcHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The two fields treat bad input differently. Digest is read item by item, so "junk" is dropped
// and the items beside it stay. Repr-Digest is read as one dictionary, where a single syntax
// error, even an upper-case key or a trailing comma, discards every entry.
TEST(DigestHeaders, ReadsDigestAndReprDigestAsServersSendThem) {
    struct Case {
        std::string header;
        bool repr;  // Repr-Digest rather than Digest
        std::vector<std::string> digests;
    };
    // "30637" has five characters, a length no base64 text can have, so unixsum stays without
    // bytes. In Repr-Digest, colons enclose the bytes: ":AA==:" is one zero byte, "00". A quoted
    // string there is valid syntax but holds no bytes, so only that entry is empty. The comma
    // inside keyid="a, b" must not start a new entry.
    const std::vector<Case> cases = {
        {"SHA-256=" + kAbc, false, {"sha-256 " + kAbcHex}},
        {"MD5=HUXZLQLMuI/KZ5KDcJPcOA==, sha-256=" + kAbc,
         false,
         {"md5 1d45d92d02ccb88fca6792837093dc38", "sha-256 " + kAbcHex}},
        // Hexadecimal digits read as base64 are 48 bytes: no SHA-256, which the mend then says.
        {"SHA-256=" + kAbcHex,
         false,
         {"sha-256 "
          "6daefcd7a6dff1fd3571f79ae35e35e3475ee5d69edb6db76f4d37eb56b7f7ad7bedaf5c6f8d747dfeb57f6d34d7969"
          "d"}},
        {"unixsum=30637, junk", false, {"unixsum (not base64)"}},
        {"sha-256=:" + kAbc + ":", true, {"sha-256 " + kAbcHex}},
        {"sha-512=:AA==:;keyid=\"a, b\",  sha-256=:" + kAbc + ":",
         true,
         {"sha-512 00", "sha-256 " + kAbcHex}},
        // Padding may be left out of a byte sequence; a key given twice keeps its last value.
        {"sha-256=:AA:, sha-256=:" + kAbc + ":", true, {"sha-256 " + kAbcHex}},
        {"sha-256=\"" + kAbc + "\", crc32c=:AAAAAA==:", true, {"sha-256 (not base64)", "crc32c 00000000"}},
        // A field that is no dictionary is ignored whole.
        {"SHA-256=:" + kAbc + ":", true, {}},
        {"sha-256=:" + kAbc, true, {}},
        {"sha-256=:!!!!:", true, {}},
        {"sha-256=:" + kAbc + ":,", true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Digests(c.repr ? ParseReprDigestHeader(c.header) : ParseDigestHeader(c.header)), c.digests)
            << c.header;
}

// Padding is either complete or absent: "Zg==" and "Zg" pass, "Zg=" does not, nor does padding
// that is not needed, as in "Zm9v=". Spaces, line ends and the URL alphabet's "-" and "_" are
// refused rather than skipped.
TEST(DigestHeaders, DecodesBase64StrictlyWithOrWithoutPadding) {
    struct Case {
        std::string text;
        std::string hex;
    };
    // "Zg" is 011001 100000: the first eight bits are 0x66, and the four left over are zero. A
    // lone "Z" carries six bits, too few for a byte.
    const std::vector<Case> cases = {
        {"", ""},
        {"Zg==", "66"},
        {"Zg", "66"},
        {"Zm8=", "666f"},
        {"Zm9v", "666f6f"},
        {"+/+/", "fbffbf"},
        {"Z", "(not base64)"},
        {"Zg=", "(not base64)"},
        {"Zm9v=", "(not base64)"},
        {"Zm 9v", "(not base64)"},
        {"Zm9v\n", "(not base64)"},
        {"Zm-_", "(not base64)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(DecodeBase64(c.text)), c.hex) << c.text;
}

TEST(PublishedHeaders, AnAnswerKeepsEveryLinkDigestAndReprDigestLineJoined) {
    const HttpResponse response =
        ParseResponse("HTTP/1.1 206 Partial Content",
                      {"Link: <http://a.example/f>; rel=duplicate", "digest: SHA-256=" + kAbc,
                       "LINK:  <f.meta4>; rel=describedby ", "Repr-Digest: sha-256=:" + kAbc + ":",
                       "Digest: MD5=HUXZLQLMuI/KZ5KDcJPcOA=="});
    // Each value is trimmed before joining, so the space after "describedby" is gone, and ", "
    // makes the lines one list.
    EXPECT_EQ(response.Link, "<http://a.example/f>; rel=duplicate, <f.meta4>; rel=describedby");
    EXPECT_EQ(response.Digest, "SHA-256=" + kAbc + ", MD5=HUXZLQLMuI/KZ5KDcJPcOA==");
    EXPECT_EQ(response.ReprDigest, "sha-256=:" + kAbc + ":");
    // The joined text must still parse as separate links, since the parser sees only this one
    // string.
    EXPECT_EQ(ParseLinkHeader(response.Link).size(), 2u);
    EXPECT_EQ(ParseDigestHeader(response.Digest).size(), 2u);
}

TEST(PublishedHeaders, TheCopysFirstAnswerSaysWhatIsPublishedAboutIt) {
    Validator validator;
    // Head() can be asked before any answer was checked and then has an empty Link.
    EXPECT_EQ(validator.Head().Link, "");
    validator.Check(
        ParseResponse("HTTP/1.1 206 Partial Content",
                      {"ETag: \"a\"", "Link: <m.meta4>; rel=describedby", "Digest: SHA-256=" + kAbc}),
        10);
    // This answer agrees on the ETag but brings another Link and no Digest. Neither difference may
    // change what the first answer left in Head().
    validator.Check(
        ParseResponse("HTTP/1.1 206 Partial Content", {"ETag: \"a\"", "Link: <other>; rel=duplicate"}), 10);
    EXPECT_EQ(validator.Head().Link, "<m.meta4>; rel=describedby");
    EXPECT_EQ(validator.Head().Digest, "SHA-256=" + kAbc);
    EXPECT_EQ(validator.Head().ReprDigest, "");
}

// Returns the body the local peer sends for /echo/x. The caller searches it for request headers,
// so that peer has to answer with the request it received.
std::string Echoed(const ClientSettings& settings) {
    const Peers& peers = Peers::Get();
    HttpConnection connection(Endpoint{.ConnectHost = "127.0.0.1",
                                       .ConnectPort = peers.FaultPort,
                                       .HostHeader = "127.0.0.1",
                                       .ServerName = ""},
                              settings);
    std::string body;
    // The body may arrive in several pieces, so the callback appends. The pointer-pair form of
    // append converts the uint8_t values to char without a cast.
    connection.Get("/echo/x", 0, 9,
                   [&](const uint8_t* data, size_t count) { body.append(data, data + count); });
    return body;
}

TEST(PublishedHeaders, RequestsAskForTheFilesDigestsOnlyWhenTold) {
    ClientSettings asking;
    asking.AskDigests = true;
    // The line ends around both headers make the search match whole lines, next to each other and
    // in this order.
    EXPECT_NE(Echoed(asking).find("\r\nWant-Digest: SHA-256\r\nWant-Repr-Digest: sha-256=9\r\n"),
              std::string::npos);
    // Default settings must leave AskDigests off; the shared prefix "Want-" covers both headers in
    // one search.
    EXPECT_EQ(Echoed({}).find("Want-"), std::string::npos);
}

}  // namespace
