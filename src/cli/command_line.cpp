// Parses the arguments with CLI11, runs the command they name, and turns every failure into a
// message on the standard error in the tool's own words, and exit status 2.
#include "cli/command_line.h"

#include <algorithm>
#include <memory>

#include "cli/commands.h"
#include "console/console.h"
#include "console/process.h"
#include "rtl/exception.h"
#include "rtl/text_encoding.h"

namespace cli {
namespace {

constexpr const char* kProgram = "tessaly-cli";

// Each command adds itself here.
Command (*const kCommands[])(CLI::App&, CommonOptions&) = {AddCheckCommand, AddRepairCommand, AddMendCommand,
                                                           AddPublishCommand};

// Three names a, b and c are joined as "a, b or c". The test for the first name comes before the
// test for the last, so a lone name gets no "or".
std::string CommandNames(const std::vector<Command>& commands) {
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i].App->get_name();
    return names;
}

// The option an error of CLI11's is about, by the name its message starts with ("--step: ...",
// "json was given ..."), as the user writes it.
std::string OptionNamed(const std::string& what, const std::vector<const CLI::App*>& apps) {
    const auto startsWith = [&what](const std::string& name) {
        return what.rfind(name, 0) == 0 &&
               (what.size() == name.size() || what[name.size()] == ' ' || what[name.size()] == ':');
    };
    for (const CLI::App* app : apps)
        for (const CLI::Option* option : app->get_options()) {
            for (const std::string& name : option->get_lnames())
                if (startsWith("--" + name) || startsWith(name)) return "--" + name;
            for (const std::string& name : option->get_snames())
                if (startsWith("-" + name)) return "-" + name;
        }
    return {};
}

// What CLI11 left over of the user's words: an option no one takes, or a word where no
// argument goes. An option is a word that starts with a dash before any "--" (options, the
// words the user gave before it); after it every word is an argument.
bool IsOption(const std::string& word, const std::vector<std::string>& options) {
    return word.size() > 1 && word[0] == '-' && word != "--" &&
           std::find(options.begin(), options.end(), word) != options.end();
}

std::string UnknownOption(const CLI::App& app, const std::vector<std::string>& options) {
    for (const std::string& extra : app.remaining(false))
        if (IsOption(extra, options)) {
            const size_t equals = extra.find('=');
            return "unknown option " + (equals > 1 ? extra.substr(0, equals) : extra);
        }
    return {};
}

// The first word left over that is not an option; with beforeMark, only one the user gave before
// any "--" (a command's name is never after it).
std::string FirstWord(const CLI::App& app, const std::vector<std::string>& options, bool beforeMark) {
    for (const std::string& extra : app.remaining(false))
        if (extra != "--" && !IsOption(extra, options) &&
            (!beforeMark || std::find(options.begin(), options.end(), extra) != options.end()))
            return extra;
    return {};
}

// CLI11 hands the words after "--" that no argument of the command takes back to the options, so
// "-- -x HOST" would set a proxy: the first such word, or empty.
std::string PastTheArguments(const std::vector<std::string>& arguments, const Command& command) {
    const auto mark = std::find(arguments.begin(), arguments.end(), "--");
    if (mark == arguments.end()) return {};
    std::vector<std::string> taken;
    for (const CLI::Option* option : command.App->get_options())
        if (option->get_positional())
            taken.insert(taken.end(), option->results().begin(), option->results().end());
    for (auto word = mark + 1; word != arguments.end(); ++word) {
        const auto found = std::find(taken.begin(), taken.end(), *word);
        if (found == taken.end()) return *word;
        taken.erase(found);
    }
    return {};
}

// The first required argument or option the command was not given.
std::string Missing(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options())
        if (option->get_required() && option->count() == 0) {
            if (option->get_positional()) return "missing " + option->get_name(true);
            return "missing " + option->get_name() + " " + option->get_type_name();
        }
    return {};
}

// The tool's words for a parse error of CLI11's; none of CLI11's own reaches the user.
std::string UsageProblem(const CLI::ParseError& error, const CLI::App& app, const Command* command,
                         const std::vector<Command>& commands, const std::vector<std::string>& options) {
    const std::string what = error.what();
    std::vector<const CLI::App*> apps{&app};
    if (command != nullptr) apps.push_back(command->App);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        const std::string option = OptionNamed(what, apps);
        if (!option.empty())
            return what.find("flag override") != std::string::npos ? option + " takes no value"
                                                                   : option + " needs a value";
    }
    for (const CLI::App* each : apps)
        if (std::string unknown = UnknownOption(*each, options); !unknown.empty()) return unknown;
    if (std::string word = FirstWord(app, options, true); !word.empty())
        return "'" + word + "' is not a command: " + CommandNames(commands);
    if (command == nullptr) return "a command is needed: " + CommandNames(commands);
    if (std::string missing = Missing(*command->App); !missing.empty()) return missing;
    for (const CLI::App* each : {static_cast<const CLI::App*>(command->App), &app})
        if (std::string word = FirstWord(*each, options, false); !word.empty())
            return "one argument too many: '" + word + "'";
    return "the arguments cannot be taken as they stand";
}

