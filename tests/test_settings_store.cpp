// The settings store end to end: the main window loads its ten fields from the registry file
// when it is created and saves them when it closes, through the headless toolkit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Unit1.h"
#include "registry_store_fixture.h"
#include "support/scratch.h"
#include "toolkit/headless/headless.h"

namespace {

// Runs the main window against a store file and checks both ends: what its fields show after
// loading and what the file holds after closing. StartProgram stands for a program start, so
// calling it again in a test shows what a restart reads back. Expected texts are lists in the
// order of kFields, which Texts, SetTexts and ValueLines share; the load and the save go through
// the fields in that order and stop at the first failure. Failures are read from the toolkit's
// error messages through Errors.
const std::vector<std::string> kFields{"edConnect", "edPort",    "edHost", "edFile",   "edLoc",
                                       "edFrom",    "edThrough", "edQLen", "edRStart", "edRLen"};
// No line end is included, so that tests can join it with LF or with CR LF.
const std::string kHeader = "Windows Registry Editor Version 5.00";
const std::string kKeyLine = "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly]";

// Takes the text from the form's own component table, so the expected defaults follow a change of
// the form. An unknown name gives an empty text.
std::string DefaultText(const std::string& name) {
    for (const TComponentDesc& component : Form1Components())
        if (name == component.Name) return component.Text;
    return {};
}

std::vector<std::string> Defaults() {
    std::vector<std::string> texts;
    for (const auto& name : kFields) texts.push_back(DefaultText(name));
    return texts;
}

// The lines a save writes for the texts, in the fixed order.
std::string ValueLines(const std::vector<std::string>& texts, const char* lineEnd = "\n") {
    std::string lines;
    // texts needs an entry for each name in kFields; the index is not checked.
    for (size_t i = 0; i < kFields.size(); ++i)
        lines += "\"" + kFields[i] + "\"=\"" + Escaped(texts[i]) + "\"" + lineEnd;
    return lines;
}

// A store file holding our key with the given value lines.
std::string StoreWith(const std::string& valueLines) {
    return kHeader + "\n\n" + kKeyLine + "\n" + valueLines;
}

class SettingsStore : public testing::Test {
protected:
    void SetUp() override { UseFreshConfigHome(); }
    void TearDown() override {
        Application->ReleaseMainForm();
        headless::Reset();
    }

    // Starts the program afresh: the window is created, which loads the fields.
    TForm1* StartProgram() {
        // Clears the window and the errors of an earlier start but leaves the store file alone, so
        // a second call acts as a restart on what was saved.
        Application->ReleaseMainForm();
        headless::Reset();
        Application->CreateForm(Form1);
        return Form1;
    }

    static std::vector<std::string> Texts(const TForm1* form) {
        std::vector<std::string> texts;
        for (const TEdit* field : form->ParameterFields()) texts.push_back(field->Text());
        return texts;
    }

    static void SetTexts(TForm1* form, const std::vector<std::string>& texts) {
        const auto fields = form->ParameterFields();
        for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetText(texts[i]);
    }

