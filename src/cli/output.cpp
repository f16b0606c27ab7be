// The standard output and error of the command line, and the progress line between them.
#include "cli/output.h"

#include "console/console.h"
#include "rtl/text_encoding.h"

namespace cli {
namespace {

// Redraws and gathered data go out at most this often.
constexpr auto kInterval = std::chrono::milliseconds(250);
// Gathered data goes out sooner when there is this much of it.
constexpr size_t kDataBuffer = 64 * 1024;
// A terminal whose width is not known.
constexpr int kDefaultWidth = 80;

}  // namespace

Output::Output(bool quiet)
    : showProgress_(!quiet && os::IsTerminal(os::OutputStream::Err)),
      dataOnTerminal_(os::IsTerminal(os::OutputStream::Out)) {}

Output::~Output() { Finish(); }

bool Output::DataFailed() const {
    const std::lock_guard lock(mutex_);
    return dataFailed_;
}

Output::StopReport::StopReport(Output& output, std::function<std::string(int64_t lines)> words)
    : output_(output) {
    const std::lock_guard lock(output_.mutex_);
    output_.stopWords_ = std::move(words);
}

Output::StopReport::~StopReport() {
    const std::lock_guard lock(output_.mutex_);
    output_.stopWords_ = nullptr;
}

void Output::Stopped() {
    // Held to the end of the process, so the job's thread writes nothing after these words; but a
    // job's thread stuck in a write (a pipe no one reads) must not keep them back.
    (void)mutex_.try_lock_for(std::chrono::seconds(1));
    FlushData();
    Erase();
    const std::string words = stopWords_ ? stopWords_(lines_) : "stopped by Ctrl-C";
    os::WriteText(os::OutputStream::Err, text_encoding::EscapeControls("tessaly-cli: " + words + "\n", true));
}

void Output::Data(const std::string& line) {
    const std::lock_guard lock(mutex_);
    ++lines_;
    data_ += line;
    data_ += '\n';
    if (data_.size() >= kDataBuffer || Clock::now() - lastFlush_ >= kInterval) {
        FlushData();
        if (!drawn_) Draw();
    }
}

void Output::Message(const std::string& text) {
    const std::lock_guard lock(mutex_);
    FlushData();
    Erase();
    // Messages carry a server's words and a file's name: nothing in them may steer the terminal.
    os::WriteText(os::OutputStream::Err, text_encoding::EscapeControls(text, true) + "\n");
}

void Output::Progress(int64_t done, int64_t total, ProgressUnit unit) {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
        doneAtStart_ = done;
    }
    done_ = done;
    total_ = total;
    unit_ = unit;
    // Without a progress line there is nothing to redraw, and the data waits for its block.
    if (!showProgress_ || (drawn_ && now - lastDraw_ < kInterval)) return;
    FlushData();
    Draw();
}

void Output::Stage(const std::string& label) {
    const std::lock_guard lock(mutex_);
    stage_ = label;
    started_ = false;
    done_ = total_ = 0;
    FlushData();
    Draw();
}

void Output::Finish() {
    const std::lock_guard lock(mutex_);
    FlushData();
    Erase();
}

void Output::Flush() {
    const std::lock_guard lock(mutex_);
    FlushData();
}

void Output::FlushData() {
    lastFlush_ = Clock::now();
    if (data_.empty()) return;
    // The data and the progress line share the screen when both streams are the terminal.
    if (dataOnTerminal_) Erase();
    if (!dataFailed_ && !os::WriteText(os::OutputStream::Out, data_)) dataFailed_ = true;
    data_.clear();
}

int Output::LineWidth() const {
    const int width = os::TerminalWidth(os::OutputStream::Err);
    // The last column is left free: writing into it wraps on some terminals.
    return (width > 0 ? width : kDefaultWidth) - 1;
}

void Output::Draw() {
    // A stage is shown by its label alone until it counts its work.
    if (!showProgress_ || (!started_ && stage_.empty())) return;
    lastDraw_ = Clock::now();
    const size_t width = static_cast<size_t>(LineWidth());
    std::string line = "\r" + stage_;
    if (started_) {
        const double seconds = std::chrono::duration<double>(lastDraw_ - start_).count();
        if (!stage_.empty()) line += ": ";
        line += ProgressText(done_, total_, unit_, doneAtStart_, seconds);
    }
    line.resize(width + 1, ' ');
    os::WriteText(os::OutputStream::Err, line);
    drawn_ = true;
}

void Output::Erase() {
    if (!drawn_) return;
    std::string blank(static_cast<size_t>(LineWidth()) + 2, ' ');
    blank.front() = blank.back() = '\r';
    os::WriteText(os::OutputStream::Err, blank);
    drawn_ = false;
}

}  // namespace cli
