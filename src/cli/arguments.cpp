// Options and positional arguments over CLI11, each value handed to its parser as it is met.
#include "cli/arguments.h"

#include "rtl/exception.h"

namespace cli {
namespace {

// The parser's refusal, with the name of what it refused in front.
std::function<void(const std::string&)> Named(const std::string& name, TakeValue take) {
    return [name, take = std::move(take)](const std::string& text) {
        try {
            take(text);
        } catch (const UsageError& e) {
            throw UsageError(name + ": " + e.what());
        } catch (const Exception& e) {
            throw UsageError(name + ": " + e.Message());
        }
    };
}

// "--jobs" for "-j,--jobs": the name a message gives.
std::string LongName(const std::string& names) {
    const size_t comma = names.rfind(',');
    return comma == std::string::npos ? names : names.substr(comma + 1);
}

}  // namespace

CLI::Option* AddValueOption(CLI::App& command, const std::string& names, const std::string& valueName,
                            const std::string& help, TakeValue take) {
    // Parsed where it stands, so that of an option given twice (before the command and after
    // it) the later one counts.
    return command.add_option_function<std::string>(names, Named(LongName(names), std::move(take)), help)
        ->type_name(valueName)
        ->trigger_on_parse();
}

CLI::Option* AddFlag(CLI::App& command, const std::string& names, bool& flag, const std::string& help) {
    return command.add_flag(names, flag, help)->disable_flag_override();
}

CLI::Option* AddPositional(CLI::App& command, const std::string& name, const std::string& help,
                           TakeValue take) {
    return command.add_option_function<std::string>(name, Named(name, std::move(take)), help)
        ->required()
        ->type_name("");
}

}  // namespace cli
