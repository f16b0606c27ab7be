// Test helpers for the registry file: a fresh settings folder per test, and the store's bytes.
#pragma once

#include <string>
#include <vector>

// Points XDG_CONFIG_HOME at a fresh folder inside the running test's scratch folder and returns
// the path the store file has under it.
std::string UseFreshConfigHome();
// Points XDG_CONFIG_HOME at the given folder; returns the store path under it.
std::string UseConfigHome(const std::string& folder);
std::string StorePathUnderConfigHome();
// Writes the store file whole, creating its folders.
void WriteStore(const std::string& bytes);
std::string ReadStore();
bool StoreExists();
// The text in UTF-16LE with a byte order mark, as regedit exports it.
std::string Utf16LeWithBom(const std::string& utf8);
// The bytes of a UTF-8 text in UTF-16LE with its terminating zero, as registry string data.
std::vector<unsigned char> Utf16LeData(const std::string& utf8);
// Bytes as an export file's hex list: "41,00,42,00".
std::string HexList(const std::vector<unsigned char>& bytes);
// The text with \ and " escaped as an export file's string.
std::string Escaped(const std::string& text);
