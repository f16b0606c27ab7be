// How a command declares what it takes: each value is parsed once, where CLI11 meets it, by a
// function that stores it typed or refuses it in the tool's own words; CLI11 only splits the words.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <stdexcept>
#include <string>

namespace cli {
// An argument the command line cannot take, in the words a user reads: "--step: '1X' is not a
// count (digits, then K, M or G if you like)".
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses one value's text into its typed home. A text that is not a value throws an Exception
// (the engine's parsers do) or a UsageError whose message says what is wrong with it.
using TakeValue = std::function<void(const std::string& text)>;

// An option with a value: names as CLI11 takes them ("-j,--jobs"), valueName for the help ("N").
// Given twice, before and after the command alike, the last one counts, as curl takes them.
CLI::Option* AddValueOption(CLI::App& command, const std::string& names, const std::string& valueName,
                            const std::string& help, TakeValue take);
// An option without a value ("-q,--quiet"); "--quiet=1" is refused.
CLI::Option* AddFlag(CLI::App& command, const std::string& names, bool& flag, const std::string& help);
// A required positional argument ("URL", "FILE"), in the order they are added.
CLI::Option* AddPositional(CLI::App& command, const std::string& name, const std::string& help,
                           TakeValue take);

}  // namespace cli
