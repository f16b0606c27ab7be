// The lists of a folder's files: names made plain or refused, digests gathered per name, the lists
// a user gives, the addresses of the files, and the shards that spread a list over machines.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/folder/file_address.h"
#include "engine/folder/file_list.h"

using namespace engine;

namespace {

// The span points into the string and copies nothing, so it must be used up before the string
// goes. A temporary built in the argument, as in ReadFileList(Bytes(Hex('a') + "...")), lives
// until the end of the whole statement, which is long enough.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Sixty-four hex digits are the length of a SHA-256 digest, so each digit passed here gives a
// well-formed digest that is easy to tell from the others.
std::string Hex(char c) { return std::string(64, c); }

// Goes straight to FilesOfNames, so the text is taken as names without first being examined for
// digests. A name with a line break in it would become two.
FileList Names(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return FilesOfNames(Bytes(text));
}

TEST(FileList, NamesAreMadePlainOrRefused) {
    struct Case {
        std::string Listed, Name, Refused;
    };
    // Only "." parts and doubled slashes are dropped; a part that is exactly ".." refuses the
    // name, even in "sub/..", which would stay inside, while "..disk" is an ordinary name. A
    // refused name stays in the list as it was written, with the reason beside it.
    const Case cases[] = {
        {"disk.img", "disk.img", ""},
        {"./disk.img", "disk.img", ""},
        {"././sub//deep/./disk.img", "sub/deep/disk.img", ""},
        {"a b%c?d#e", "a b%c?d#e", ""},
        {"..disk", "..disk", ""},
        {"../disk.img", "../disk.img", "it leads out of the folder (a \"..\" part)"},
        {"sub/../../disk.img", "sub/../../disk.img", "it leads out of the folder (a \"..\" part)"},
        {"sub/..", "sub/..", "it leads out of the folder (a \"..\" part)"},
        {"/etc/passwd", "/etc/passwd", "it is an absolute path"},
        {"sub/", "sub/", "it names a folder"},
        {"./", "./", "it names a folder"},
        {".", ".", "it names no file"},
    };
    for (const Case& c : cases) {
        // One name to a list, so the order of the list cannot matter and entry 0 is the case at
        // hand. The size is asserted because the lines below index into it.
        const FileList list = Names({c.Listed});
        ASSERT_EQ(list.Files.size(), 1u) << c.Listed;
        EXPECT_EQ(list.Files[0].Name, c.Name) << c.Listed;
        EXPECT_EQ(list.Files[0].Refusal, c.Refused) << c.Listed;
    }
}

TEST(FileList, DigestsAreGatheredPerNameInTheBytesOrder) {
    // Eight lines, out of order, that come down to five names: two lines each for alpha.img and
    // beta.img are gathered, and the digest with no name behind it adds no entry.
    const std::string text = Hex('1') + "  zeta.img\n" + Hex('2') + "  ./alpha.img\n" + Hex('2') +
                             "  alpha.img\n" +  // the same file, the same digest: once
                             Hex('3') + "  beta.img\n" + Hex('4') + "  beta.img\n" +  // two digests
                             Hex('5') + "\n" +                                        // names no file
                             Hex('6') + "  B.img\n" + Hex('7') + "  \xc3\xa9t\xc3\xa9.img\n";
    const FileList list = ReadFileList(Bytes(text));
    std::vector<std::string> names;
    for (const ListedFile& file : list.Files) names.push_back(file.Name);
    // The order is that of the bytes, not of a language: "B" (0x42) comes before "a" (0x61), and
    // the UTF-8 name, which starts with 0xC3, comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"B.img", "alpha.img", "beta.img", "zeta.img",
                                               "\xc3\xa9t\xc3\xa9.img"}));
    // Entry 1 is alpha.img. The names are made plain before they are gathered, so "./alpha.img"
    // and "alpha.img" meet in one entry, and their equal digests are kept once and are no
    // conflict.
    ASSERT_EQ(list.Files[1].Digests.size(), 1u);
    EXPECT_EQ(list.Files[1].Digests[0].Value.Hex(), Hex('2'));
    EXPECT_EQ(list.Files[1].Conflict, "");
    EXPECT_EQ(list.Files[2].Conflict, "the list gives two different SHA-256 digests for it");
}