    // Messages pile up until the next reset: after a failed load and a failed save both are in the
    // list.
    static std::vector<std::string> Errors() { return headless::Texts("error"); }
};

TEST_F(SettingsStore, FirstRunShowsDefaultsAndTheCloseWritesAllTenValuesInOrder) {
    TForm1* form = StartProgram();
    EXPECT_EQ(Texts(form), Defaults());
    EXPECT_FALSE(StoreExists());
    form->Close();
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(ReadStore(), StoreWith(ValueLines(Defaults())));
}

TEST_F(SettingsStore, TextsComeBackAsTheyWereTyped) {
    // Each field gets a text that needs care in the file; numbers are saved as typed, too.
    const std::vector<std::string> texts{
        "say \"hi\"",
        "not a number",
        "",
        "\\\\server\\share\\",
        "C:\\Downloads\\sample01.rar",
        "Проверка 日本 🎉",
        " 64",
        "\\\"",
        "\"",
        "tab\there  ",
    };
    TForm1* form = StartProgram();
    SetTexts(form, texts);
    form->Close();
    ASSERT_TRUE(Errors().empty());
    // Non-ASCII is kept as UTF-8 text, not as hex, so the file stays readable.
    EXPECT_EQ(ReadStore(), StoreWith(ValueLines(texts)));
    EXPECT_EQ(Texts(StartProgram()), texts);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SettingsStore, TextsThatCannotStandBetweenQuotesComeBackToo) {
    // Line breaks are stored as hex(1), a string in hex form; a zero character ends the text.
    std::vector<std::string> texts = Defaults();
    texts[2] = "two\nlines";
    texts[3] = "carriage\r\nreturn";
    // The length is needed: 3 letters, the zero and 4 more make 8, and without it the string would
    // end at the zero.
    texts[4] = std::string("cut\0here", 8);
    TForm1* form = StartProgram();
    SetTexts(form, texts);
    form->Close();
    ASSERT_TRUE(Errors().empty());
    // The bytes are UTF-16LE: 74,00 is t, 77,00 is w, 6f,00 is o and 0a,00 the line break.
    EXPECT_NE(ReadStore().find("\"edHost\"=hex(1):74,00,77,00,6f,00,0a,00,6c,00"), std::string::npos);
    texts[4] = "cut";
    EXPECT_EQ(Texts(StartProgram()), texts);
}

TEST_F(SettingsStore, AValueDeletedByHandComesBackEmptyNotWithItsDefault) {
    std::vector<std::string> texts = Defaults();
    texts[0] = "10.1.2.3";
    texts[2] = "files.example";
    std::string lines = ValueLines(texts);
    const std::string hostLine = "\"edHost\"=\"files.example\"\n";
    // Only the host's line goes; the key stays, and an existing key makes a missing value read as
    // empty instead of leaving the default.
    lines.erase(lines.find(hostLine), hostLine.size());
    WriteStore(StoreWith(lines));
    TForm1* form = StartProgram();
    EXPECT_TRUE(Errors().empty());
    texts[2] = "";
    EXPECT_EQ(Texts(form), texts);
}

TEST_F(SettingsStore, AKeyWithoutValuesEmptiesEveryField) {
    WriteStore(StoreWith(""));
    // The key itself exists, so the ten fields are emptied; with no key to open, the defaults
    // would have stayed.
    EXPECT_EQ(Texts(StartProgram()), std::vector<std::string>(10));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SettingsStore, EmptyDataOfAnyTypeReadsAsEmptyText) {
    for (const std::string data : {"\"\"", "hex:", "hex(2):", "hex(7):", "hex(4):", "hex(0):", "hex(b):"}) {
        SCOPED_TRACE(data);
        // Filled values on both sides show that the empty one neither stops the load nor spoils
        // its neighbours. With no data even types that are refused otherwise, such as hex(7) and
        // hex(b), pass as text.
        WriteStore(StoreWith("\"edConnect\"=\"1.2.3.4\"\n\"edPort\"=" + data + "\n\"edHost\"=\"h\"\n"));
        TForm1* form = StartProgram();
        EXPECT_TRUE(Errors().empty());
        EXPECT_EQ(form->edConnect->Text(), "1.2.3.4");
        EXPECT_EQ(form->edPort->Text(), "");
        EXPECT_EQ(form->edHost->Text(), "h");
    }
}

TEST_F(SettingsStore, AValueOfAnotherTypeFailsAndStopsTheLoadThere) {
    for (const std::string data : {"dword:00000050", "hex:38,30", "hex(7):38,00,30,00,00,00,00,00",
                                   "hex(b):50,00,00,00,00,00,00,00", "hex(0):00"}) {
        SCOPED_TRACE(data);
        // edHost and edRLen come after edPort and hold texts that would show if the load went on.
        WriteStore(StoreWith("\"edConnect\"=\"10.0.0.9\"\n\"edPort\"=" + data +
                             "\n\"edHost\"=\"h.example\"\n\"edRLen\"=\"5\"\n"));
        TForm1* form = StartProgram();
        // The message ends in an apostrophe, so the report adds no full stop.
        EXPECT_EQ(Errors(), std::vector<std::string>{"Invalid data type for 'edPort'"});
        // edConnect was read before the failure and keeps its stored text; edPort and the fields
        // after it stay at their defaults.
        std::vector<std::string> expected = Defaults();
        expected[0] = "10.0.0.9";
        EXPECT_EQ(Texts(form), expected);
    }
}

TEST_F(SettingsStore, AnExpandableStringReadsAsItStands) {
    // As regedit writes it: UTF-16LE bytes, continued over lines that end with a backslash.
    const std::string hex = HexList(Utf16LeData("%USERPROFILE%\\Downloads\\sample01.rar"));
    const std::string wrapped =
        hex.substr(0, 60) + "\\\n  " + hex.substr(60, 75) + "\\\n  " + hex.substr(135);
    WriteStore(StoreWith("\"edLoc\"=hex(2):" + wrapped + "\n"));
    TForm1* form = StartProgram();
    EXPECT_TRUE(Errors().empty());
    // The variable between the percent signs is not expanded.
    EXPECT_EQ(form->edLoc->Text(), "%USERPROFILE%\\Downloads\\sample01.rar");
}

TEST_F(SettingsStore, StringDataEndsAtTheFirstZeroCharacter) {
    // edHost holds A, a zero, then B. edFile has seven bytes, and the odd one at the end lies past
    // the zero, so it does not make the value fail.
    WriteStore(
        StoreWith("\"edHost\"=hex(1):41,00,00,00,42,00,00,00\n\"edFile\"=hex(2):2f,00,61,00,00,00,62\n"));
    TForm1* form = StartProgram();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(form->edHost->Text(), "A");
    EXPECT_EQ(form->edFile->Text(), "/a");
}

TEST_F(SettingsStore, AStoreThatCannotBeWrittenFailsEveryCloseAndTheWindowStaysOpen) {
    // The settings folder would have to be made below a regular file: no one can, root included.
    const std::string blocker = ScratchDir() + "/blocker";
    std::ofstream(blocker) << "a file, not a folder";
    UseConfigHome(blocker + "/config");
    TForm1* form = StartProgram();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Texts(form), Defaults());
    form->Close();
    // The save stops at its first field, so one close adds one message rather than ten.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Failed to set data for 'edConnect'"});
    EXPECT_FALSE(Application->Terminated());
    form->Close();
    EXPECT_EQ(Errors().size(), 2u);
    EXPECT_FALSE(Application->Terminated());
}

