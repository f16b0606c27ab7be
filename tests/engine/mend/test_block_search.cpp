// The search for the server's blocks at any offset, against one table of edits between an old and
// a new version (tests/fixtures/version_edits.py, with control files zsyncmake made of the new
// versions at test time): every stretch the recipe keeps or copies holds the new version's bytes
// where it says, what it leaves to fetch is no more than the edit touched, and the recipe is the
// same on one thread as on many.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/local/local_file.h"
#include "engine/mend/block_index.h"
#include "engine/mend/block_search.h"
#include "engine/mend/found_blocks.h"
#include "engine/mend/zsync_control.h"
#include "support/peers.h"
#include "support/scratch.h"

using namespace engine;

namespace {

struct Edit {
    std::string Name;
    int64_t Needed = 0;  // the most bytes of the new version the search may fail to find
    std::string Old, New;
    ZsyncControl Control;
};

std::string EditsDir() {
    const char* dir = std::getenv("TESSALY_VERSION_EDITS");
    return dir == nullptr ? std::string() : HostPath(dir);
}

std::vector<Edit> Edits() {
    std::vector<Edit> edits;
    std::ifstream cases(EditsDir() + "/cases.txt");
    for (std::string line; std::getline(cases, line);) {
        std::string name;
        int64_t block = 0, needed = 0;
        std::istringstream(line) >> name >> block >> needed;
        const std::string base = EditsDir() + "/" + name;
        edits.push_back(Edit{name, needed, base + ".old", base + ".new",
                             ZsyncControl::Parse(ReadWholeFile(base + ".new.zsync"))});
    }
    EXPECT_FALSE(edits.empty()) << "the version edits fixture did not run (TESSALY_VERSION_EDITS)";
    return edits;
}

// The recipe for the new version of an edit, the local file (source 0) being `local` and the seeds
// the others.
std::vector<RecipePiece> RecipeFor(const ZsyncControl& control, const std::string& local,
                                   const std::vector<std::string>& seeds, int threads) {
    const BlockIndex index(control);
    FoundBlocks found(index);
    LocalFile file(local, LocalFile::Access::Read);
    const int64_t size = file.Size();
    FindBlocksInPlace(index, found, file, size, threads, {});
    std::vector<ByteRange> stretches;
    for (const RecipePiece& piece : found.NotInPlace(size))
        stretches.push_back(ByteRange{piece.Offset, piece.Offset + piece.Length - 1});
    FindBlocksAnywhere(index, found, file, 0, size, stretches, threads, {});
    for (size_t i = 0; i < seeds.size(); ++i) {
        LocalFile seed(seeds[i], LocalFile::Access::Read);
        FindBlocksAnywhere(index, found, seed, static_cast<int>(i + 1), seed.Size(),
                           {ByteRange{0, seed.Size() - 1}}, threads, {});
    }
    return found.Recipe();
}

// Checks that the recipe covers the new version exactly, that each piece it does not fetch holds
// the new version's bytes in its source, and returns the bytes left to fetch.
int64_t CheckRecipe(const std::vector<RecipePiece>& recipe, const std::vector<uint8_t>& newBytes,
                    const std::vector<std::vector<uint8_t>>& sources) {
    int64_t at = 0, fetched = 0;
    for (const RecipePiece& piece : recipe) {
        EXPECT_EQ(piece.Offset, at);
        EXPECT_GT(piece.Length, 0);
        at = piece.Offset + piece.Length;
        if (piece.What == RecipePiece::From::Fetch) {
            fetched += piece.Length;
            continue;
        }
        EXPECT_EQ(piece.What == RecipePiece::From::Seed, piece.Source > 0);
        if (piece.What == RecipePiece::From::Kept) {
            EXPECT_EQ(piece.SourceOffset, piece.Offset);
        }
        const std::vector<uint8_t>& source = sources.at(static_cast<size_t>(piece.Source));
        EXPECT_LE(piece.SourceOffset + piece.Length, static_cast<int64_t>(source.size()));
        EXPECT_TRUE(std::equal(newBytes.begin() + piece.Offset, newBytes.begin() + at,
                               source.begin() + piece.SourceOffset))
            << "piece at " << piece.Offset << " of " << piece.Length << " bytes from source " << piece.Source
            << " at " << piece.SourceOffset;
    }
    EXPECT_EQ(at, static_cast<int64_t>(newBytes.size()));
    return fetched;
}

TEST(BlockSearch, FindsWhatEachEditLeftAnywhereInTheOldVersion) {
    for (const Edit& edit : Edits()) {
        SCOPED_TRACE(edit.Name);
        const std::vector<uint8_t> newBytes = ReadWholeFile(edit.New), oldBytes = ReadWholeFile(edit.Old);
        const std::vector<RecipePiece> recipe = RecipeFor(edit.Control, edit.Old, {}, 8);
        EXPECT_LE(CheckRecipe(recipe, newBytes, {oldBytes}), edit.Needed);
        // Threads that find the same block in several places keep the same one.
        const std::vector<RecipePiece> alone = RecipeFor(edit.Control, edit.Old, {}, 1);
        ASSERT_EQ(alone.size(), recipe.size());
        for (size_t i = 0; i < recipe.size(); ++i) {
            EXPECT_EQ(alone[i].Offset, recipe[i].Offset);
            EXPECT_EQ(alone[i].What, recipe[i].What);
            EXPECT_EQ(alone[i].SourceOffset, recipe[i].SourceOffset);
        }
    }
}

TEST(BlockSearch, TakesBlocksFromSeedsWhenTheLocalFileHasThemNot) {
    for (const Edit& edit : Edits()) {
        if (edit.Name != "insertion" && edit.Name != "swapped") continue;
        SCOPED_TRACE(edit.Name);
        const std::vector<uint8_t> newBytes = ReadWholeFile(edit.New), oldBytes = ReadWholeFile(edit.Old);
        // The local file holds the new version's first half where it stands; the old version is a seed.
        std::vector<uint8_t> half(newBytes.begin(),
                                  newBytes.begin() + static_cast<std::ptrdiff_t>(newBytes.size() / 2));
        const std::string local = WriteScratchFile(edit.Name + ".half", half);
        const std::vector<RecipePiece> recipe = RecipeFor(edit.Control, local, {edit.Old}, 8);
        EXPECT_LE(CheckRecipe(recipe, newBytes, {half, oldBytes}), edit.Needed);
        int64_t kept = 0, seeded = 0;
        for (const RecipePiece& piece : recipe) {
            if (piece.What == RecipePiece::From::Kept) kept += piece.Length;
            if (piece.What == RecipePiece::From::Seed) seeded += piece.Length;
        }
        // Every whole block of the half is kept, and the rest comes from the seed.
        EXPECT_GE(kept, static_cast<int64_t>(half.size()) - edit.Control.BlockSize());
        EXPECT_GE(seeded, static_cast<int64_t>(newBytes.size() - half.size()) - edit.Needed);
    }
}

}  // namespace
