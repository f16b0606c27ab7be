// The settings store against the real registry under Wine: what FormClose writes (read back with
// Wine's own reg tool and the registry API), what FormCreate reads, and the accessor's rules.
#include <windows.h>
// The system headers below build on the types of windows.h.

#include <gtest/gtest.h>
#include <sddl.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "registry/registry.h"
#include "toolkit/headless/headless.h"

namespace {

// Drives the main window and the registry accessor against one key under the current user, and
// checks the results through separate registry calls and the reg tool, so that an error in the
// accessor cannot hide itself. The Settings fixture deletes the key around each test, because the
// registry outlives the process. Most tests create a window, which loads its fields, then close
// it, which saves them, and look at the key or at the boxes shown. Field names, defaults and typed
// texts are paired by position, so their lists must keep the same order.
const wchar_t kKey[] = L"Software\\Brennick\\Tessaly";

// The result is ignored because the key is often absent already. The key goes together with its
// values and subkeys, but its parent stays.
void DeleteSettings() { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }

// Writes a value of any type with the registry API, as another program or a user could.
void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // Opens the key or creates it if absent. A failed ASSERT leaves just this helper, not the
    // calling test, which then goes on without the value.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetString(const wchar_t* name, const std::wstring& text) {
    // The registry counts bytes, not characters, and the terminating zero belongs to the data:
    // "8080" takes 5 * 2 = 10 bytes.
    SetRaw(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// REG_NONE with no data is also what GetRaw returns when the value cannot be read.
struct RawValue {
    DWORD Type = REG_NONE;
    std::vector<BYTE> Data;
};

RawValue GetRaw(const wchar_t* name) {
    RawValue value;
    DWORD size = 0;
    // The first call has no buffer and asks for the size. RRF_NOEXPAND keeps variables such as
    // %SystemRoot% as stored, where RegGetValueW would otherwise expand them.
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY | RRF_NOEXPAND, &value.Type, nullptr, &size) !=
        ERROR_SUCCESS)
        return value;
    value.Data.resize(size);
    RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY | RRF_NOEXPAND, &value.Type, value.Data.data(),
                 &size);
    // The second call reports the bytes it actually wrote, which may be fewer than the first one
    // announced.
    value.Data.resize(size);
    return value;
}

// The key as Wine's reg tool lists it: name -> type and data.
std::map<std::string, std::pair<std::string, std::string>> RegQuery() {
    std::map<std::string, std::pair<std::string, std::string>> values;
    FILE* out = _popen("reg query HKCU\\Software\\Brennick\\Tessaly", "r");
    if (out == nullptr) return values;
    char line[4096];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t name = text.find_first_not_of(' ');
        if (name == std::string::npos) continue;
        // Columns are parted by four spaces, so searching for them together with "REG_" lets a
        // name contain single spaces. The line that names the key has no such column and is
        // skipped.
        const size_t type = text.find("    REG_", name);
        if (type == std::string::npos) continue;
        const size_t typeStart = type + 4;
        const size_t typeEnd = text.find("    ", typeStart);
        const std::string typeName =
            text.substr(typeStart, typeEnd == std::string::npos ? std::string::npos : typeEnd - typeStart);
        // No separator after the type means empty data, as for a saved empty string.
        const std::string data = typeEnd == std::string::npos ? "" : text.substr(typeEnd + 4);
        // For "    edPort    REG_SZ    80" the name starts at 4, its separator at 10, the type at
        // 14 and the data at 24, giving edPort, REG_SZ and 80.
        values[text.substr(name, type - name)] = {typeName, data};
    }
    _pclose(out);
    return values;
}

