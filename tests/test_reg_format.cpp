// The registry export format on its own: parsing, writing back, the queries and edits on a
// document, and a run of mutated files that must never crash the parser or change on re-reading.
#include <gtest/gtest.h>

#include <random>

#include "registry/file/reg_parse.h"
#include "registry/file/reg_serialize.h"
#include "registry/value_rules.h"
#include "registry_store_fixture.h"

namespace {

using registry_file::Document;
using registry_file::KeyPath;
using registry_file::ParseDocument;
using registry_file::SerializeDocument;
using registry_file::ValueData;

// The path is held as one string per level, root first. Lookups ignore letter case but match whole
// levels, so neither "hkey_current_user" nor "Tess" needs special care in a caller, and only the
// first of them matches this key.
const KeyPath kKey{"HKEY_CURRENT_USER", "Software", "Brennick", "Tessaly"};
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// A text that does not parse is reported with its line and reason, and the caller goes on with an
// empty document. The check is not fatal, so a loop over cases still reaches the remaining ones.
Document Parsed(const std::string& text) {
    registry_file::ParseError error;
    auto document = ParseDocument(text, &error);
    EXPECT_TRUE(document) << "line " << error.Line << ": " << error.Reason;
    return document ? *document : Document{};
}

// Takes int so that characters and numbers up to 255 can be mixed in one list without narrowing
// errors. A larger value would lose its high bits silently.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (const int value : values) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

TEST(RegFormat, WritesBackEveryFileItReadsByteForByte) {
    // The document has to keep more than the decoded meaning: byte order marks, mixed line ends,
    // spaces around the equals sign, a missing last line end and bytes that are not valid UTF-8
    // must all come back as they were read.
    const std::vector<std::string> files{
        "",
        "\xFF\xFE",
        kHeader,
        kHeader + "[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\"",  // no line end at the end
        "; a comment first\n  \n" + kHeader +
            "[HKEY_CURRENT_USER\\A]\n@=\"d\"\n\"v\"=-\n[-HKEY_CURRENT_USER\\B]\n",
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"x\"=hex(2):41,00,\\\r\n  "
        "00,00\r\n\r\n",
        "\xEF\xBB\xBF" + kHeader + "[HKEY_CURRENT_USER\\A]\n\"ü\" = \"ö\"\t\n\"raw\xFF\"=\"\xC3\"\n",
        Utf16LeWithBom(
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Ä]\r\n\"🎉\"=\"\"\r\n"),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(SerializeDocument(Parsed(file)), file);
    }
}

