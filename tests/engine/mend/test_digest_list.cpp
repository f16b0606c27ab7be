// The reader of sha256sum's lists (SHA256SUMS, a file's own URL.sha256): every form of line
// sha256sum writes, what it skips, and the digest it finds for a name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/mend/digest_list.h"

using namespace engine;

namespace {

std::string Hex(char c) { return std::string(64, c); }

DigestList Parse(const std::string& text) {
    return ParseDigestList(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        digest::Algorithm::Sha256);
}

std::string Found(const std::optional<digest::Digest>& digest) { return digest ? digest->Hex() : "none"; }

TEST(DigestList, ReadsEveryLineSha256sumWrites) {
    // The escaped lines are as sha256sum 9.1 wrote them for a file named we\ird<LF>na<CR>me.
    const std::string text =
        "# made by hand\n"
        "\n"
        "   \t\n" +
        Hex('1') + "  plain.iso\n" +                   // text mode
        Hex('2') + " *binary.iso\r\n" +                // binary mode, CR LF
        "\\" + Hex('3') + "  we\\\\ird\\nna\\rme\n" +  // escaped name
        "SHA256 (tagged.iso) = " + Hex('4') + "\n" +   // --tag
        "\\SHA256 (we\\\\ird\\nna\\rme) = " + Hex('5') + "\n" +
        "-----BEGIN PGP SIGNATURE-----\n" +  // not an entry: skipped
        Hex('6') + "  sub/dir/deep.iso\n" + Hex('7') + "  ./dotted.iso\n" + std::string(32, 'a') +
        "  plain.iso\n" +                       // an MD5: skipped
        "\\" + Hex('8') + "  bad\\xescape\n" +  // skipped
        Hex('9') + "\n" +                       // a bare digest
        "ABCDEF" + Hex('0').substr(6) + "  upper.iso\n" + Hex('a') + "  dup.iso\n" + Hex('b') +
        "  dup.iso\n" + Hex('c') + "  last.iso";  // no line end
    const DigestList list = Parse(text);
    EXPECT_EQ(list.SkippedLines, 3);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const ListedDigest& entry : list.Entries) entries.emplace_back(entry.Name, entry.Digest.Hex());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"plain.iso", Hex('1')},
        {"binary.iso", Hex('2')},
        {"we\\ird\nna\rme", Hex('3')},
        {"tagged.iso", Hex('4')},
        {"we\\ird\nna\rme", Hex('5')},
        {"sub/dir/deep.iso", Hex('6')},
        {"./dotted.iso", Hex('7')},
        {"", Hex('9')},
        {"upper.iso", "abcdef" + Hex('0').substr(6)},
        {"dup.iso", Hex('a')},
        {"dup.iso", Hex('b')},
        {"last.iso", Hex('c')},
    };
    EXPECT_EQ(entries, expected);

    // Names looked up as the mend does, with the last part of the file's URL.
    const std::vector<std::pair<std::string, std::string>> lookups = {
        {"plain.iso", Hex('1')},        {"binary.iso", Hex('2')},
        {"tagged.iso", Hex('4')},       {"deep.iso", Hex('6')},
        {"sub/dir/deep.iso", Hex('6')}, {"dotted.iso", Hex('7')},
        {"last.iso", Hex('c')},         {"dup.iso", "none"},  // two digests that disagree
        {"missing.iso", "none"},        {"", "none"},
        {"we\\ird\nna\rme", "none"},  // listed twice, with different digests
    };
    for (const auto& [name, hex] : lookups) EXPECT_EQ(Found(FindListedDigest(list, name)), hex) << name;
}

TEST(DigestList, AFilesOwnDigestFile) {
    const std::vector<std::pair<std::string, std::string>> sidecars = {
        {Hex('1') + "\n", Hex('1')},                                         // just the digest
        {Hex('2'), Hex('2')},                                                // without a line end
        {Hex('3') + "  renamed-on-the-server.iso\r\n", Hex('3')},            // the only entry, any name
        {Hex('4') + "  other.iso\n" + Hex('5') + " *file.iso\n", Hex('5')},  // by name
        {"", "none"},
        {"<html><body>Not Found</body></html>\n", "none"},
        {Hex('6').substr(1) + "\n", "none"},  // a digest one digit short
    };
    for (const auto& [text, hex] : sidecars)
        EXPECT_EQ(Found(SidecarDigest(Parse(text), "file.iso")), hex) << text;
}

}  // namespace