class Settings : public testing::Test {
protected:
    // Cleaning before as well as after covers leftovers from a run that was broken off before its
    // TearDown.
    void SetUp() override {
        headless::Reset();
        DeleteSettings();
    }
    void TearDown() override {
        DeleteSettings();
        headless::Reset();
    }
    // A new window, as at start-up: creating it loads the fields.
    std::unique_ptr<TForm1> StartWindow() {
        auto form = std::make_unique<TForm1>();
        form->Create();
        return form;
    }
    // Returns the texts in ParameterFields order, the order of kDefaults and kNames, so the lists
    // can be compared directly.
    std::vector<std::string> Texts(const TForm1& form) {
        std::vector<std::string> texts;
        for (TEdit* field : form.ParameterFields()) texts.push_back(field->Text());
        return texts;
    }
};

const std::vector<std::string> kDefaults = {TESSALY_DEFAULT_CONNECT,
                                            "80",
                                            TESSALY_DEFAULT_HOST,
                                            "/files/sample01.rar",
                                            "C:\\Downloads\\sample01.rar",
                                            "18850000",
                                            "100000",
                                            "64",
                                            "200000",
                                            "600000"};
const wchar_t* const kNames[] = {L"edConnect", L"edPort",    L"edHost", L"edFile",   L"edLoc",
                                 L"edFrom",    L"edThrough", L"edQLen", L"edRStart", L"edRLen"};

// Closing checks nothing that was typed: "not a port", an empty text and "-5" are saved as they
// stand and no box appears.
TEST_F(Settings, FirstCloseWritesTenStringsThatWinesRegReads) {
    auto form = StartWindow();
    EXPECT_EQ(Texts(*form), kDefaults);
    const std::vector<std::string> typed = {"127.0.0.2",    "not a port", "example.test", "/a b/c.bin",
                                            "Z:\\x\\y.rar", "",           "-5",           "0x40",
                                            "12",           "600000"};
    for (size_t i = 0; i < typed.size(); ++i) form->ParameterFields()[i]->SetText(typed[i]);
    form->Close();
    EXPECT_TRUE(headless::ShownBoxes().empty());

    const auto listed = RegQuery();
    // Exactly ten values also means that the window stores nothing else under the key.
    ASSERT_EQ(listed.size(), 10u);
    for (size_t i = 0; i < typed.size(); ++i) {
        const std::string name = form->ParameterFields()[i]->Name();
        ASSERT_EQ(listed.count(name), 1u) << name;
        EXPECT_EQ(listed.at(name).first, "REG_SZ") << name;
        EXPECT_EQ(listed.at(name).second, typed[i]) << name;
        // Each string is stored with its terminating zero.
        const RawValue raw = GetRaw(kNames[i]);
        EXPECT_EQ(raw.Type, static_cast<DWORD>(REG_SZ));
        // The typed texts are ASCII, so their UTF-8 size equals the number of UTF-16 units: "12"
        // takes (2 + 1) * 2 = 6 bytes. Other letters would break this sum.
        EXPECT_EQ(raw.Data.size(), (typed[i].size() + 1) * sizeof(wchar_t)) << name;
    }
}

TEST_F(Settings, NextStartShowsTheSavedTextsAsTyped) {
    auto first = StartWindow();
    // The fields hold UTF-8 and the registry UTF-16, so this text has to survive the conversion in
    // both directions.
    first->edLoc->SetText("C:\\Загрузки\\образ.iso");
    first->edRLen->SetText("");
    first->edPort->SetText(" 8080");
    first->Close();
    const RawValue raw = GetRaw(L"edLoc");
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(raw.Data.data())), L"C:\\Загрузки\\образ.iso");

    auto next = StartWindow();
    EXPECT_EQ(next->edLoc->Text(), "C:\\Загрузки\\образ.iso");
    // A saved empty text comes back empty and is not replaced by the default; the space before
    // 8080 is not trimmed either.
    EXPECT_EQ(next->edRLen->Text(), "");
    EXPECT_EQ(next->edPort->Text(), " 8080");
    EXPECT_EQ(next->edFile->Text(), "/files/sample01.rar");
    EXPECT_TRUE(headless::ShownBoxes().empty());
}

