// A whole file written through a new file renamed into place: made and replaced, a name left by a
// crash passed over, and a failure at each step (through the fault seam) leaving the old file as
// it was and no new file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/local/local_file.h"
#include "engine/local/whole_file_write.h"
#include "rtl/error_words.h"
#include "rtl/os_faults.h"
#include "rtl/os_file.h"
#include "rtl/os_folder.h"
#include "support/scratch.h"

using namespace engine;

namespace {

// Writes text to a path through WriteWholeFile and then checks both the file's bytes and the full
// list of names in its folder, so that a leftover new file shows as well as wrong content. One
// test covers success, the other fails each step in turn. Planted faults must be cleared before
// the next pass.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Sorted so that the comparison does not depend on the order in which the system lists the folder.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    EXPECT_EQ(os::ListFiles(folder, names), 0);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WholeFileWrite, MakesAndReplacesPassingOverANameLeftBehind) {
    const std::string path = WriteScratchFile("out.zsync", Bytes("the old one"));
    // Cutting off only the name keeps the separator at the end, so a name can be appended
    // directly.
    const std::string folder = path.substr(0, path.size() - std::string("out.zsync").size());
    WriteScratchFile(".out.zsync.part", Bytes("a crash left this"));
    WriteWholeFile(path, "the new one");
    EXPECT_EQ(ReadWholeFile(path), Bytes("the new one"));
    WriteWholeFile(folder + "made.meta4", "");
    EXPECT_EQ(ReadWholeFile(folder + "made.meta4"), Bytes(""));
    // The leftover keeps its place in the list: the write must neither take over that name nor
    // delete it.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{".out.zsync.part", "made.meta4", "out.zsync"}));
}

TEST(WholeFileWrite, AFailureLeavesTheOldFileAndNothingElse) {
    const struct {
        os::Call call;
        int code;
        std::string says;
    } faults[] = {
        {os::Call::FileCreate, os::kErrorAccessDenied, "cannot create the file"},
        {os::Call::FileWrite, os::kErrorDiskFull, os::ErrorWords(os::kErrorDiskFull)},
        {os::Call::FileFlush, os::kErrorDiskFull, "cannot flush"},
        {os::Call::FileRename, os::kErrorAccessDenied, "cannot rename"},
    };
    // The old file is written afresh on each pass, and the same folder is listed, so a new file
    // left by one step's failure is caught at once.
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.says);
        const std::string path = WriteScratchFile("out.zsync", Bytes("the old one"));
        const std::string folder = path.substr(0, path.size() - std::string("out.zsync").size());
        // For the write, 3 bytes get through before the failure, so a partly filled new file
        // exists and has to be removed.
        os::FailCall(fault.call, 1, fault.code, 3);
        try {
            WriteWholeFile(path, std::string(100000, 'x'));
            // ADD_FAILURE records the failure without leaving the test, so the fault is still
            // cleared and the remaining steps run.
            ADD_FAILURE() << "written";
        } catch (const ELocalFileError& error) {
            EXPECT_NE(error.Message().find(fault.says), std::string::npos) << error.Message();
        }
        os::ClearFaults();
        EXPECT_EQ(ReadWholeFile(path), Bytes("the old one"));
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"out.zsync"});
    }
}

}  // namespace