TEST(RegFormat, ReadsEveryFormOfValueData) {
    struct Case {
        std::string Line;
        std::string Name;
        ValueData Data;
    };
    using namespace registry_values;
    // Strings are expected as UTF-16, low byte first, with a two-byte zero at the end: "x" becomes
    // 78 00 00 00. A dword is also stored low byte first, so 00000050 gives 50 00 00 00. A
    // backslash that escapes neither a quote nor a backslash stands for itself, as in
    // C:\Downloads\new. The type number in hex(...) is itself hexadecimal.
    const std::vector<Case> cases{
        {"\"a\"=\"x\"", "a", {kRegSz, Bytes({'x', 0, 0, 0})}},
        {"@=\"\"", "", {kRegSz, Bytes({0, 0})}},
        {"\"q\\\"\\\\\"=\"C:\\\\a\\\"\"", "q\"\\", {kRegSz, StringData("C:\\a\"")}},
        {"\"p\"=\"C:\\Downloads\\new\"", "p", {kRegSz, StringData("C:\\Downloads\\new")}},
        {"  \"s\" =  \"spaced\"  ", "s", {kRegSz, StringData("spaced")}},
        {"\"d\"=dword:00000050", "d", {kRegDword, Bytes({0x50, 0, 0, 0})}},
        {"\"d\"=DWORD:1", "d", {kRegDword, Bytes({1, 0, 0, 0})}},
        {"\"d\"=dword:FFFFFFFE", "d", {kRegDword, Bytes({0xFE, 0xFF, 0xFF, 0xFF})}},
        {"\"b\"=hex:", "b", {kRegBinary, {}}},
        {"\"b\"=hex:1,a2,FF,", "b", {kRegBinary, Bytes({1, 0xA2, 0xFF})}},
        {"\"e\"=hex(2):41,00,00,00", "e", {kRegExpandSz, Bytes({0x41, 0, 0, 0})}},
        {"\"m\"=hex(7):61,00,00,00,00,00", "m", {kRegMultiSz, Bytes({0x61, 0, 0, 0, 0, 0})}},
        {"\"n\"=hex(0):", "n", {kRegNone, {}}},
        {"\"t\"=HEX(ffff0001):05", "t", {0xFFFF0001u, Bytes({5})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        const Document document =
            Parsed(kHeader + "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly]\n" + c.Line + "\n");
        // The lookup gives an optional, so a value that was not found simply compares unequal here
        // and fails the case.
        EXPECT_EQ(registry_file::FindValue(document, kKey, c.Name), c.Data);
    }
}

TEST(RegFormat, RefusesWhatItCannotUnderstandAndSaysWhere) {
    const std::string key = "[HKEY_CURRENT_USER\\A]\n";
    const std::vector<std::pair<std::string, size_t>> cases{
        {"REGEDIT4\n", 1},
        {"Windows Registry Editor Version 5.0\n", 1},
        {kHeader + "\"v\"=\"no key yet\"\n", 3},
        {kHeader + "[HKEY_CURRENT_USER\\A\n", 3},
        {kHeader + "[HKEY_CURRENT_USER\\\\A]\n", 3},
        {kHeader + "[]\n", 3},
        {kHeader + key + "\"v\"=\"open\n", 4},
        {kHeader + key + "\"v=\"x\"\n", 4},
        {kHeader + key + "\"v\"\"x\"\n", 4},
        {kHeader + key + "v=\"x\"\n", 4},
        {kHeader + key + "\"v\"=dword:\n", 4},
        {kHeader + key + "\"v\"=dword:000000001\n", 4},
        {kHeader + key + "\"v\"=dword:0x10\n", 4},
        {kHeader + key + "\"v\"=hex:123\n", 4},
        {kHeader + key + "\"v\"=hex:12 34\n", 4},
        {kHeader + key + "\"v\"=hex(2:00\n", 4},
        {kHeader + key + "\"v\"=hex()=00\n", 4},
        {kHeader + key + "\"v\"=hex:00,\\\n", 4},
        {kHeader + key + "\"v\"=hex:00,\\\n  zz\n", 5},
        {kHeader + key + "\"v\"=str(2):\"x\"\n", 4},
        {kHeader + key + "\"v\"=\"x\" ; comment\n", 4},
        {"\xFF\xFE"
         "W",
         0},
        {std::string("\xFF\xFE\x00\xDC", 4), 0},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE(text);
        registry_file::ParseError error;
        EXPECT_FALSE(ParseDocument(text, &error));
        EXPECT_EQ(error.Line, line) << error.Reason;
    }
}

TEST(RegFormat, WritesEveryValueSoThatItReadsBackTheSame) {
    using namespace registry_values;
    std::vector<uint8_t> longBinary(300);
    // Since 7 and 256 share no factor, the first 256 elements take every byte value once, and the
    // remaining 44 begin the same sequence again.
    for (size_t i = 0; i < longBinary.size(); ++i) longBinary[i] = static_cast<uint8_t>(i * 7);
    // The quoted form is expected only where it can carry the data exactly. A line break, a
    // missing or embedded terminator, or a lone surrogate forces hex(1), because quoted text would
    // lose it. In the same way a dword needs exactly four bytes: 50 00 00 80 is written as
    // 80000050, but two bytes become hex(4).
    const std::vector<std::pair<ValueData, std::string>> cases{
        {{kRegSz, StringData("plain \"quoted\" C:\\x\\")}, "\"v\"=\"plain \\\"quoted\\\" C:\\\\x\\\\\""},
        {{kRegSz, StringData("Проверка 🎉")}, "\"v\"=\"Проверка 🎉\""},
        {{kRegSz, StringData("")}, "\"v\"=\"\""},
        {{kRegSz, StringData("two\nlines")},
         "\"v\"=hex(1):74,00,77,00,6f,00,0a,00,6c,00,69,00,6e,00,65,00,73,00,00,00"},
        {{kRegSz, Bytes({0x41, 0})}, "\"v\"=hex(1):41,00"},
        {{kRegSz, Bytes({0x41, 0, 0, 0, 0x42, 0, 0, 0})}, "\"v\"=hex(1):41,00,00,00,42,00,00,00"},
        {{kRegSz, Bytes({0x00, 0xD8, 0, 0})}, "\"v\"=hex(1):00,d8,00,00"},
        {{kRegSz, {}}, "\"v\"=hex(1):"},
        {{kRegDword, Bytes({0x50, 0, 0, 0x80})}, "\"v\"=dword:80000050"},
        {{kRegDword, Bytes({1, 2})}, "\"v\"=hex(4):01,02"},
        {{kRegBinary, {}}, "\"v\"=hex:"},
        {{kRegExpandSz, StringData("%A%")}, "\"v\"=hex(2):25,00,41,00,25,00,00,00"},
        {{0x12345678u, Bytes({0xAB})}, "\"v\"=hex(12345678):ab"},
        {{kRegBinary, longBinary}, ""},
    };
    for (const auto& [data, line] : cases) {
        Document document = Parsed(kHeader);
        // The document holds nothing but the header, so this call also has to create the section
        // for the key.
        registry_file::SetValue(document, kKey, "v", data);
        const std::string text = SerializeDocument(document);
        SCOPED_TRACE(text);
        // An empty expectation marks data too long for one line. Such a case is checked only for
        // line width and for reading back.
        if (!line.empty()) {
            // The line ends on both sides make this a match of the whole line. Without them, the
            // bare "hex(1):" of an empty string value would also match a line that carries data.
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos);
        }
        // Walks the text line by line, measuring bytes without the line end. The 300 bytes need
        // about three characters each, so they fit the limit only if the writer breaks them over
        // continued lines.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u);
        EXPECT_EQ(registry_file::FindValue(Parsed(text), kKey, "v"), data);
    }
}

TEST(RegFormat, KeysAndValuesStandAsAnImportWouldLeaveThem) {
    // Entries take effect from top to bottom, so a later one wins: "Twice" ends as 2 and "Gone" is
    // removed again. The second section names the same key in other letter case. Values under a
    // deletion header count for nothing, and deleting Deep takes Below with it.
    const Document document =
        Parsed(kHeader +
               "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly\\Deep\\Below]\n"
               "[hkey_current_user\\software\\BRENNICK\\tessaly]\n"
               "\"Gone\"=\"1\"\n\"Kept\"=\"1\"\n\"Twice\"=\"1\"\n\"Twice\"=\"2\"\n\"Gone\"=-\n"
               "[-HKEY_CURRENT_USER\\Software\\Other]\n"
               "\"Kept\"=\"under a deletion, not imported\"\n"
               "[-HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly\\Deep]\n");
    using registry_file::FindValue;
    using registry_file::KeyExists;
    EXPECT_TRUE(KeyExists(document, kKey));
    EXPECT_TRUE(KeyExists(document, {"HKEY_CURRENT_USER", "Software", "Brennick"}));  // a parent, implied
    EXPECT_FALSE(KeyExists(document, {"HKEY_CURRENT_USER", "Software", "Brennick", "Tessaly", "Deep"}));
    EXPECT_FALSE(KeyExists(document, {"HKEY_CURRENT_USER", "Software", "Other"}));
    EXPECT_FALSE(KeyExists(document, {"HKEY_CURRENT_USER", "Software", "Brennick", "Tess"}));
    EXPECT_EQ(FindValue(document, kKey, "gone"), std::nullopt);
    EXPECT_EQ(FindValue(document, kKey, "KEPT")->Bytes, registry_values::StringData("1"));
    EXPECT_EQ(FindValue(document, kKey, "Twice")->Bytes, registry_values::StringData("2"));

    // Here the deletion names an ancestor and comes after the value, so the key and everything in
    // it must be gone.
    const Document deleted = Parsed(kHeader +
                                    "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly]\n\"v\"=\"1\"\n"
                                    "[-HKEY_CURRENT_USER\\Software]\n");
    EXPECT_FALSE(KeyExists(deleted, kKey));
    EXPECT_EQ(FindValue(deleted, kKey, "v"), std::nullopt);
}

TEST(RegFormat, SettingAValueTouchesOnlyItsOwnLine) {
    const ValueData one{registry_values::kRegSz, registry_values::StringData("1")};
    const std::string key = "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly]\n";
    struct Case {
        std::string Before;
        std::string After;
    };
    // The place matters because entries apply in order. A value put into a section that a later
    // deletion covers would be wiped out at once, hence the new section at the end. A new section
    // is set off by one blank line, and a missing last line end is supplied first. The header
    // already ends with a blank line, so an empty file gets no second one.
    const std::vector<Case> cases{
        // Replaced in place, spelling of the name and all.
        {kHeader + key + "\"V\"=dword:00000002\n\"w\"=\"x\"\n", kHeader + key + "\"v\"=\"1\"\n\"w\"=\"x\"\n"},
        // Added after the key's last value, before the blank line and comment that close its section.
        {kHeader + key + "\"w\"=\"x\"\n\n; next\n[HKEY_CURRENT_USER\\B]\n",
         kHeader + key + "\"w\"=\"x\"\n\"v\"=\"1\"\n\n; next\n[HKEY_CURRENT_USER\\B]\n"},
        // Into the last section of the key when it has several.
        {kHeader + key + "\"v\"=-\n" + key, kHeader + key + "\"v\"=-\n" + key + "\"v\"=\"1\"\n"},
        // A new section at the end when the key has none, or was deleted after its last one.
        {kHeader + "[HKEY_CURRENT_USER\\B]", kHeader + "[HKEY_CURRENT_USER\\B]\n\n" + key + "\"v\"=\"1\"\n"},
        {kHeader + key + "\"v\"=\"0\"\n[-HKEY_CURRENT_USER\\Software\\Brennick]\n",
         kHeader + key + "\"v\"=\"0\"\n[-HKEY_CURRENT_USER\\Software\\Brennick]\n\n" + key + "\"v\"=\"1\"\n"},
        // A file with no header yet gets one.
        {"", kHeader + key + "\"v\"=\"1\"\n"},
        {"\n", kHeader + "\n" + key + "\"v\"=\"1\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Before);
        Document document = Parsed(c.Before);
        registry_file::SetValue(document, kKey, "v", one);
        EXPECT_EQ(SerializeDocument(document), c.After);
    }
}

TEST(RegFormat, StringDataIsUtf16AsWindowsKeepsIt) {
    using registry_values::StringData;
    using registry_values::TextOfValue;
    // A byte that starts no UTF-8 character is stored as U+FFFD, as the Windows conversion does.
    EXPECT_EQ(StringData("A\xC3"), Bytes({0x41, 0, 0xFD, 0xFF, 0, 0}));
    // None of the three bytes can belong to a valid character, so each yields its own U+FFFD, not
    // one for the whole sequence.
    EXPECT_EQ(StringData("\xED\xA0\x80"), Bytes({0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF, 0, 0}));  // a surrogate
    // U+1F389 lies above U+FFFF and needs a surrogate pair: less 0x10000 it is 0xF389, whose upper
    // bits give D83C and lower ten bits DF89, each stored low byte first.
    EXPECT_EQ(StringData("🎉"), Bytes({0x3C, 0xD8, 0x89, 0xDF, 0, 0}));
    EXPECT_EQ(TextOfValue("v", registry_values::kRegSz, Bytes({0x3C, 0xD8, 0x89, 0xDF})), "🎉");
    // The high surrogate D83C is followed by an ordinary "A", so it becomes U+FFFD and the "A"
    // survives. The expected literal is split because "\xBDA" would be read as a single escape.
    EXPECT_EQ(TextOfValue("v", registry_values::kRegSz, Bytes({0x3C, 0xD8, 0x41, 0})),
              "\xEF\xBF\xBD"
              "A");
    EXPECT_EQ(TextOfValue("v", registry_values::kRegExpandSz, Bytes({0x41, 0, 0x42})),
              "A");  // odd byte dropped
}

// Documents the same to a reader: every entry of the same kind, key, name and data.
void ExpectSameMeaning(const Document& a, const Document& b) {
    // Must be fatal: the loop indexes both lists by the size of the first. It leaves only this
    // helper, and the calling test carries on.
    ASSERT_EQ(a.Entries.size(), b.Entries.size());
    for (size_t i = 0; i < a.Entries.size(); ++i) {
        EXPECT_EQ(a.Entries[i].Kind, b.Entries[i].Kind) << i;
        EXPECT_EQ(a.Entries[i].Key, b.Entries[i].Key) << i;
        EXPECT_EQ(a.Entries[i].Name, b.Entries[i].Name) << i;
        EXPECT_EQ(a.Entries[i].Data, b.Entries[i].Data) << i;
    }
}

TEST(RegFormat, MutatedFilesNeverCrashAndReadTheSameAfterWritingBack) {
    // The seed mixes both kinds of line end with a continuation, a comment, both kinds of deletion
    // and non-ASCII text, so that small edits can strike many different rules of the parser.
    const std::string seed = kHeader +
                             "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly]\r\n"
                             "\"edConnect\"=\"10.0.0.1\"\n@=\"d\\\\\\\"\"\n\"edPort\"=dword:00000050\n"
                             "\"edLoc\"=hex(2):25,00,41,00,\\\n  25,00,00,00\n\"x\"=-\n; note\n"
                             "[-HKEY_CURRENT_USER\\Software\\Old]\n\"edHost\"=\"Проверка\"\n";
    static const char kAlphabet[] = "\"\\[]-@=:,;() \t\r\nhexdword0123456789abcdefHKEY_\xFF\xFE\x00\xD8\xDC";
    // The length is given because the alphabet contains a zero byte, at which a plain conversion
    // would stop. One is taken off for the literal's own terminator.
    const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
    // The fixed seed makes a failure repeatable. The generator's sequence is set by the standard,
    // and plain remainders are used below because the library distributions may differ between
    // platforms.
    std::mt19937 random(20240611);
    size_t parsed = 0;
    for (int round = 0; round < 4000; ++round) {
        // Edits work on raw bytes, so in the UTF-16 rounds one inserted byte shifts all the pairs
        // after it.
        std::string text = round % 2 == 0 ? seed : Utf16LeWithBom(seed);
        for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
            // The position may be one past the last byte, which lets an insertion append. Erasing
            // and overwriting therefore check it first.
            const size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0: text.insert(at, 1, c); break;
                case 1:
                    if (at < text.size()) text.erase(at, 1 + random() % 8);
                    break;
                default:
                    if (at < text.size()) text[at] = c;
                    break;
            }
        }
        const auto document = ParseDocument(text);
        // Refusing a damaged file is a correct outcome. What is checked from here on concerns only
        // the files that were accepted.
        if (!document) continue;
        ++parsed;
        const std::string written = SerializeDocument(*document);
        const auto reread = ParseDocument(written);
        ASSERT_TRUE(reread) << text;
        ExpectSameMeaning(*document, *reread);
        // Writing must be stable: a second pass through parser and writer gives the same bytes as
        // the first.
        EXPECT_EQ(SerializeDocument(*reread), written);
        // An edit keeps the file readable and finds what it set.
        Document edited = *reread;
        // The quote and the backslash at the end must be escaped on writing. Left bare, they would
        // upset the closing quote and the file would not read back.
        const ValueData data{registry_values::kRegSz, registry_values::StringData("new\"\\")};
        registry_file::SetValue(edited, kKey, "edPort", data);
        const auto afterEdit = ParseDocument(SerializeDocument(edited));
        ASSERT_TRUE(afterEdit) << SerializeDocument(edited);
        EXPECT_EQ(registry_file::FindValue(*afterEdit, kKey, "edPort"), data);
    }
    // Without this floor the test would pass even if the parser refused everything, since refused
    // rounds skip all the checks. At least 201 of the 4000 rounds must get through.
    EXPECT_GT(parsed, 200u);  // the mutations leave enough files readable to test the writing back
}

}  // namespace