// How a value of edPort, the second field, is read when the other nine are saved strings.
struct ReadCase {
    const char* What;
    DWORD Type;
    std::vector<BYTE> Data;  // empty with Missing: no value at all
    // When set, Type and Data are not used: the value is deleted after all ten have been written.
    bool Missing;
    const char* Text;   // what edPort shows, when the read succeeds
    const char* Error;  // the error report, when it fails
};

// Gives the UTF-16 bytes as stored, 10 for "8080" or 8 without its zero. Zeros inside the text are
// kept, since the length comes from size() and not from a search for the end.
std::vector<BYTE> Bytes(const std::wstring& text, bool withZero = true) {
    const auto* first = reinterpret_cast<const BYTE*>(text.c_str());
    return {first, first + (text.size() + (withZero ? 1 : 0)) * sizeof(wchar_t)};
}

class ReadingRules : public Settings, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadingRules, SecondField) {
    const ReadCase& c = GetParam();
    // Each field gets a text of its own that differs from its default, so the checks can tell a
    // loaded field from an untouched one.
    for (const wchar_t* name : kNames) SetString(name, std::wstring(L"saved-") + name);
    if (c.Missing) {
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key);
        RegDeleteValueW(key, L"edPort");
        RegCloseKey(key);
    } else {
        SetRaw(L"edPort", c.Type, c.Data.data(), static_cast<DWORD>(c.Data.size()));
    }
    auto form = StartWindow();
    EXPECT_EQ(form->edConnect->Text(), "saved-edConnect");
    // A failed read shows one box and ends the load, while an empty or missing value counts as a
    // successful read of "" and the load goes on.
    if (c.Error != nullptr) {
        // The load stops at the field: it and the ones after it keep their defaults.
        EXPECT_EQ(headless::Texts("error"), std::vector<std::string>{c.Error});
        EXPECT_EQ(form->edPort->Text(), "80");
        EXPECT_EQ(form->edRLen->Text(), "600000");
    } else {
        EXPECT_TRUE(headless::ShownBoxes().empty());
        EXPECT_EQ(form->edPort->Text(), c.Text);
        EXPECT_EQ(form->edRLen->Text(), "saved-edRLen");
    }
}

