// Input the jobs must refuse: numbers they cannot use, local paths that are no file to check or
// patch, a host that does not resolve. Each is refused with a clear message and changes nothing:
// no log line, no count, the local file as it was, and no connection tried.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "support/loopback_form.h"
#include "support/scratch.h"
#include "toolkit/headless/headless.h"

namespace {

// A listening socket on loopback that no job should ever connect to.
class Tripwire {
public:
    Tripwire() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no tripwire socket";
        port_ = ntohs(address.sin_port);
    }
    ~Tripwire() { close(fd_); }
    Tripwire(const Tripwire&) = delete;
    Tripwire& operator=(const Tripwire&) = delete;

    int Port() const { return port_; }
    // Whether a connection has come since the last call.
    bool Touched() {
        const int connection = accept(fd_, nullptr, nullptr);
        if (connection < 0) return false;
        close(connection);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

enum class Job { Check, Repair };

class BadInput : public testing::Test {
protected:
    void SetUp() override {
        headless::Reset();
        for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7 + 3);
        local = WriteScratchFile("local.bin", original);
        form = std::make_unique<TForm1>();
        form->Create();
        AimAtLoopback(*form);
        SetServerFile(*form, std::to_string(tripwire.Port()), "/files/sample.bin");
        form->edLoc->SetText(local);
        form->edFrom->SetText("0");
        form->edThrough->SetText("100");
        form->edQLen->SetText("64");
        form->edRStart->SetText("0");
        form->edRLen->SetText("100");
    }
    void TearDown() override { headless::Reset(); }

    // Runs the job and expects exactly one error box with the text, and nothing else to happen.
    void ExpectRefused(Job job, const std::string& shown, bool barMayMove = false) {
        headless::Reset();
        const int barMax = form->pgs->Max();
        const int barPosition = form->pgs->Position();
        (job == Job::Check ? form->btGo : form->btRepair)->Click();
        EXPECT_EQ(headless::Texts("error"), std::vector<std::string>{shown});
        EXPECT_TRUE(headless::Texts("message").empty()) << headless::Texts("message").front();
        EXPECT_EQ(form->mLog->LinesCount(), 0);
        EXPECT_EQ(ReadWholeFile(local), original);
        EXPECT_FALSE(tripwire.Touched()) << "a connection was tried";
        if (!barMayMove) {
            EXPECT_EQ(form->pgs->Max(), barMax);
            EXPECT_EQ(form->pgs->Position(), barPosition);
        }
    }

    TEdit* Field(const std::string& name) const { return form->Find<TEdit>(name); }

    Tripwire tripwire;
    std::vector<uint8_t> original = std::vector<uint8_t>(2000);
    std::string local;
    std::unique_ptr<TForm1> form;
};

// Texts the strict conversion refuses: its own edge cases, and what a user can type or paste
// beyond them.
const std::vector<std::string>& NotNumbers() {
    static const std::vector<std::string> texts{
        "",
        " ",
        "   ",
        "\t64",
        "64 ",
        "6 4",
        "- 64",
        "+",
        "-",
        "$",
        "x",
        "X",
        "0x",
        "0X",
        "-$40",
        "+$40",
        "-0x40",
        "$-40",
        "$ 40",
        "$100000000",
        "0x1FFFFFFFF",
        "$0G",
        "2147483648",
        "-2147483649",
        "4294967296",
        "99999999999999999999",
        std::string(10000, '9'),
        "1e3",
        "1.5",
        "1,000",
        "0b101",
        "64\n",
        "\n64",
        "6\r4",
        std::string("6\0"
                    "4",
                    3),
        "\x01"
        "64",
        "64\x7f",
        "\x1b[2J",
        "\xef\xbc\x96\xef\xbc\x94" /* fullwidth 64 */,
        "\xd9\xa6\xd9\xa4" /* Arabic-Indic 64 */,
        "64\xc2\xa0" /* no-break space after */,
        "\xc2\xa0"
        "64" /* no-break space before */,
        "\xff\xfe",
        "\xe2\x88\x92"
        "64" /* minus sign */,
    };
    return texts;
}

TEST_F(BadInput, EveryNumericFieldRefusesTextsThatAreNotNumbers) {
    struct Use {
        const char* field;
        Job job;
    };
    const Use uses[] = {{"edFrom", Job::Check}, {"edThrough", Job::Check}, {"edQLen", Job::Check},
                        {"edPort", Job::Check}, {"edRStart", Job::Repair}, {"edRLen", Job::Repair},
                        {"edPort", Job::Repair}};
    for (const Use& use : uses) {
        TEdit* field = Field(use.field);
        const std::string before = field->Text();
        for (const std::string& text : NotNumbers()) {
            SCOPED_TRACE(std::string(use.field) + " = [" + text.substr(0, 40) + "]");
            field->SetText(text);
            // The port is converted by the fetch, after the job has set up its progress bar; the
            // repair discards every failure of its fetch and judges it by its length alone.
            const bool port = std::string(use.field) == "edPort";
            if (use.job == Job::Repair && port)
                ExpectRefused(use.job, "Size mismatch.", true);
            else
                ExpectRefused(use.job, "'" + text + "' is not a valid integer value.", port);
            EXPECT_EQ(field->Text(), text);
        }
        field->SetText(before);
    }
}

TEST_F(BadInput, FieldsTheJobsCannotUseAreRefusedBeforeAnythingIsFetched) {
    struct Row {
        const char* field;
        std::string text;
        Job job;
        const char* shown;
    };
    const Row rows[] = {
        {"edFrom", "-1", Job::Check, "\"From\" must be at least 0, not -1."},
        {"edFrom", "$FFFFFFFF", Job::Check, "\"From\" must be at least 0, not -1."},
        {"edFrom", "-2147483648", Job::Check, "\"From\" must be at least 0, not -2147483648."},
        {"edThrough", "-100", Job::Check, "\"through\" must be at least 0, not -100."},
        {"edQLen", "0", Job::Check, "\"len\" must be at least 1, not 0."},
        {"edQLen", "$80000000", Job::Check, "\"len\" must be at least 1, not -2147483648."},
        {"edPort", "0", Job::Check, "The port must be between 1 and 65535, not 0."},
        {"edPort", "65536", Job::Check, "The port must be between 1 and 65535, not 65536."},
        {"edPort", "-80", Job::Check, "The port must be between 1 and 65535, not -80."},
        {"edPort", "$10050", Job::Check, "The port must be between 1 and 65535, not 65616."},
        {"edPort", "$FFFF0050", Job::Check, "The port must be between 1 and 65535, not -65456."},
        {"edRStart", "-1", Job::Repair, "\"Start\" must be at least 0, not -1."},
        {"edRStart", "2147483647", Job::Repair,
         "The range from 2147483647 of 100 bytes would end past byte 2147483647."},
        {"edRLen", "0", Job::Repair, "\"Len\" must be at least 1, not 0."},
        {"edRLen", "-600000", Job::Repair, "\"Len\" must be at least 1, not -600000."},
        // The repair's fetch fails like any other, and the repair reports the short fetch.
        {"edPort", "0", Job::Repair, "Size mismatch."},
        {"edPort", "65536", Job::Repair, "Size mismatch."},
        // Texts that go into a request line: a CR or LF would start a header line of its own.
        {"edFile", "/files/sample.bin HTTP/1.1\r\nX-Injected: yes", Job::Check,
         "\"Filename on server\" holds a control character (code 13), which a request line cannot carry."},
        {"edFile", "/files/sample.bin\nX-Injected: yes", Job::Repair,
         "\"Filename on server\" holds a control character (code 10), which a request line cannot carry."},
        {"edFile", "/files/\tsample.bin", Job::Check,
         "\"Filename on server\" holds a control character (code 9), which a request line cannot carry."},
        {"edHost", "localhost\r\nX-Injected: yes", Job::Repair,
         "\"Host\" holds a control character (code 13), which a request line cannot carry."},
        {"edHost", "local\x7fhost", Job::Check,
         "\"Host\" holds a control character (code 127), which a request line cannot carry."},
        {"edHost", std::string("local\0host", 10), Job::Check,
         "\"Host\" holds a control character (code 0), which a request line cannot carry."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.field) + " = " + row.text);
        TEdit* field = Field(row.field);
        const std::string before = field->Text();
        field->SetText(row.text);
        // Fields read by the fetch are refused after the job has set up its progress bar.
        const std::string name = row.field;
        ExpectRefused(row.job, row.shown, name == "edPort" || name == "edFile" || name == "edHost");
        field->SetText(before);
    }
}

