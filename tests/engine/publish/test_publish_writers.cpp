// What publishing writes: the block size and checksum lengths zsyncmake chooses (against control
// files it makes at test time, tests/fixtures/zsync_files.py), control file headers that the
// reader takes back with everything they say, the escapes of a metalink and of a digest list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "engine/mend/digest_list.h"
#include "engine/mend/metalink.h"
#include "engine/mend/zsync_control.h"
#include "engine/publish/metalink_writer.h"
#include "engine/publish/sums_writer.h"
#include "engine/publish/zsync_writer.h"
#include "rtl/exception.h"
#include "support/peers.h"
#include "support/scratch.h"

using namespace engine;

namespace {

// Checks the writers of control files, metalinks and digest lists mostly by a round trip: fields
// go in, text comes out, and the engine's own reader must give the same fields back. Exact text is
// compared as well where another program's format matters, because a writer and a reader could
// agree on the same mistake. Bytes feeds strings to the hashes and parsers as a view without
// copying, so the string must outlive its use; a temporary lasts to the end of the full
// expression, which is enough for a call that hashes or parses it at once.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(ZsyncWriter, ChoosesWhatZsyncmakeChooses) {
    const char* dir = std::getenv("TESSALY_ZSYNC_FILES");
    ASSERT_NE(dir, nullptr) << "the zsync files fixture did not run (TESSALY_ZSYNC_FILES)";
    std::ifstream cases(HostPath(std::string(dir) + "/lengths.txt"));
    int read = 0;
    // The count goes up in the loop's own step, once for each line read. If the list is missing or
    // empty the loop does nothing, and the check on the count below fails the test.
    for (std::string line; std::getline(cases, line); ++read) {
        std::string name;
        int64_t size = 0, given = 0;
        // Each line holds a name, the file's size and the block size handed to zsyncmake, with 0
        // where it was left to choose.
        std::istringstream(line) >> name >> size >> given;
        SCOPED_TRACE(name);
        const ZsyncControl made =
            ZsyncControl::Parse(ReadWholeFile(HostPath(std::string(dir) + "/lengths/" + name + ".zsync")));
        // With a given block size only the checksum lengths are under test; with 0 the choice of
        // block size is tested too, and the lengths then follow from it.
        const int64_t blockSize = given > 0 ? given : ZsyncmakeBlockSize(size);
        EXPECT_EQ(blockSize, made.BlockSize());
        const ZsyncLengths lengths = ZsyncmakeLengths(size, blockSize, digest::Algorithm::Md4);
        EXPECT_EQ(lengths.SeqMatches, made.SeqMatches());
        EXPECT_EQ(lengths.RsumBytes, made.RsumBytes());
        EXPECT_EQ(lengths.StrongBytes, made.ChecksumBytes());
    }
    EXPECT_GE(read, 8);
    // The newer form keeps the same sums but its strong hash whole.
    const ZsyncLengths sha224 = ZsyncmakeLengths(10000000, 2048, digest::Algorithm::Sha224);
    // Compared as one vector so that a failure shows all three lengths together.
    EXPECT_EQ((std::vector<int>{sha224.SeqMatches, sha224.RsumBytes, sha224.StrongBytes}),
              (std::vector<int>{2, 2, 28}));
}

