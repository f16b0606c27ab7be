// Where the command line's words go: data lines on the standard output, messages on the standard
// error, and the progress line, drawn on the standard error only when it is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/progress_text.h"

namespace cli {
class Output {
public:
    // quiet: no progress line, even on a terminal.
    explicit Output(bool quiet);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // One line of data (the line feed is added). Lines are gathered and written a few times a
    // second, so a long column costs few writes and the progress line is not redrawn for each.
    void Data(const std::string& line);
    // The data lines gathered so far written out now: for lines that come seldom and matter at once.
    void Flush() { FlushData(); }
    // One line (or more) for the user, after the data so far.
    void Message(const std::string& text);
    void Progress(int64_t done, int64_t total, ProgressUnit unit);
    // A job of several stages starts the next one: the progress line shows the label before the
    // stage's own counts, and the rate is measured anew.
    void Stage(const std::string& label);
    // The data written out, the progress line erased: what remains on the screen is the output.
    void Finish();
    // True once a data line could not be written (a full disk, a closed pipe).
    bool DataFailed() const { return dataFailed_; }

private:
    using Clock = std::chrono::steady_clock;
    void FlushData();
    void Draw();
    void Erase();
    int LineWidth() const;

    const bool showProgress_;
    const bool dataOnTerminal_;
    std::string data_;
    bool dataFailed_ = false;
    Clock::time_point lastFlush_ = Clock::now();

    // The progress line: what it shows and whether it is on the screen now.
    bool drawn_ = false;
    bool started_ = false;
    int64_t done_ = 0, total_ = 0, doneAtStart_ = 0;
    ProgressUnit unit_ = ProgressUnit::Probes;
    std::string stage_;
    Clock::time_point start_, lastDraw_;
};

}  // namespace cli
