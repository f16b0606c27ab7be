#!/usr/bin/env python3
"""Writes tessaly-cli's shell completions for bash, zsh and fish from the program's own --help, at
build time: the commands, each one's options (with the kind of value an option takes) and
arguments are read from what the built program says of itself, so an option added to the program
appears in the completions without an edit here.

  completions.py PROGRAM OUT_DIR     writes OUT_DIR/tessaly-cli (bash), OUT_DIR/_tessaly-cli (zsh)
                                     and OUT_DIR/tessaly-cli.fish

The help is read as the program's argument parser writes it: sections that open with a line
ending in ":" ("Options:", "Common options (...):", "Commands:", "Arguments:"), their entries on
lines indented by two spaces, an entry's names or words first, its description after two spaces
or more. An option's value is the word after its names ("--jobs N", "--cacert FILE"); values and
arguments named FILE or PATH complete file names, DIR or FOLDER folder names, anything else
nothing.
"""
import os
import re
import subprocess
import sys

NAME = "tessaly-cli"
FILE_WORDS = {"FILE", "PATH"}
FOLDER_WORDS = {"DIR", "FOLDER", "DIRECTORY"}


def help_of(program, *words):
    done = subprocess.run([program, *words, "--help"], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise SystemExit(f"{program} {' '.join(words)} --help exited {done.returncode}:\n{done.stderr}")
    return done.stdout


def sections(text):
    """{section title: [(entry, description)]} of one help text."""
    found, current = {}, None
    for line in text.splitlines():
        if re.match(r"^\S.*:$", line):
            current = found.setdefault(line[:-1], [])
        elif current is not None and re.match(r"^  \S", line):
            entry, _, description = line.strip().partition("  ")
            current.append((entry.strip(), description.strip()))
        elif current is not None and line.strip() and re.match(r"^ {3,}\S", line) and current:
            entry, description = current[-1]  # a description that goes on under its entry
            current[-1] = (entry, (description + " " + line.strip()).strip())
        elif line.strip() and not line.startswith(" "):
            current = None
    return found


class Option:
    def __init__(self, entry, description):
        names, _, value = entry.partition(" ")
        self.names = [n for n in names.split(",") if n.startswith("-")]
        self.value = value.split()[0] if value.split() else ""
        self.description = description

    @property
    def long(self):
        return [n[2:] for n in self.names if n.startswith("--")]

    @property
    def short(self):
        return [n[1:] for n in self.names if not n.startswith("--")]


def value_kind(word):
    """'file', 'folder', 'none' for an option's value or an argument, by its name."""
    word = word.strip("[].<>").split(":")[-1].upper()
    if word in FILE_WORDS:
        return "file"
    if word in FOLDER_WORDS:
        return "folder"
    return "none"


def model(program):
    """{'options': [Option], 'commands': {name: {'description', 'options': [Option], 'arguments': [word]}}}."""
    def read(text):
        parts = sections(text)
        options = [Option(entry, text) for title, entries in parts.items() if "option" in title.lower()
                   for entry, text in entries if entry.startswith("-")]
        arguments = [entry.split()[0] for title, entries in parts.items()
                     if title.lower() in ("arguments", "positionals") for entry, _ in entries]
        commands = [(entry.split()[0], text) for title, entries in parts.items()
                    if "command" in title.lower() and "option" not in title.lower() for entry, text in entries]
        return options, arguments, commands

    options, _, commands = read(help_of(program))
    if not commands:
        raise SystemExit(f"{program} --help names no commands")
    found = {"options": options, "commands": {}}
    for name, description in commands:
        command_options, arguments, _ = read(help_of(program, name))
        found["commands"][name] = {"description": description, "options": command_options, "arguments": arguments}
    return found


def shell_words(words):
    return " ".join(words)


def bash(found):
    takes_value = {}  # "COMMAND|--option" (COMMAND empty before the command) -> kind of its value
    option_words = {}
    for command, options in [("", found["options"])] + [(n, c["options"]) for n, c in found["commands"].items()]:
        option_words[command] = shell_words(n for o in options for n in o.names)
        for option in options:
            if option.value:
                for name in option.names:
                    takes_value[f"{command}|{name}"] = value_kind(option.value)
    arguments = {n: shell_words(value_kind(a) for a in c["arguments"]) for n, c in found["commands"].items()}
    lines = [
        f"# bash completion for {NAME}: its commands and options, made from its --help when it was built.",
        f"_tessaly_cli() {{",
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\"\" option=\"\"",
        "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}",
        f"    local commands=\"{shell_words(found['commands'])}\"",
        "    local -A takes=(" + " ".join(f"[{k}]={v}" for k, v in sorted(takes_value.items())) + ")",
        "    local -A options=(" + " ".join(f"[{k or '-'}]=\"{v}\"" for k, v in option_words.items()) + ")",
        "    local -A arguments=(" + " ".join(f"[{k}]=\"{v}\"" for k, v in arguments.items()) + ")",
        "    # The command, and how many of its arguments come before the word being completed; an",
        "    # option that takes a value takes the word after it (or the one after \"=\").",
        "    local command=\"\" given=0 i=1 word",
        "    while (( i < COMP_CWORD )); do",
        "        word=${COMP_WORDS[i]}",
        "        if [[ $word == -* ]]; then",
        "            if [[ -n ${takes[$command|$word]:-${takes[|$word]:-}} ]]; then",
        "                (( i++ ))",
        "                [[ ${COMP_WORDS[i]:-} == = ]] && (( i++ ))",
        "            fi",
        "        elif [[ -z $command ]]; then",
        "            command=$word",
        "        else",
        "            (( given++ ))",
        "        fi",
        "        (( i++ ))",
        "    done",
        "    local kind=\"\"",
        "    if [[ $cur != -* ]]; then",
        "        if [[ $prev == = ]] && (( COMP_CWORD > 1 )); then option=${COMP_WORDS[COMP_CWORD-2]}",
        "        elif [[ $prev == -* ]]; then option=$prev; fi",
        "        [[ -n $option ]] && kind=${takes[$command|$option]:-${takes[|$option]:-}}",
        "        [[ $cur == = ]] && cur=\"\"",
        "    fi",
        "    if [[ -z $kind ]]; then",
        "        if [[ $cur == -* ]]; then",
        "            COMPREPLY=($(compgen -W \"${options[${command:--}]:-}\" -- \"$cur\"))",
        "            return",
        "        fi",
        "        if [[ -z $command ]]; then",
        "            COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))",
        "            return",
        "        fi",
        "        local kinds=(${arguments[$command]:-})",
        "        (( ${#kinds[@]} > 0 )) && kind=${kinds[$(( given < ${#kinds[@]} ? given : ${#kinds[@]} - 1 ))]}",
        "    fi",
        "    case $kind in",
        "        file) COMPREPLY=($(compgen -f -- \"$cur\")); compopt -o filenames 2>/dev/null ;;",
        "        folder) COMPREPLY=($(compgen -d -- \"$cur\")); compopt -o filenames 2>/dev/null ;;",
        "        *) COMPREPLY=() ;;",
        "    esac",
        "}",
        f"complete -F _tessaly_cli {NAME}",
    ]
    return "\n".join(lines) + "\n"


def zsh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def zsh_option(option):
    # The description ends at the first "]"; a colon in the value's name would end its message.
    description = option.description.replace("[", "(").replace("]", ")")
    action = {"file": "_files", "folder": "_files -/", "none": " "}[value_kind(option.value)] if option.value else ""
    message = option.value.replace(":", "\\:")
    tail = f"[{description}]" + (f":{message}:{action}" if option.value else "")
    if len(option.names) == 1:
        return zsh_quote(option.names[0] + tail)
    exclusive = "(" + " ".join(option.names) + ")"
    return zsh_quote(exclusive) + "{" + ",".join(option.names) + "}" + zsh_quote(tail)


def zsh(found):
    describe = " ".join(zsh_quote(f"{n}:{c['description']}") for n, c in found["commands"].items())
    lines = [
        f"#compdef {NAME}",
        f"# zsh completion for {NAME}: its commands and options, made from its --help when it was built.",
        "_tessaly-cli() {",
        "    local curcontext=$curcontext state line",
        "    local -a commands",
        f"    commands=({describe})",
        "    _arguments -C \\",
    ]
    lines += [f"        {zsh_option(o)} \\" for o in found["options"]]
    lines += ["        '1:command:->command' \\", "        '*::argument:->argument'", "    case $state in",
              "        command) _describe -t commands command commands ;;", "        argument)",
              "            case $line[1] in"]
    for name, command in found["commands"].items():
        specs = [zsh_option(o) for o in command["options"]]
        for argument in command["arguments"]:
            action = {"file": "_files", "folder": "_files -/", "none": " "}[value_kind(argument)]
            specs.append(zsh_quote(f":{argument}:{action}"))
        lines.append(f"                {name}) _arguments " + " ".join(specs) + " ;;")
    lines += ["            esac ;;", "    esac", "}", '_tessaly-cli "$@"']
    return "\n".join(lines) + "\n"


def fish_quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def fish_option(condition, option):
    parts = [f"complete -c {NAME} -n {fish_quote(condition)}"]
    parts += [f"-s {s}" for s in option.short] + [f"-l {long}" for long in option.long]
    if option.value:
        parts.append("-r")
        kind = value_kind(option.value)
        parts.append("-F" if kind == "file" else "-a '(__fish_complete_directories)'" if kind == "folder" else "-f")
    parts.append(f"-d {fish_quote(option.description)}")
    return " ".join(parts)


def fish(found):
    lines = [f"# fish completion for {NAME}: its commands and options, made from its --help when it was built.",
             f"complete -c {NAME} -f"]
    for name, command in found["commands"].items():
        lines.append(f"complete -c {NAME} -n '__fish_use_subcommand' -a {name} -d {fish_quote(command['description'])}")
    lines += [fish_option("__fish_use_subcommand", o) for o in found["options"]]
    for name, command in found["commands"].items():
        condition = f"__fish_seen_subcommand_from {name}"
        lines += [fish_option(condition, o) for o in command["options"]]
        if any(value_kind(a) == "file" for a in command["arguments"]):
            lines.append(f"complete -c {NAME} -n {fish_quote(condition)} -F")
        elif any(value_kind(a) == "folder" for a in command["arguments"]):
            lines.append(f"complete -c {NAME} -n {fish_quote(condition)} -a '(__fish_complete_directories)'")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    program, out = sys.argv[1:]
    found = model(program)
    os.makedirs(out, exist_ok=True)
    for name, text in ((NAME, bash(found)), (f"_{NAME}", zsh(found)), (f"{NAME}.fish", fish(found))):
        with open(os.path.join(out, name + ".part"), "w") as f:
            f.write(text)
        os.replace(os.path.join(out, name + ".part"), os.path.join(out, name))


if __name__ == "__main__":
    main()