TEST_F(SettingsStore, AStoreThatDoesNotOpenCountsAsAbsent) {
    // The store's name is taken by a folder: the key cannot be opened, so the defaults show.
    std::filesystem::create_directories(StorePathUnderConfigHome());
    EXPECT_EQ(Texts(StartProgram()), Defaults());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SettingsStore, AReadOnlyStoreCountsAsAbsentAndIsNotWrittenOver) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens a read-only file for writing";
    std::vector<std::string> texts = Defaults();
    texts[0] = "10.9.9.9";
    const std::string stored = StoreWith(ValueLines(texts));
    WriteStore(stored);
    // Reading is still allowed, yet the load shows the defaults: a store that cannot be opened for
    // writing is treated as if it were not there.
    std::filesystem::permissions(StorePathUnderConfigHome(), std::filesystem::perms::owner_read);
    TForm1* form = StartProgram();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Texts(form), Defaults());
    form->Close();
    EXPECT_EQ(Errors(), std::vector<std::string>{"Failed to set data for 'edConnect'"});
    EXPECT_EQ(ReadStore(), stored);
}

TEST_F(SettingsStore, EveryOtherKeyAndValueOfTheFileSurvivesASave) {
    const std::string before = kHeader +
                               "\n\n"
                               "; kept by hand\n"
                               "[HKEY_CURRENT_USER\\Software\\Other]\n"
                               "\"x\"=\"1\"\n\n" +
                               kKeyLine +
                               "\n"
                               "@=\"default value\"\n"
                               "\"Extra\"=dword:0000002a\n"
                               "\"EDPORT\"=\"8080\"\n"
                               "\"Path\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,00,00\n"
                               "\"Blob\"=hex:01,02,03,\\\n  04,05\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly\\Sub]\n"
                               "\"edConnect\"=\"not ours\"\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Brennick]\n"
                               "\"y\"=hex(7):61,00,00,00,00,00\n";
    WriteStore(before);
    TForm1* form = StartProgram();
    // EDPORT answers to edPort, since names are matched without regard to case.
    EXPECT_EQ(form->edPort->Text(), "8080");
    // The edConnect below Sub belongs to another key, and ours has none, so the field is empty.
    EXPECT_EQ(form->edConnect->Text(), "");
    form->edPort->SetText("81");
    form->Close();
    ASSERT_TRUE(Errors().empty());
    // The existing value is replaced in its place; the others join after the key's last value.
    std::vector<std::string> texts = Texts(form);
    std::string added = ValueLines(texts);
    const std::string portLine = "\"edPort\"=\"81\"\n";
    // The port takes the place of its old line and so must not be among the lines that are added.
    added.erase(added.find(portLine), portLine.size());
    std::string expected = before;
    // 16 is the length of the old line with its line end. The new one carries the program's
    // spelling of the name, edPort.
    expected.replace(expected.find("\"EDPORT\"=\"8080\"\n"), 16, portLine);
    // Blob is the key's last value and spans two lines. Its second line has 8 characters with the
    // line end, so the new lines land after it and before the blank line.
    expected.insert(expected.find("  04,05\n") + 8, added);
    EXPECT_EQ(ReadStore(), expected);
}

