// What a console program needs of its process: its arguments as UTF-8, and its two output streams,
// whether each is a terminal, how wide it is, and writing UTF-8 text to it. One implementation per
// platform (posix/, win32/).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os {

enum class OutputStream { Out, Err };

// The program's arguments as the user typed them, in UTF-8, the program's own name first. On
// Windows they are taken from the wide-character command line, so names in any script arrive whole.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// True when the stream is an interactive terminal (or console), not a file or a pipe.
bool IsTerminal(OutputStream stream);

// The terminal's width in columns; 0 when the stream is not a terminal or its width is unknown.
int TerminalWidth(OutputStream stream);

// Writes UTF-8 text: a terminal shows its characters, a file or a pipe receives its bytes as they
// are. False when it could not all be written.
bool WriteText(OutputStream stream, std::string_view text);

}  // namespace os