TEST(FileList, AListGivenIsOfDigestsWhenAnyLineIsOneElseOfNames) {
    // A signed list's armour lines are skipped as the published lists' are.
    const FileList signed_ = ReadFileList(Bytes("-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA256\r\n\r\n" +
                                                Hex('a') + "  one.img\r\n-----BEGIN PGP SIGNATURE-----\r\n"));
    ASSERT_EQ(signed_.Files.size(), 1u);
    EXPECT_EQ(signed_.Files[0].Name, "one.img");
    EXPECT_EQ(signed_.Files[0].Digests.size(), 1u);

    // The length of the digest tells the algorithm: 128 hex digits are 512 bits. The asterisk
    // before the name is the mark for binary mode that sha512sum writes.
    const FileList sha512 = ReadFileList(Bytes(std::string(128, 'e') + " *big.img\n"));
    ASSERT_EQ(sha512.Files.size(), 1u);
    ASSERT_EQ(sha512.Files[0].Digests.size(), 1u);
    EXPECT_EQ(sha512.Files[0].Digests[0].Algorithm, digest::Algorithm::Sha512);

    // No line here starts with a digest, so the lines are names. The "#" line and the empty one
    // give no entry, the carriage returns are not part of the names, and the last line counts
    // although no line break ends it.
    const FileList names = ReadFileList(Bytes("# the images\r\none.img\r\n\r\n two.img \nsub/three.img"));
    std::vector<std::string> listed;
    for (const ListedFile& file : names.Files) {
        listed.push_back(file.Name);
        EXPECT_TRUE(file.Digests.empty());
    }
    // A name is the whole line: blanks around it are part of it.
    EXPECT_EQ(listed, (std::vector<std::string>{" two.img ", "one.img", "sub/three.img"}));
}

TEST(FileList, AMetalinkGivesEachFileItsSizeAndTheDigestsThatProveAFile) {
    // The byte order mark before the XML declaration must not keep the text from being recognised
    // as XML. Of the four hashes of b.img only SHA-256 and SHA-512 are to be kept.
    const std::string text =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
        "  <file name=\"b.img\"><size>5</size>\n"
        "    <hash type=\"md5\">" +
        std::string(32, '1') +
        "</hash>\n"
        "    <hash type=\"sha-1\">" +
        std::string(40, '2') +
        "</hash>\n"
        "    <hash type=\"sha-256\">" +
        Hex('3') +
        "</hash>\n"
        "    <hash type=\"sha-512\">" +
        std::string(128, '4') +
        "</hash></file>\n"
        "  <file name=\"sub/a.img\"><hash type=\"md5\">" +
        std::string(32, '5') +
        "</hash></file>\n"
        "  <file name=\"../up.img\"><size>7</size></file>\n"
        "</metalink>\n";
    // The files come out sorted, not in the order of the document: "../up.img" is first because
    // "." (0x2E) sorts before the letters.
    const FileList list = ReadFileList(Bytes(text));
    ASSERT_EQ(list.Files.size(), 3u);
    EXPECT_EQ(list.Files[0].Refusal, "it leads out of the folder (a \"..\" part)");
    EXPECT_EQ(list.Files[1].Name, "b.img");
    EXPECT_EQ(list.Files[1].Size, 5);
    std::vector<digest::Algorithm> algorithms;
    for (const FileDigest& d : list.Files[1].Digests) algorithms.push_back(d.Algorithm);
    EXPECT_EQ(algorithms,
              (std::vector<digest::Algorithm>{digest::Algorithm::Sha256, digest::Algorithm::Sha512}));
    EXPECT_EQ(list.Files[2].Name, "sub/a.img");
    // A size of -1 means that the document gave none, which keeps it apart from an empty file's 0.
    // With MD5 alone the file is still listed, but without a digest.
    EXPECT_EQ(list.Files[2].Size, -1);
    EXPECT_TRUE(list.Files[2].Digests.empty());
    // XML that is no metalink is refused, not read as names.
    EXPECT_THROW(ReadFileList(Bytes("<html><body>Index of /</body></html>")), EMetalinkError);
}

TEST(FileList, DigestsOfAnotherListGoToTheNamesWithout) {
    FileList names = Names({"one.img", "two.img", "../three.img"});
    const FileList sums = ReadFileList(Bytes(Hex('1') + "  one.img\n" + Hex('3') + "  ../three.img\n"));
    // Fills in the first list in place, matching by name. The refused "../three.img" gets nothing
    // although the other list has a digest for it, and two.img stays without because the other
    // list does not name it.
    AddDigests(names, sums);
    EXPECT_EQ(names.Files[0].Name, "../three.img");
    EXPECT_TRUE(names.Files[0].Digests.empty());
    ASSERT_EQ(names.Files[1].Digests.size(), 1u);
    EXPECT_EQ(names.Files[1].Digests[0].Value.Hex(), Hex('1'));
    EXPECT_TRUE(names.Files[2].Digests.empty());
}