TEST_F(SettingsStore, AHandWrittenFileWithCrLfLineEndsIsReadAndKeepsThem) {
    std::string text = kHeader + "\r\n\r\n" + kKeyLine + "\r\n" + "\"edHost\"=\"crlf.example\"\r\n" +
                       "\"edLoc\"=\"C:\\Downloads\\sample01.rar\"\r\n";  // single backslashes, as typed
    WriteStore(text);
    TForm1* form = StartProgram();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(form->edHost->Text(), "crlf.example");
    // A backslash before a letter such as D or s stands for itself, so the path reads the same as
    // with doubled ones.
    EXPECT_EQ(form->edLoc->Text(), "C:\\Downloads\\sample01.rar");
    form->Close();
    ASSERT_TRUE(Errors().empty());
    const std::string after = ReadStore();
    EXPECT_EQ(after.substr(0, text.find("\"edHost\"")), text.substr(0, text.find("\"edHost\"")));
    // Every LF must follow a CR, the newly added lines included; ++at moves past the one just
    // found.
    for (size_t at = 0; (at = after.find('\n', at)) != std::string::npos; ++at)
        ASSERT_EQ(after[at - 1], '\r') << at;
    // Index 4 is edLoc. The save wrote the path in escaped form, and it still reads as the same
    // text.
    EXPECT_EQ(Texts(StartProgram())[4], "C:\\Downloads\\sample01.rar");
}

