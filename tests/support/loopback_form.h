// The main window aimed at servers on this machine, and its log as lines: the set-up that the
// suites of every front end and the benchmark share.
#pragma once

#include <string>
#include <vector>

#include "Unit1.h"

// Connect 127.0.0.1 and Host localhost, whatever defaults the build gave the fields.
inline void AimAtLoopback(TForm1& form) {
    form.edConnect->SetText("127.0.0.1");
    form.edHost->SetText("localhost");
}

// The server's port and the path of its file.
inline void SetServerFile(TForm1& form, const std::string& port, const std::string& path) {
    form.edPort->SetText(port);
    form.edFile->SetText(path);
}

// What the log holds, as the program reads it.
inline std::vector<std::string> LogLines(const TForm1& form) {
    std::vector<std::string> lines;
    for (int i = 0; i < form.mLog->LinesCount(); ++i) lines.push_back(form.mLog->Line(i));
    return lines;
}