TEST(Shard, ParsesKOfN) {
    struct Case {
        std::string Text;
        int64_t Index, Count;  // 0: refused
    };
    // Zero can stand for a refusal because both numbers of an accepted shard are at least 1. Signs
    // and blanks are refused, not skipped, and the twenty-digit index is more than an int64_t can
    // hold.
    const Case cases[] = {{"1/1", 1, 1},  {"2/3", 2, 3},
                          {"3/3", 3, 3},  {"0/3", 0, 0},
                          {"4/3", 0, 0},  {"1/0", 0, 0},
                          {"-1/3", 0, 0}, {"1/+3", 0, 0},
                          {" 1/3", 0, 0}, {"1/3 ", 0, 0},
                          {"1", 0, 0},    {"1/3/5", 0, 0},
                          {"/3", 0, 0},   {"99999999999999999999/3", 0, 0}};
    for (const Case& c : cases) {
        const std::optional<Shard> shard = ParseShard(c.Text);
        EXPECT_EQ(shard ? shard->Index : 0, c.Index) << c.Text;
        EXPECT_EQ(shard ? shard->Count : 0, c.Count) << c.Text;
    }
}

TEST(Shard, TheShardsOfAListAreDisjointAndHoldEveryFile) {
    for (const size_t files : {0u, 1u, 2u, 7u, 30u}) {
        std::vector<std::string> names;
        // The numbers run 0, 919, 838 and so on, so the names are given out of order. They are all
        // distinct, since 7919 and 1000 share no factor.
        for (size_t i = 0; i < files; ++i) names.push_back("file-" + std::to_string(i * 7919 % 1000));
        const FileList list = Names(names);
        // Thirty-one is more than the longest list here, so some shards have to come out empty.
        for (const int64_t count : {1, 2, 3, 7, 31}) {
            // A multiset keeps repeats, so a file handed to two shards shows up in the comparison
            // just as a missing one does.
            std::multiset<std::string> taken;
            for (int64_t index = 1; index <= count; ++index) {
                const std::vector<ListedFile> shard = FilesOfShard(list, Shard{index, count});
                // Every count-th file of the order, from the index-th on.
                for (size_t k = 0; k < shard.size(); ++k)
                    EXPECT_EQ(
                        shard[k].Name,
                        list.Files[static_cast<size_t>(index - 1) + k * static_cast<size_t>(count)].Name);
                for (const ListedFile& file : shard) taken.insert(file.Name);
            }
            EXPECT_EQ(taken, std::multiset<std::string>(names.begin(), names.end()))
                << files << " in " << count;
        }
    }
    // The second shard of a one-file list starts past its end. With this count, adding one step to
    // position 1 would overflow an int64_t, so the empty result must not depend on that sum.
    EXPECT_TRUE(FilesOfShard(Names({"a"}), Shard{2, INT64_MAX}).empty());
}

TEST(FileAddress, EachPartOfTheNameIsPercentEncoded) {
    Url folder;
    folder.Scheme = "http";
    folder.Host = "mirror.example";
    folder.Port = 80;
    folder.Target = "/isos/?sort=name";
    // The path before the "?" decides: it ends in a slash, so this is a folder although the whole
    // target does not end in one.
    EXPECT_TRUE(IsFolderAddress(folder));
    struct Case {
        std::string Name, Target;
    };
    // The folder's query is dropped and the slashes within a name stay. A percent sign is itself
    // encoded, so "%41" becomes "%2541" and is not read back as "A"; letters outside ASCII are
    // encoded byte by byte, "é" as "%C3%A9".
    const Case cases[] = {
        {"disk-01.img", "/isos/disk-01.img"},
        {"sub/dir/a_b~c.img", "/isos/sub/dir/a_b~c.img"},
        {"a b%41?c#d.img", "/isos/a%20b%2541%3Fc%23d.img"},
        {"\xc3\xa9t\xc3\xa9 (1)+[x].img", "/isos/%C3%A9t%C3%A9%20(1)+%5Bx%5D.img"},
        {"a\\b\"c\r\n", "/isos/a%5Cb%22c%0D%0A"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileInFolder(folder, c.Name).Target, c.Target) << c.Name;
    folder.Target = "/isos/disk.img";
    EXPECT_FALSE(IsFolderAddress(folder));
}

}  // namespace
