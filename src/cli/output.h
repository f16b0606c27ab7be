// Where the command line's words go: data lines on the standard output, messages on the standard
// error, and the progress line, drawn on the standard error only when it is a terminal. The job's
// thread writes; Ctrl-C's thread may write the last words while it does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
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
    void Flush();
    // One line (or more) for the user, after the data so far.
    void Message(const std::string& text);
    void Progress(int64_t done, int64_t total, ProgressUnit unit);
    // A job of several stages starts the next one: the progress line shows the label before the
    // stage's own counts, and the rate is measured anew.
    void Stage(const std::string& label);
    // The data written out, the progress line erased: what remains on the screen is the output.
    void Finish();
    // True once a data line could not be written (a full disk, a closed pipe).
    bool DataFailed() const;

    // What the job has done so far, in words for the moment Ctrl-C stops it ("the check was
    // stopped after 312 of 1025 probes; ..."), from the count of data lines given so far (every
    // one of them is written out before the words). Kept while the guard lives; the function is
    // called on Ctrl-C's thread, so what else it reads must be safe to read from there.
    class StopReport {
    public:
        StopReport(Output& output, std::function<std::string(int64_t lines)> words);
        ~StopReport();
        StopReport(const StopReport&) = delete;
        StopReport& operator=(const StopReport&) = delete;

    private:
        Output& output_;
    };
    // Ctrl-C stopped the job (on its own thread): the data gathered is written out, the progress
    // line erased, and the stop report said, or words of its own when there is none. Nothing is
    // written after it: the process ends.
    void Stopped();

private:
    using Clock = std::chrono::steady_clock;
    void FlushData();
    void Draw();
    void Erase();
    int LineWidth() const;

    // Held by every call, and by Stopped for as long as the job's thread lets it.
    mutable std::timed_mutex mutex_;
    std::function<std::string(int64_t lines)> stopWords_;
    int64_t lines_ = 0;  // data lines given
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
