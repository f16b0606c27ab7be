// Scratch files for tests: a folder per suite, fresh files per test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh, empty folder for the running test.
std::string ScratchDir();
// Writes bytes to a file in the running test's scratch folder and returns its path.
std::string WriteScratchFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadWholeFile(const std::string& path);
