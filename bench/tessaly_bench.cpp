// The benchmark program: the real main window's check scan or repair, run once from the command
// line through whichever toolkit backend it is linked with, timed around the handler alone.
//
//   scan   PORT PATH LOCAL FROM STEP LEN PROBES [LOGLINES]
//          Runs btGoClick against 127.0.0.1:PORT for the file PATH, checking LOCAL, after filling
//          the log with LOGLINES lines; expects PROBES "ok" lines and prints "probes/s N".
//   repair PORT PATH LOCAL START LEN
//          Runs btRepairClick over LEN bytes from START; prints "seconds N" and, with the headless
//          toolkit, the message it shows ("N errors").
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Unit1.h"
#include "support/loopback_form.h"
#include "toolkit/toolkit.h"
#ifdef TESSALY_BENCH_HEADLESS
#include "toolkit/headless/headless.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

int Usage() {
    std::fputs(
        "usage: tessaly_bench scan PORT PATH LOCAL FROM STEP LEN PROBES [LOGLINES]\n"
        "       tessaly_bench repair PORT PATH LOCAL START LEN\n",
        stderr);
    return 2;
}

void SetConnection(TForm1& form, const std::string& port, const std::string& path, const std::string& local) {
    AimAtLoopback(form);
    SetServerFile(form, port, path);
    form.edLoc->SetText(local);
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Processor time the program has used so far, in user space and in the kernel on its behalf:
// a figure that the machine's other load moves far less than the wall time.
struct ProcessorTime {
    double User = 0;
    double System = 0;
    ProcessorTime operator-(const ProcessorTime& since) const {
        return {User - since.User, System - since.System};
    }
};

ProcessorTime ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

int Scan(TForm1& form, const std::vector<std::string>& args) {
    if (args.size() < 7 || args.size() > 8) return Usage();
    SetConnection(form, args[0], args[1], args[2]);
    form.edFrom->SetText(args[3]);
    form.edThrough->SetText(args[4]);
    form.edQLen->SetText(args[5]);
    const int probes = std::atoi(args[6].c_str());
    const int logLines = args.size() > 7 ? std::atoi(args[7].c_str()) : 0;
    // Lines of earlier scans, as a long session leaves them.
    for (int i = 0; i < logLines; ++i) form.mLog->LinesAdd(std::to_string(i * 100000) + " ok");
    // The lines are in the log and on screen before the clock starts.
    if (form.mLog->LinesCount() != logLines) {
        std::fprintf(stderr, "tessaly_bench: the log holds %d lines, not %d\n", form.mLog->LinesCount(),
                     logLines);
        return 1;
    }
    Application->ProcessMessages();

    const Clock::time_point start = Clock::now();
    const ProcessorTime processorStart = ProcessorSeconds();
    form.btGoClick(&form);
    const double seconds = Seconds(start);
    const ProcessorTime processor = ProcessorSeconds() - processorStart;

    const int made = form.mLog->LinesCount() - logLines;
    int ok = 0;
    for (int i = logLines; i < form.mLog->LinesCount(); ++i)
        ok += form.mLog->Line(i).ends_with(" ok") ? 1 : 0;
    if (made != probes || ok != probes) {
        std::fprintf(stderr, "tessaly_bench: %d probes logged, %d of them ok; %d expected\n", made, ok,
                     probes);
        return 1;
    }
    std::printf(
        "probes %d\nseconds %.6f\nprobes/s %.1f\nprocessor us/probe %.2f\nuser us/probe %.2f\n"
        "system us/probe %.2f\n",
        probes, seconds, probes / seconds, (processor.User + processor.System) * 1e6 / probes,
        processor.User * 1e6 / probes, processor.System * 1e6 / probes);
    return 0;
}

int Repair(TForm1& form, const std::vector<std::string>& args) {
    if (args.size() != 5) return Usage();
    SetConnection(form, args[0], args[1], args[2]);
    form.edRStart->SetText(args[3]);
    form.edRLen->SetText(args[4]);
    const Clock::time_point start = Clock::now();
    form.btRepairClick(&form);
    std::printf("seconds %.6f\n", Seconds(start));
#ifdef TESSALY_BENCH_HEADLESS
    for (const std::string& text : headless::Texts("message")) std::printf("message %s\n", text.c_str());
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    Application->Initialize(argc, argv);
    Application->CreateForm(Form1);
    int result = 2;
    try {
        // The handlers are called directly, not through a click: a failure must end the run with
        // its message, not wait in an error box.
        if (mode == "scan")
            result = Scan(*Form1, args);
        else if (mode == "repair")
            result = Repair(*Form1, args);
        else
            result = Usage();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tessaly_bench: %s\n", failure.what());
        result = 1;
    }
    Application->ReleaseMainForm();
    return result;
}