TEST(ZsyncWriter, HeadersTheReaderTakesBack) {
    const std::string data = "the published bytes";
    const digest::Digest sha1 = digest::Hash(digest::Algorithm::Sha1, Bytes(data));
    const digest::Digest sha256 = digest::Hash(digest::Algorithm::Sha256, Bytes(data));
    for (const digest::Algorithm strong : {digest::Algorithm::Md4, digest::Algorithm::Sha224}) {
        SCOPED_TRACE(digest::AlgorithmName(strong));
        ZsyncHeaderFields fields;
        fields.Filename = "big file.iso";
        fields.Length = static_cast<int64_t>(data.size());
        fields.Strong = strong;
        fields.Lengths = ZsyncmakeLengths(fields.Length, fields.BlockSize, strong);
        // One relative and one absolute address, both made from a name with a space, which has to
        // come back as %20 in each.
        fields.Urls = {PercentEncodedName(fields.Filename),
                       AddressIn("http://m.example/isos", fields.Filename)};
        fields.Sha256 = sha256;
        // SHA-1 is set for the MD4 form alone, which is why the reader is expected to find two
        // file hashes there and one in the SHA-224 form.
        if (strong == digest::Algorithm::Md4) fields.Sha1 = sha1;
        std::string bytes = ZsyncControlHeader(fields);
        // The header is followed by one block's record, made of zeros: the 19 bytes of data need
        // no more than one. Its length must match the lengths the header states.
        bytes.append(static_cast<size_t>(fields.Lengths.RsumBytes + fields.Lengths.StrongBytes), '\0');
        const ZsyncControl control = ZsyncControl::Parse(Bytes(bytes));
        // rfind with position 0 can match only at the start, so this asks whether the version
        // begins with the prefix.
        EXPECT_EQ(control.Version().rfind("tessaly/", 0), 0u) << control.Version();
        EXPECT_EQ(control.Filename(), "big file.iso");
        EXPECT_EQ(control.Urls(),
                  (std::vector<std::string>{"big%20file.iso", "http://m.example/isos/big%20file.iso"}));
        EXPECT_EQ(control.StrongAlgorithm(), strong);
        EXPECT_EQ(control.Proof().Algorithm, digest::Algorithm::Sha256);
        EXPECT_EQ(control.Proof().Value, sha256);
        EXPECT_EQ(control.FileHashes().size(), strong == digest::Algorithm::Md4 ? 2u : 1u);
        EXPECT_EQ(control.Ignored(), std::vector<std::string>{});
        // zsync 0.6.2 passes over File-Hash only when a Safe line before it lists it.
        const size_t safe = bytes.find("Safe: File-Hash\n"), fileHash = bytes.find("File-Hash: SHA-256:");
        // If the Safe line is missing, safe is npos, the largest size_t, and the comparison fails
        // as it should.
        if (strong == digest::Algorithm::Md4) {
            EXPECT_LT(safe, fileHash);
            EXPECT_EQ(bytes.find("Strong-Hash-Algorithm"), std::string::npos);
        } else {
            EXPECT_EQ(bytes.find("SHA-1:"), std::string::npos);
            EXPECT_NE(bytes.find("Strong-Hash-Algorithm: SHA-224\n"), std::string::npos);
        }
    }
    // A slash already at the end of the folder is not doubled. Unescaped, the # would begin a
    // fragment and cut the name short.
    EXPECT_EQ(AddressIn("http://m.example/isos/", "a+b#c"), "http://m.example/isos/a%2Bb%23c");
    // A name that cannot stand in a header line is left out rather than broken across lines.
    ZsyncHeaderFields odd;
    odd.Filename = "two\nlines";
    EXPECT_EQ(ZsyncControlHeader(odd).find("Filename"), std::string::npos);
}