const DWORD kPort = 80;
// The stored type decides, not the content: the binary bytes 0x38 0x30 spell "80" but are refused.
// Data of zero length passes even as binary or number. A string ends at its first zero, so the
// five characters 8, 0, zero, 8, 1 read as "80".
INSTANTIATE_TEST_SUITE_P(
    Registry, ReadingRules,
    testing::Values(
        ReadCase{"string", REG_SZ, Bytes(L"8080"), false, "8080", nullptr},
        ReadCase{"string without its zero", REG_SZ, Bytes(L"8080", false), false, "8080", nullptr},
        ReadCase{"string with a zero inside", REG_SZ,
                 Bytes(std::wstring(L"80\0"
                                    L"81",
                                    5)),
                 false, "80", nullptr},
        ReadCase{"expandable string, not expanded", REG_EXPAND_SZ, Bytes(L"%SystemRoot%\\x"), false,
                 "%SystemRoot%\\x", nullptr},
        ReadCase{"empty binary", REG_BINARY, {}, false, "", nullptr},
        ReadCase{"empty number", REG_DWORD, {}, false, "", nullptr},
        ReadCase{"missing value", REG_NONE, {}, true, "", nullptr},
        ReadCase{"number",
                 REG_DWORD,
                 {reinterpret_cast<const BYTE*>(&kPort), reinterpret_cast<const BYTE*>(&kPort) + 4},
                 false,
                 nullptr,
                 "Invalid data type for 'edPort'"},
        ReadCase{"binary", REG_BINARY, {0x38, 0x30}, false, nullptr, "Invalid data type for 'edPort'"},
        ReadCase{"multi-string", REG_MULTI_SZ, Bytes(std::wstring(L"80\0", 4)), false, nullptr,
                 "Invalid data type for 'edPort'"}),
    [](const testing::TestParamInfo<ReadCase>& param) {
        std::string name;
        // GoogleTest takes letters, digits and underscores in these names, and they must be
        // unique, so two What texts may not differ in punctuation alone. The cast is needed
        // because isalnum is undefined for negative char values.
        for (const char* c = param.param.What; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST_F(Settings, AccessorRules) {
    TRegistry registry;
    registry.SetRootKey(TRootKey::CurrentUser);
    EXPECT_FALSE(registry.KeyExists("\\Software\\Brennick\\Tessaly"));
    // With no key open, a read finds nothing and a write fails.
    EXPECT_EQ(registry.ReadString("edConnect"), "");
    try {
        registry.WriteString("edConnect", "x");
        ADD_FAILURE() << "a write with no open key succeeded";
    } catch (const ERegistryException& failure) {
        EXPECT_STREQ(failure.what(), "Failed to set data for 'edConnect'");
    }
    // Without leave to create, a missing key gives false, not an exception; the next call passes
    // true and makes it.
    EXPECT_FALSE(registry.OpenKey("\\Software\\Brennick\\Tessaly", false));
    ASSERT_TRUE(registry.OpenKey("\\Software\\Brennick\\Tessaly", true));
    registry.WriteString("edHost", "host");
    EXPECT_EQ(registry.ReadString("edHost"), "host");
    registry.CloseKey();
    // A path without a leading backslash is taken from the open key.
    ASSERT_TRUE(registry.OpenKey("\\Software\\Brennick", false));
    EXPECT_TRUE(registry.KeyExists("Tessaly"));
    EXPECT_TRUE(registry.KeyExists("\\Software\\Brennick\\Tessaly"));
    // A leading backslash starts at the root key even while another key is open, so Tessaly is not
    // found there.
    EXPECT_FALSE(registry.KeyExists("\\Tessaly"));
}

// Sets the key's access list from its text form; returns whether the registry took it.
bool SetKeyAccess(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    HKEY key = nullptr;
    // Asks for WRITE_DAC alone, a right the restricted list still grants; asking for more would
    // fail and the access could not be restored.
    bool done = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, WRITE_DAC, &key) == ERROR_SUCCESS;
    if (done) {
        done = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    // The conversion allocates the descriptor with LocalAlloc, so it is freed on this path whether
    // or not the key took it.
    LocalFree(descriptor);
    return done;
}

TEST_F(Settings, AKeyNobodyMayWriteCountsAsAbsentAndStopsEveryClose) {
    SetString(L"edConnect", L"saved");
    // Everyone may read the key and change its access list, nobody may set its values.
    ASSERT_TRUE(SetKeyAccess(L"D:(D;;0x0006;;;WD)(A;;KA;;;WD)"));
    HKEY probe = nullptr;
    // Full access includes the denied rights, so this open must fail where lists are enforced. If
    // it succeeds the test proves nothing and is skipped, after access is restored.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        SetKeyAccess(L"D:(A;;KA;;;WD)");
        GTEST_SKIP() << "this registry does not enforce access lists";
    }

    auto form = StartWindow();
    EXPECT_EQ(form->edConnect->Text(), TESSALY_DEFAULT_CONNECT);
    EXPECT_TRUE(headless::ShownBoxes().empty());
    form->Close();
    form->Close();
    // One report per close, not ten: saving stops at the first field that fails. The program also
    // keeps running, so the second close meets the same refusal.
    EXPECT_EQ(headless::Texts("error"), (std::vector<std::string>{"Failed to set data for 'edConnect'",
                                                                  "Failed to set data for 'edConnect'"}));
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(GetRaw(L"edConnect").Data, Bytes(L"saved"));
    // Restores full access before TearDown deletes the key and later tests write to it.
    ASSERT_TRUE(SetKeyAccess(L"D:(A;;KA;;;WD)"));
}

}  // namespace
