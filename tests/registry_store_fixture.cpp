// Test helpers for the registry file.
#include "registry_store_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/scratch.h"

// Points the registry store at a test folder, reads and writes its raw bytes, and encodes text for
// building its contents. The only state is XDG_CONFIG_HOME: the path is rebuilt from it on every
// call, so choose a folder before writing, reading or asking whether the store exists. Units feeds
// both UTF-16 encoders.
std::string UseConfigHome(const std::string& folder) {
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    return StorePathUnderConfigHome();
}

std::string UseFreshConfigHome() { return UseConfigHome(ScratchDir() + "/config"); }

std::string StorePathUnderConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return std::string(config != nullptr ? config : "") + "/Brennick/Tessaly.reg";
}

void WriteStore(const std::string& bytes) {
    const std::filesystem::path path = StorePathUnderConfigHome();
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line ends and UTF-16 bytes as given; the temporary stream closes at the
    // end of the statement, so a following read sees everything.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing store reads as an empty string, just like an empty file; StoreExists tells them apart.
std::string ReadStore() {
    std::ifstream in(StorePathUnderConfigHome(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool StoreExists() { return std::filesystem::exists(StorePathUnderConfigHome()); }

namespace {

// Code units of a well-formed UTF-8 text.
std::u16string Units(const std::string& utf8) {
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The mask keeps the lead byte's payload bits: E2 82 AC has two extra bytes and mask 0x0F,
        // and grows from 2 to 0x82 to 0x20AC.
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        if (point >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into the pair D83D DE00.
            units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(point);
        }
    }
    return units;
}

}  // namespace

std::string Utf16LeWithBom(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (const char16_t unit : Units(utf8))
        out += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return out;
}

std::vector<unsigned char> Utf16LeData(const std::string& utf8) {
    std::vector<unsigned char> data;
    for (const char16_t unit : Units(utf8))
        data.insert(data.end(),
                    {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)});
    // A zero unit ends the data, so empty text gives two zero bytes.
    data.insert(data.end(), {0, 0});
    return data;
}

std::string HexList(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : bytes) {
        if (!out.empty()) out += ',';
        out += {digits[byte >> 4], digits[byte & 0xF]};
    }
    return out;
}

// Turns a"b\c into a\"b\\c.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}
