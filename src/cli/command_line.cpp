// Parses the arguments with CLI11, runs the command they name, and turns every failure into a
// message on the standard error and exit status 2.
#include "cli/command_line.h"

#include <algorithm>
#include <new>

#include "cli/commands.h"
#include "console/console.h"
#include "rtl/exception.h"

namespace cli {
namespace {

constexpr const char* kProgram = "tessaly-cli";

// Each command adds itself here.
Command (*const kCommands[])(CLI::App&, CommonOptions&) = {AddCheckCommand, AddRepairCommand, AddMendCommand};

std::string CommandNames(const std::vector<Command>& commands) {
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i].App->get_name();
    return names;
}

// CLI11's words where they say less than they could; its own words otherwise.
std::string UsageProblem(const CLI::ParseError& error, const Command* command,
                         const std::vector<Command>& commands) {
    const std::string what = error.what();
    if (command == nullptr && dynamic_cast<const CLI::RequiredError*>(&error) != nullptr)
        return "a command is needed: " + CommandNames(commands);
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && command != nullptr) {
        const std::vector<std::string> extras = command->App->remaining();
        const auto option =
            std::find_if(extras.begin(), extras.end(), [](const std::string& a) { return a[0] == '-'; });
        if (option != extras.end()) return "unknown option " + option->substr(0, option->find('='));
        if (!extras.empty()) return "one argument too many: '" + extras.front() + "'";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
        what.find(" missing") != std::string::npos)
        return what.substr(0, what.find(':')) + " needs a value";
    return what;
}

// A first word that names no command is refused before CLI11 sees it (CLI11 would only say that a
// command is needed), with the word in the message. Empty when there is nothing to refuse.
std::string UnknownCommand(const std::vector<std::string>& arguments, const std::vector<Command>& commands) {
    if (arguments.size() < 2 || arguments[1].empty() || arguments[1][0] == '-') return {};
    for (const Command& command : commands)
        if (command.App->get_name() == arguments[1]) return {};
    return "'" + arguments[1] + "' is not a command: " + CommandNames(commands);
}

int UsageError(const std::string& problem, const Command* command) {
    const std::string usage =
        command != nullptr ? command->Usage : std::string(kProgram) + " COMMAND URL FILE [options]";
    const std::string help = command != nullptr
                                 ? std::string(kProgram) + " " + command->App->get_name() + " --help"
                                 : std::string(kProgram) + " --help";
    os::WriteText(os::OutputStream::Err, std::string(kProgram) + ": " + problem + "\n" + "usage: " + usage +
                                             " (" + help + " for more)\n");
    return kExitTrouble;
}

int RunParsed(const Command& command, const CommonOptions& common) {
    Output output(common.Quiet);
    // Said for every job, so that a script's log shows it too.
    if (common.Insecure)
        output.Message(std::string(kProgram) +
                       ": warning: --insecure: the certificates of https servers are not checked");
    std::string failure;
    try {
        const int status = command.Run(common, output);
        output.Finish();
        if (!output.DataFailed()) return status;
        failure = "the standard output could not be written";
    } catch (const Exception& e) {
        failure = e.Message();
    } catch (const std::bad_alloc&) {
        failure = "there is not enough memory";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    output.Finish();
    output.Message(std::string(kProgram) + ": " + failure);
    return kExitTrouble;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments) {
    CLI::App app(
        "Checks a downloaded file against a web server's copy with byte-range probes, and repairs "
        "damaged stretches in place.",
        kProgram);
    app.require_subcommand(1);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("REQUIRED", "");
    app.get_formatter()->label("Positionals", "Arguments");
    app.get_formatter()->column_width(26);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_version_flag("--version", std::string(kProgram) + " " + TESSALY_VERSION);
    app.footer(
        "Exit status: 0 when every probe agrees, the repair is done or the mended file is verified or "
        "sampled "
        "clean, 1 when the file differs, 2 when the "
        "job could not be made.");
    CommonOptions common;
    std::vector<Command> commands;
    for (const auto add : kCommands) {
        commands.push_back(add(app, common));
        commands.back().App->group("Commands");
    }
    const auto chosen = [&]() -> const Command* {
        for (const Command& command : commands)
            if (command.App->parsed()) return &command;
        return nullptr;
    };

    if (const std::string unknown = UnknownCommand(arguments, commands); !unknown.empty())
        return UsageError(unknown, nullptr);
    // CLI11 takes the arguments last first, without the program's name.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    if (!reversed.empty()) reversed.pop_back();
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::string help = app.help();
        if (!help.empty() && help.back() != '\n') help += '\n';
        os::WriteText(os::OutputStream::Out, help);
        return kExitSame;
    } catch (const CLI::CallForVersion& version) {
        os::WriteText(os::OutputStream::Out, std::string(version.what()) + "\n");
        return kExitSame;
    } catch (const CLI::ParseError& error) {
        return UsageError(UsageProblem(error, chosen(), commands), chosen());
    }
    return RunParsed(*chosen(), common);
}

}  // namespace cli