int RefuseUsage(const std::string& problem, const Command* command) {
    const std::string usage =
        command != nullptr ? command->Usage : std::string(kProgram) + " COMMAND URL FILE [options]";
    const std::string help = command != nullptr
                                 ? std::string(kProgram) + " " + command->App->get_name() + " --help"
                                 : std::string(kProgram) + " --help";
    // The problem quotes what the user gave, which may hold anything.
    os::WriteText(os::OutputStream::Err, std::string(kProgram) + ": " +
                                             text_encoding::EscapeControls(problem, false) + "\n" +
                                             "usage: " + usage + " (" + help + " for more)\n");
    return kExitTrouble;
}

// Help and the version go to the standard output; one that cannot take them is a failure too.
int Say(const std::string& text) {
    if (os::WriteText(os::OutputStream::Out, text)) return kExitSame;
    os::WriteText(os::OutputStream::Err,
                  std::string(kProgram) + ": the standard output could not be written\n");
    return kExitTrouble;
}

int RunParsed(const Command& command, const CommonOptions& common) {
    // Ctrl-C's thread may say its words at any moment until the process ends, so the output lives
    // as long as it does.
    const auto shared = std::make_shared<Output>(common.Quiet);
    os::OnInterrupt([shared] { shared->Stopped(); });
    Output& output = *shared;
    // Said for every job, so that a script's log shows it too.
    if (common.Insecure)
        output.Message(std::string(kProgram) +
                       ": warning: --insecure: the certificates of https servers are not checked");
    std::string failure;
    try {
        const int status = command.Run(common, output);
        output.Finish();
        if (!output.DataFailed()) return status;
        failure =
            "the standard output could not be written: some lines are lost, but the job went on to its end";
    } catch (const std::exception& e) {
        failure = FailureWords(e);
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
    // A word that starts with / is a path, on Windows too; the commands inherit this.
    app.allow_windows_style_options(false);
    app.set_help_flag("-h,--help", "show this help");
    app.require_subcommand(1);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("REQUIRED", "");
    app.get_formatter()->label("Positionals", "Arguments");
    app.get_formatter()->column_width(26);
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + TESSALY_VERSION, "show the version");
    app.footer(
        "Exit status: 0 when every probe agrees, the repair is done, the mended file is verified or "
        "sampled clean (verified only, with --require-proof) or what was published still matches, 1 when "
        "the file differs (or a publication is stale), 2 when the job could not be made, 130 when it was "
        "stopped by Ctrl-C.");
    CommonOptions common;
    AddCommonOptions(app, common);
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

    // CLI11 takes the arguments last first, without the program's name.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    if (!reversed.empty()) reversed.pop_back();
    try {
        app.parse(reversed);
        RequireConsistent(common);
    } catch (const CLI::CallForHelp&) {
        std::string help = app.help();
        if (!help.empty() && help.back() != '\n') help += '\n';
        return Say(help);
    } catch (const CLI::CallForVersion& version) {
        return Say(std::string(version.what()) + "\n");
    } catch (const CLI::ParseError& error) {
        // Words before the command that name none: the program's usage, not a command's.
        const auto mark = std::find(arguments.begin(), arguments.end(), "--");
        const std::vector<std::string> options(arguments.begin(), mark);
        const Command* command = FirstWord(app, options, true).empty() ? chosen() : nullptr;
        if (command != nullptr)
            if (const std::string word = PastTheArguments(arguments, *command); !word.empty())
                return RefuseUsage("one argument too many: '" + word + "'", command);
        return RefuseUsage(UsageProblem(error, app, command, commands, options), command);
    } catch (const cli::UsageError& error) {
        return RefuseUsage(error.what(), chosen());
    }
    if (const std::string word = PastTheArguments(arguments, *chosen()); !word.empty())
        return RefuseUsage("one argument too many: '" + word + "'", chosen());
    return RunParsed(*chosen(), common);
}

}  // namespace cli
