// The metalink reader: what it takes from a document of several files, the entry it picks for a
// file's name, and the documents it refuses, hostile ones included, each with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/mend/metalink.h"

using namespace engine;

namespace {

// Feeds metalink texts built in memory to the reader and checks what comes out. Accepted documents
// are flattened into lines of text and compared whole, the choice of an entry is checked by name,
// and refusals are checked by the start of their message. The head and tail here wrap most of the
// documents. The head takes two lines, so a body put right after it starts on the third, which the
// nesting refusal counts on.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n";
const std::string kTail = "</metalink>\n";

// Takes the digest's size in bytes and writes two digits for each, so 32 gives the 64 digits of a
// SHA-256. One repeated digit makes it plain in a failure which hash went astray.
std::string Hex(char c, size_t bytes) { return std::string(2 * bytes, c); }

Metalink Parse(const std::string& text) {
    return ParseMetalink(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// One line per fact, so a table can compare what was read.
std::vector<std::string> Described(const Metalink& metalink) {
    // Entries are written in the order the reader holds them, without sorting, so the comparison
    // also checks the order of files, hashes, pieces and URLs.
    std::vector<std::string> lines;
    for (const MetalinkFile& file : metalink.Files) {
        lines.push_back("file " + file.Name + " size " + std::to_string(file.Size));
        for (const MetalinkHash& hash : file.Hashes)
            lines.push_back("  hash " + std::string(digest::AlgorithmName(hash.Algorithm)) + " " +
                            hash.Value.Hex());
        for (const MetalinkPieces& pieces : file.Pieces) {
            std::string line = "  pieces " + std::string(digest::AlgorithmName(pieces.Algorithm)) + " of " +
                               std::to_string(pieces.Length) + ":";
            // The first four digits are enough to tell the hashes apart, since the test's piece
            // hashes each repeat a single digit.
            for (const digest::Digest& hash : pieces.Hashes) line.append(" ").append(hash.Hex(), 0, 4);
            lines.push_back(line);
        }
        for (const MetalinkUrl& url : file.Urls)
            lines.push_back("  url " + std::to_string(url.Priority) + " " + url.Where.Text() +
                            (url.Location.empty() ? "" : " in " + url.Location));
        // Written only when the count is not zero, so an expected list without this line also
        // claims that no URL was passed over.
        if (file.UrlsPassedOver)
            lines.push_back("  urls passed over: " + std::to_string(file.UrlsPassedOver));
        for (const std::string& type : file.TypesPassedOver) lines.push_back("  type passed over: " + type);
    }
    return lines;
}

TEST(Metalink, ReadsEveryFileWithItsSizeHashesPiecesAndMirrorsByPriority) {
    // One large entry mixes what is read with what is ignored: spaces and line breaks around
    // values, hash types in other cases, unsupported types, and a url element buried in another
    // namespace. Two small entries follow, one without a size and one with a size of zero.
    const std::vector<std::string> document = {
        "<generator>hand/1.0</generator>",
        "<published>2024-01-01T00:00:00Z</published>",
        "<file name=\"isos/big.iso\">",
        "  <description>An image &amp; its <![CDATA[pieces]]></description>",
        "  <size>\n      2500\n    </size>",
        "  <hash type=\"md5\">" + Hex('0', 16) + "</hash>",
        "  <hash type=\"SHA-256\">" + Hex('A', 32) + "</hash>",
        "  <hash type=\"sha-1\">" + Hex('b', 20) + "</hash>",
        "  <hash type=\"sha-384\">" + Hex('c', 48) + "</hash>",
        "  <hash type=\"tiger\">whatever it is</hash>",
        "  <pieces length=\"1024\" type=\"sha-256\">",
        "    <hash>" + Hex('1', 32) + "</hash>",
        "    <hash>" + Hex('2', 32) + "</hash>",
        "    <hash>" + Hex('3', 32) + "</hash>",
        "  </pieces>",
        "  <pieces length=\"2048\" type=\"tiger\"><hash>not read</hash></pieces>",
        "  <pieces length=\"2048\" type=\"sha-1\">",
        "    <hash>" + Hex('5', 20) + "</hash><hash>" + Hex('6', 20) + "</hash>",
        "  </pieces>",
        "  <url location=\"de\" priority=\"20\">http://two.example/isos/big.iso</url>",
        "  <url priority=\"1\"> https://one.example:8443/big.iso </url>",
        "  <url>http://last.example/big.iso</url>",
        "  <url priority=\"20\">http://three.example/big.iso</url>",
        "  <url priority=\"junk\">http://junk.example/big.iso</url>",
        "  <url priority=\"5\">ftp://ftp.example/big.iso</url>",
        "  <url priority=\"5\">big.iso</url>",
        "  <metaurl mediatype=\"torrent\">http://one.example/big.torrent</metaurl>",
        "  <x:mirror xmlns:x=\"urn:other\"><x:deep><url>http://hidden.example/</url></x:deep></x:mirror>",
        "  <signature mediatype=\"application/pgp-signature\">-----BEGIN PGP SIGNATURE-----</signature>",
        "</file>",
        "<file name=\"small.txt\"><url>http://one.example/small.txt</url></file>",
        "<file name=\"empty\"><size>0</size><pieces length=\"4\" type=\"sha-256\"></pieces></file>",
    };
    std::string text = kHead;
    for (const std::string& line : document) text += "  " + line + "\n";
    text += kTail;
    // URLs are sorted by priority, and equal ones keep the document's order, so two.example stays
    // ahead of three.example at 20. A missing or unreadable priority counts as 999999. The two
    // passed over are the ftp and the relative one; the metaurl and the url in the other namespace
    // are not counted. "tiger" is listed once though both a hash and a pieces element use it. A
    // file without a size reads as -1, which keeps it apart from an empty file's 0.
    const std::vector<std::string> expected = {
        "file isos/big.iso size 2500",
        "  hash MD5 " + Hex('0', 16),
        "  hash SHA-256 " + Hex('a', 32),
        "  hash SHA-1 " + Hex('b', 20),
        "  pieces SHA-256 of 1024: 1111 2222 3333",
        "  pieces SHA-1 of 2048: 5555 6666",
        "  url 1 https://one.example:8443/big.iso",
        "  url 20 http://two.example/isos/big.iso in de",
        "  url 20 http://three.example/big.iso",
        "  url 999999 http://last.example/big.iso",
        "  url 999999 http://junk.example/big.iso",
        "  urls passed over: 2",
        "  type passed over: sha-384",
        "  type passed over: tiger",
        "file small.txt size -1",
        "  url 999999 http://one.example/small.txt",
        "file empty size 0",
        "  pieces SHA-256 of 4:",
    };
    EXPECT_EQ(Described(Parse(text)), expected);
}

// The choice falls back in steps: an entry with exactly the name, then a single entry whose last
// path part is the name, then the sole entry whatever it is called.
TEST(Metalink, PicksTheEntryNamedAsTheFileOrTheOnlyOne) {
    const auto file = [](const std::string& name) { return "<file name=\"" + name + "\"/>"; };
    struct Case {
        std::string files;
        std::string fileName;
        std::string picked;  // empty: none
    };
    // An exact name wins even when an entry with a directory comes first. Two entries ending in
    // the same name are ambiguous, so none is picked. The last part must match as a whole:
    // "xb.iso" does not count as "b.iso".
    const std::vector<Case> cases = {
        {file("a.iso") + file("b.iso"), "b.iso", "b.iso"},
        {file("dir/b.iso") + file("b.iso"), "b.iso", "b.iso"},
        {file("a.iso") + file("dir/b.iso"), "b.iso", "dir/b.iso"},
        {file("one/b.iso") + file("two/b.iso"), "b.iso", ""},
        {file("other.iso"), "b.iso", "other.iso"},
        {file("a.iso") + file("c.iso"), "b.iso", ""},
        {file("xb.iso") + file("c.iso"), "b.iso", ""},
    };
    for (const Case& c : cases) {
        const Metalink metalink = Parse(kHead + c.files + kTail);
        const MetalinkFile* picked = FindMetalinkFile(metalink, c.fileName);
        // A null result is turned into an empty string, the table's sign for no entry.
        EXPECT_EQ(picked ? picked->Name : "", c.picked) << c.files;
    }
}

// Puts the given number of elements inside three others, metalink, file and x:deep, so 40 makes a
// depth of 43, past the limit of 32. They belong to another namespace, which shows that the limit
// also covers elements whose content is ignored.
std::string Nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<x:n>";
        close += "</x:n>";
    }
    return kHead + "<file name=\"f\"><x:deep xmlns:x=\"urn:other\">" + open + close + "</x:deep></file>" +
           kTail;
}

// Each entity from b to j is ten references to the one before it, and a is ten characters.
// Expanding j would therefore give 10 to the 10th characters from a text of well under a kilobyte.
// The document must be refused at its declaration, before the file's name uses the entity.
std::string Laughs() {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE metalink [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    for (char name = 'b'; name <= 'j'; ++name) {
        text.append("<!ENTITY ").append(1, name).append(" \"");
        // The character before the current name is the entity defined just above, so b refers to a
        // and j to i.
        for (int i = 0; i < 10; ++i) text.append("&").append(1, static_cast<char>(name - 1)).append(";");
        text.append("\">\n");
    }
    return text + "]>\n<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"><file name=\"&j;\"/></metalink>";
}

// Each document must be refused with an EMetalinkError. An exception of another type is not caught
// here and fails the test.
TEST(Metalink, RefusesWhatCannotBeTrueOrCostsTooMuchSayingWhy) {
    const std::string sha256 = Hex('1', 32);
    struct Case {
        const char* what;
        std::string text;
        std::string why;  // the refusal's message, after "metalink: "
    };
    // Most rows spoil one thing in an otherwise small document. The size of nineteen nines is all
    // digits but exceeds the largest int64_t, 9223372036854775807. Two sizes are refused even when
    // equal. An MD5 must have the right length even where nothing else would use it. In the row
    // with the size after the pieces, their number can be checked only once the size is known: 8
    // bytes in pieces of 8 make one, not two.
    const std::vector<Case> cases = {
        {"entities that would expand a billionfold", Laughs(), "line 2: it has a document type declaration"},
        {"nesting deeper than any metalink", Nested(40), "line 3: elements are nested more than 32 deep"},
        {"Metalink 3.0's namespace",
         "<metalink xmlns=\"http://www.metalinker.org/\" version=\"3.0\"><files/></metalink>",
         "its root element is {http://www.metalinker.org/}metalink, not "
         "{urn:ietf:params:xml:ns:metalink}metalink"},
        {"no namespace", "<metalink><file name=\"f\"/></metalink>",
         "its root element is metalink, not {urn:ietf:params:xml:ns:metalink}metalink"},
        {"another root", "<html xmlns=\"urn:ietf:params:xml:ns:metalink\"/>",
         "its root element is {urn:ietf:params:xml:ns:metalink}html, not "
         "{urn:ietf:params:xml:ns:metalink}metalink"},
        {"not XML", "<!doctype html><html>Moved</html>", "line 1: "},
        {"cut short", kHead + "<file name=\"f\"><size>1", "line "},
        {"no file", kHead + kTail, "it names no file"},
        {"a file without a name", kHead + "<file><size>1</size></file>" + kTail, "a file has no name"},
        {"a name given twice", kHead + "<file name=\"f\"/><file name=\"f\"/>" + kTail,
         "it names the file 'f' twice"},
        {"a size that is no number", kHead + "<file name=\"f\"><size>-1</size></file>" + kTail,
         "the size of file 'f' is not a whole number of bytes"},
        {"a size too long to be one",
         kHead + "<file name=\"f\"><size>9999999999999999999</size></file>" + kTail,
         "the size of file 'f' is not a whole number of bytes"},
        {"two sizes", kHead + "<file name=\"f\"><size>1</size><size>1</size></file>" + kTail,
         "file 'f' has two sizes"},
        {"a SHA-256 one digit short",
         kHead + "<file name=\"f\"><hash type=\"sha-256\">" + sha256.substr(1) + "</hash></file>" + kTail,
         "the sha-256 hash of file 'f' is not 64 hexadecimal digits"},
        {"a SHA-256 that is not hexadecimal",
         kHead + "<file name=\"f\"><hash type=\"sha-256\">" + std::string(64, 'g') + "</hash></file>" + kTail,
         "the sha-256 hash of file 'f' is not 64 hexadecimal digits"},
        {"an MD5 of a SHA-1's length, though it is not used",
         kHead + "<file name=\"f\"><hash type=\"md5\">" + Hex('1', 20) + "</hash></file>" + kTail,
         "the md5 hash of file 'f' is not 32 hexadecimal digits"},
        {"two SHA-256 hashes that differ",
         kHead + "<file name=\"f\"><hash type=\"sha-256\">" + sha256 + "</hash><hash type=\"sha-256\">" +
             Hex('2', 32) + "</hash></file>" + kTail,
         "file 'f' has two sha-256 hashes that differ"},
        {"pieces of no length",
         kHead + "<file name=\"f\"><pieces type=\"sha-256\" length=\"0\"/></file>" + kTail,
         "the sha-256 pieces of file 'f' have no length of one byte or more"},
        {"pieces given twice",
         kHead +
             "<file name=\"f\"><pieces type=\"sha-1\" length=\"4\"/><pieces type=\"sha-1\" "
             "length=\"8\"/></file>" +
             kTail,
         "file 'f' has sha-1 pieces twice"},
        {"a piece hash of the wrong length",
         kHead + "<file name=\"f\"><size>4</size><pieces type=\"sha-256\" length=\"4\"><hash>" +
             Hex('1', 20) + "</hash></pieces></file>" + kTail,
         "the hash of piece 0 of file 'f' is not 64 hexadecimal digits"},
        {"fewer pieces than the size makes",
         kHead + "<file name=\"f\"><size>9</size><pieces type=\"sha-256\" length=\"4\"><hash>" + sha256 +
             "</hash><hash>" + sha256 + "</hash></pieces></file>" + kTail,
         "file 'f' has 2 pieces of 4 bytes, and its size of 9 bytes makes 3"},
        {"more pieces than the size makes, the size after them",
         kHead + "<file name=\"f\"><pieces type=\"sha-256\" length=\"8\"><hash>" + sha256 + "</hash><hash>" +
             sha256 + "</hash></pieces><size>8</size></file>" + kTail,
         "file 'f' has 2 pieces of 8 bytes, and its size of 8 bytes makes 1"},
        {"a text longer than any element needs",
         kHead + "<file name=\"f\"><url>http://a.example/" + std::string(9000, 'x') + "</url></file>" + kTail,
         "the text of an element of file 'f' is longer than 8192 bytes"},
    };
    for (const Case& c : cases) {
        try {
            Parse(c.text);
            // Reached only when Parse returned, which means the document was accepted. It records
            // a failure without stopping, so the remaining rows still run.
            ADD_FAILURE() << c.what << ": read";
        } catch (const EMetalinkError& error) {
            const std::string message = error.Message();
            // Searching backwards from position 0 can match only at the start, so this compares a
            // prefix. The rows for text that is not XML or is cut short give just the beginning,
            // leaving the rest of the wording open.
            EXPECT_EQ(message.rfind("metalink: " + c.why, 0), 0u) << c.what << ": " << message;
        }
    }
}

// The count is the size divided by the piece length, rounded up: 8 bytes in pieces of 4 make 2,
// and a ninth byte adds a third piece. An empty file has none.
TEST(Metalink, CountsPiecesWithAShorterLastOne) {
    EXPECT_EQ(PieceCount(0, 4), 0);
    EXPECT_EQ(PieceCount(1, 4), 1);
    EXPECT_EQ(PieceCount(8, 4), 2);
    EXPECT_EQ(PieceCount(9, 4), 3);
    // A size beyond 32 bits, 2 to the 40th, catches a count worked out in a narrower type.
    EXPECT_EQ(PieceCount(int64_t{1} << 40, 1 << 20), int64_t{1} << 20);
}

}  // namespace