TEST_F(BadInput, ALocalPathThatIsNoFileIsRefusedByBothJobs) {
    const std::string folder = std::filesystem::path(local).parent_path().string();
    struct Row {
        std::string path;
        std::string checkShown;
        std::string repairShown;
    };
    const Row rows[] = {
        {folder, "Cannot open file " + folder + ".", "File access denied."},
        {folder + "/", "Cannot open file " + folder + "/.", "File access denied."},
        {"/dev/null", "Cannot open file /dev/null.", "File access denied."},
        {"/dev/zero", "Cannot open file /dev/zero.", "File access denied."},
        {folder + "/missing.bin", "Cannot open file " + folder + "/missing.bin.", "File not found."},
        {folder + "/no-folder/local.bin", "Cannot open file " + folder + "/no-folder/local.bin.",
         "Invalid filename."},
        {local + "/local.bin", "Cannot open file " + local + "/local.bin.", "Invalid filename."},
        // An empty name would be standard input to the file routines.
        {"", "Cannot open file ", "No local file is named in \"Local file to check\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("[" + row.path + "]");
        form->edLoc->SetText(row.path);
        ExpectRefused(Job::Check, row.checkShown);
        ExpectRefused(Job::Repair, row.repairShown);
        EXPECT_FALSE(std::filesystem::exists(folder + "/missing.bin")) << "the repair created a file";
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }
}

TEST_F(BadInput, AHostThatDoesNotResolveIsRefusedByBothJobs) {
    // The resolver refuses this name itself, without asking a name server.
    form->edConnect->SetText("no such host");
    ExpectRefused(Job::Check, "Socket Error # 11001\nHost not found.", true);
    ExpectRefused(Job::Repair, "Size mismatch.", true);
}

}  // namespace