TEST_F(SettingsStore, AWindowsExportInUtf16IsReadAndStaysUtf16) {
    const std::string exported =
        kHeader + "\r\n\r\n" + kKeyLine + "\r\n" + "\"edConnect\"=\"192.168.0.7\"\r\n" +
        "\"edHost\"=\"сервер.example\"\r\n" + "\"edLoc\"=\"D:\\\\Загрузки\\\\sample01.rar\"\r\n" +
        "\"edRLen\"=hex(2):36,00,30,00,30,00,30,00,30,00,30,00,00,00\r\n\r\n" +
        "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly\\Window]\r\n\"Left\"=dword:00000064\r\n\r\n";
    WriteStore(Utf16LeWithBom(exported));
    TForm1* form = StartProgram();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(form->edConnect->Text(), "192.168.0.7");
    EXPECT_EQ(form->edHost->Text(), "сервер.example");
    EXPECT_EQ(form->edLoc->Text(), "D:\\Загрузки\\sample01.rar");
    // 36,00 is the digit 6 and each 30,00 a 0; the closing 00,00 ends the text.
    EXPECT_EQ(form->edRLen->Text(), "600000");
    EXPECT_EQ(form->edPort->Text(), "");
    form->edHost->SetText("хост");
    form->Close();
    ASSERT_TRUE(Errors().empty());
    // Written back as it came: UTF-16LE with its mark and CR LF, the other key in its place.
    std::string expected = exported;
    // The size is counted in UTF-8 bytes, as replace needs it, not in letters.
    expected.replace(expected.find("сервер.example"), std::string("сервер.example").size(), "хост");
    std::vector<std::string> texts = Texts(form);
    std::string added;
    // These are the fields the export lacks; edConnect, edHost, edLoc and edRLen are there
    // already.
    for (size_t i : {1u, 3u, 5u, 6u, 7u, 8u})
        added += "\"" + kFields[i] + "\"=\"" + Escaped(texts[i]) + "\"\r\n";
    const size_t rlen = expected.find("\"edRLen\"=hex(2)");
    // The replaced stretch runs through the CR LF, hence the + 2. edRLen turns from hex(2) into a
    // quoted string in its place, and the missing values follow it because it was the key's last.
    expected.replace(rlen, expected.find("\r\n", rlen) + 2 - rlen, "\"edRLen\"=\"600000\"\r\n" + added);
    EXPECT_EQ(ReadStore(), Utf16LeWithBom(expected));
}

TEST_F(SettingsStore, AMalformedFileIsRefusedAndNotWrittenOver) {
    // Well formed by itself, so a row built from it fails only through what is added at its end.
    const std::string good = StoreWith("\"edHost\"=\"kept.example\"\n");
    const std::vector<std::string> malformed{
        "just some text\n",
        "REGEDIT4\n\n" + kKeyLine + "\n\"edHost\"=\"old format\"\n",
        StoreWith("\"edHost\"=\"no closing quote\n"),
        StoreWith("\"edHost\"=hex(2):4z,00\n"),
        StoreWith("\"edHost\"=hex(2):41,00,\\\n"),
        StoreWith("\"edHost\"=dword:123456789\n"),
        StoreWith("\"edHost\"=\"kept\" trailing\n"),
        StoreWith("edHost=\"unquoted name\"\n"),
        kHeader + "\n\"edHost\"=\"before any key\"\n",
        good + "[HKEY_CURRENT_USER\\Software\\Other\n",
        std::string("\x00\x01\x02garbage\xFF", 8),
        Utf16LeWithBom(good) + "x",                         // odd length
        Utf16LeWithBom(good) + std::string("\x00\xD8", 2),  // unpaired surrogate
    };
    for (const std::string& text : malformed) {
        SCOPED_TRACE(text);
        WriteStore(text);
        TForm1* form = StartProgram();
        // The load fails at its first field, whatever value the damage is in.
        EXPECT_EQ(Errors(), std::vector<std::string>{"Failed to get data for 'edConnect'"});
        EXPECT_EQ(Texts(form), Defaults());
        form->Close();
        EXPECT_EQ(Errors().back(), "Failed to set data for 'edConnect'");
        EXPECT_FALSE(Application->Terminated());
        EXPECT_EQ(ReadStore(), text);
    }
}

}  // namespace