TEST(MetalinkWriter, EscapesWhatXmlMustAndRefusesWhatItCannotCarry) {
    MetalinkFields fields;
    fields.Name = "R&D <\"final\">.iso";
    fields.Size = 3;
    fields.Sha256 = digest::Hash(digest::Algorithm::Sha256, Bytes("abc"));
    // Pieces of 2 over the 3 bytes "abc" leave a short last piece, "c", which is hashed as it is,
    // without padding.
    fields.PieceSize = 2;
    fields.Pieces = {digest::Hash(digest::Algorithm::Sha256, Bytes("ab")),
                     digest::Hash(digest::Algorithm::Sha256, Bytes("c"))};
    fields.Urls = {"http://a.example/x?y=1&z=2", "https://b.example/x"};
    const std::string xml = MetalinkDocument(fields);
    EXPECT_NE(xml.find("<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">"), std::string::npos);
    EXPECT_NE(xml.find("<file name=\"R&amp;D &lt;&quot;final&quot;&gt;.iso\">"), std::string::npos);
    EXPECT_NE(xml.find("<size>3</size>"), std::string::npos);
    EXPECT_NE(xml.find("<hash type=\"sha-256\">" + fields.Sha256.Hex() + "</hash>"), std::string::npos);
    // The line breaks and indents are part of the expected text, so a change of the writer's
    // layout has to be made here too.
    EXPECT_NE(xml.find("<pieces length=\"2\" type=\"sha-256\">\n      <hash>" + fields.Pieces[0].Hex() +
                       "</hash>\n      <hash>" + fields.Pieces[1].Hex() + "</hash>\n    </pieces>"),
              std::string::npos);
    // Priorities count from 1 in the order of Urls, and the & of the query must be escaped in text
    // as it is in an attribute.
    EXPECT_NE(xml.find("<url priority=\"1\">http://a.example/x?y=1&amp;z=2</url>\n    <url priority=\"2\">"),
              std::string::npos);
    // The metalink reader takes back everything it says.
    const Metalink read = ParseMetalink(Bytes(xml));
    // Asserted, not expected, since the next line indexes the list; the null checks below guard
    // their dereferences in the same way.
    ASSERT_EQ(read.Files.size(), 1u);
    const MetalinkFile& file = read.Files[0];
    EXPECT_EQ(file.Name, fields.Name);
    EXPECT_EQ(file.Size, 3);
    ASSERT_NE(file.Hash(digest::Algorithm::Sha256), nullptr);
    EXPECT_EQ(*file.Hash(digest::Algorithm::Sha256), fields.Sha256);
    const MetalinkPieces* pieces = file.PiecesOf(digest::Algorithm::Sha256);
    ASSERT_NE(pieces, nullptr);
    EXPECT_EQ(pieces->Length, 2);
    EXPECT_EQ(pieces->Hashes, fields.Pieces);
    ASSERT_EQ(file.Urls.size(), 2u);
    EXPECT_EQ(file.Urls[0].Where.Text(), fields.Urls[0]);
    EXPECT_EQ(file.Urls[0].Priority, 1);
    EXPECT_EQ(file.Urls[1].Priority, 2);
    // XML 1.0 has no way to write the character 1, not even as a reference, and a lone 0xE9 byte
    // before a dot is not valid UTF-8. The writer must throw and not give out a document that
    // parsers reject.
    for (const char* bad : {"a\x01.iso", "latin\xe9.iso"}) {
        fields.Name = bad;
        EXPECT_THROW(MetalinkDocument(fields), Exception) << bad;
    }
}

TEST(SumsWriter, LinesSha256sumWritesAndTheReaderTakesBack) {
    const digest::Digest digest = digest::Hash(digest::Algorithm::Sha256, Bytes("x"));
    EXPECT_EQ(DigestListLine(digest, "plain.iso"), digest.Hex() + "  plain.iso\n");
    // A leading backslash marks a line whose name is escaped. In the name a backslash is doubled,
    // and a newline and a carriage return become \n and \r, so that the entry stays on one line.
    EXPECT_EQ(DigestListLine(digest, "a\\b\nc\rd"), "\\" + digest.Hex() + "  a\\\\b\\nc\\rd\n");
    // Names that a careless reader would spoil: " lead" puts three spaces after the digest, of
    // which only the first two are the separator. Escaped and plain lines share one list, so the
    // reader must decide for each line by itself.
    const std::vector<std::string> names = {"plain.iso", "with space", "a\\b", "new\nline", "-dash", " lead"};
    std::string list;
    for (const std::string& name : names) list += DigestListLine(digest, name);
    const DigestList read = ParseDigestList(Bytes(list), digest::Algorithm::Sha256);
    ASSERT_EQ(read.Entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(read.Entries[i].Name, names[i]);
        EXPECT_EQ(read.Entries[i].Digest, digest);
    }
}

}  // namespace
