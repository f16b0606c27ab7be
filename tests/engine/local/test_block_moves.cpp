// The moves that rebuild a file where it stands: a table of moves (runs shifted by less than their
// length both ways, a rotation, a swap, scattered blocks in a random order, a cycle too large to
// hold) planned in small pieces and carried out on a model of the file whose every byte says where
// it came from, checking after every step that no byte was lost that is not held in memory or left
// to fetch, and that no write lands on bytes copied since the last flush; then the same on a real
// file, with its flushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/local/block_moves.h"
#include "engine/local/local_file.h"
#include "rtl/os_faults.h"
#include "rtl/os_file.h"
#include "support/scratch.h"

using namespace engine;

namespace {

struct Case {
    std::string Name;
    int64_t Size;
    std::vector<BlockMove> Moves;
    int64_t HoldLimit;
    int64_t Piece;
};

// Blocks of 16 cells in a random order: many small moves whose sources and destinations interleave.
std::vector<BlockMove> Shuffled(int64_t size, uint32_t seed) {
    constexpr int64_t kBlock = 16;
    std::vector<int64_t> order(static_cast<size_t>(size / kBlock));
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<BlockMove> moves;
    for (size_t i = 0; i < order.size(); ++i)
        if (random() % 4 != 0)  // some blocks stay, some are fetched: no move reads or writes them
            moves.push_back(BlockMove{static_cast<int64_t>(i) * kBlock, order[i] * kBlock, kBlock});
    return moves;
}

std::vector<Case> Cases() {
    return {
        {"towards the end by less than a piece", 4000, {{7, 0, 3990}}, 0, 100},
        {"towards the start by less than a piece", 4000, {{0, 33, 3967}}, 0, 100},
        {"a rotation: the start to the end, the rest back", 3000, {{0, 700, 2300}, {2300, 0, 700}}, 100, 100},
        {"two stretches swap", 3000, {{100, 2000, 900}, {2000, 100, 900}}, 100, 100},
        {"a chain through the file", 3500, {{0, 1000, 1000}, {1000, 2000, 1000}, {2000, 3000, 500}}, 0, 64},
        {"scattered blocks in a random order", 4096, Shuffled(4096, 7), 64, 16},
        {"scattered blocks, nothing may be held", 4096, Shuffled(4096, 11), 0, 16},
        {"a swap too large to hold", 3000, {{0, 1500, 1500}, {1500, 0, 1500}}, 100, 1500},
    };
}

// The file as cells that each say where their byte was at the start.
struct Model {
    std::vector<int64_t> Cells;
    std::map<int, std::vector<int64_t>> Held;
};

// Whether every byte a move needs is still somewhere: at its destination already, at its source
// still, or held.
void ExpectNothingLost(const Case& c, const Model& model, const std::set<int64_t>& heldCells,
                       const std::set<int64_t>& fetched, size_t step) {
    for (const BlockMove& move : c.Moves)
        for (int64_t k = 0; k < move.Length; ++k) {
            const int64_t to = move.To + k, from = move.From + k;
            if (model.Cells[static_cast<size_t>(to)] == from ||
                model.Cells[static_cast<size_t>(from)] == from || heldCells.count(to) != 0 ||
                fetched.count(to) != 0)
                continue;
            ADD_FAILURE() << "after step " << step << " the byte from " << from << " for " << to
                          << " is lost";
            return;
        }
}

TEST(BlockMoves, EachPlanRebuildsTheFileLosingNothingButWhatIsHeld) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const MovePlan plan = PlanMoves(c.Moves, c.HoldLimit, c.Piece);
        EXPECT_LE(plan.MostHeld, c.HoldLimit);
        Model model;
        model.Cells.resize(static_cast<size_t>(c.Size));
        std::iota(model.Cells.begin(), model.Cells.end(), 0);
        std::vector<int64_t> target = model.Cells;
        for (const BlockMove& move : c.Moves)
            for (int64_t k = 0; k < move.Length; ++k)
                target[static_cast<size_t>(move.To + k)] = move.From + k;
        std::set<int64_t> fetched;
        for (const ByteRange& stretch : plan.Fetch)
            for (int64_t at = stretch.First; at <= stretch.Last; ++at) fetched.insert(at);
        std::set<int64_t> heldCells;
        // The sources copied since the last flush, whose old bytes may be the only ones on the disk.
        std::set<int64_t> unflushed;
        const auto expectFlushedBefore = [&](const MoveStep& step, size_t i) {
            for (int64_t k = 0; k < step.Length; ++k)
                if (unflushed.count(step.To + k) != 0) {
                    ADD_FAILURE() << "step " << i << " writes over byte " << step.To + k
                                  << ", copied since the last flush";
                    return;
                }
        };
        int64_t written = 0;
        for (size_t i = 0; i < plan.Steps.size(); ++i) {
            const MoveStep& step = plan.Steps[i];
            const auto from = model.Cells.begin() + step.From;
            switch (step.What) {
                case MoveStep::Kind::Copy: {
                    expectFlushedBefore(step, i);
                    const std::vector<int64_t> bytes(from, from + step.Length);
                    std::copy(bytes.begin(), bytes.end(), model.Cells.begin() + step.To);
                    for (int64_t k = 0; k < step.Length; ++k) unflushed.insert(step.From + k);
                    written += step.Length;
                    break;
                }
                case MoveStep::Kind::Flush: unflushed.clear(); break;
                case MoveStep::Kind::Hold:
                    model.Held[step.Slot].assign(from, from + step.Length);
                    for (int64_t k = 0; k < step.Length; ++k) heldCells.insert(step.To + k);
                    break;
                case MoveStep::Kind::Put:
                    expectFlushedBefore(step, i);
                    ASSERT_EQ(model.Held.count(step.Slot), 1u);
                    std::copy(model.Held[step.Slot].begin(), model.Held[step.Slot].end(),
                              model.Cells.begin() + step.To);
                    model.Held.erase(step.Slot);
                    for (int64_t k = 0; k < step.Length; ++k) heldCells.erase(step.To + k);
                    written += step.Length;
                    break;
            }
            ExpectNothingLost(c, model, heldCells, fetched, i);
        }
        EXPECT_TRUE(model.Held.empty());
        EXPECT_TRUE(unflushed.empty()) << "the plan ends with bytes copied since the last flush";
        EXPECT_EQ(written, plan.Moved);
        // What is left to fetch is written from the server's copy after the moves.
        for (const int64_t at : fetched)
            model.Cells[static_cast<size_t>(at)] = target[static_cast<size_t>(at)];
        EXPECT_EQ(model.Cells, target);
    }
}

TEST(BlockMoves, CyclesHoldOnePieceAtATimeAndFetchOnlyWhatDoesNotFit) {
    // A rotation in pieces of 100 bytes: each of its cycles runs through the whole file, freed by
    // holding one piece.
    const MovePlan rotation = PlanMoves({{0, 700, 2300}, {2300, 0, 700}}, 1000, 100);
    EXPECT_EQ(rotation.MostHeld, 100);
    EXPECT_TRUE(rotation.Fetch.empty());
    // Runs shifted along themselves never wait in a cycle.
    EXPECT_EQ(PlanMoves({{7, 0, 3990}}, 1000, 100).MostHeld, 0);
    // Nothing may be held: one piece per cycle is fetched instead.
    const MovePlan fetching = PlanMoves({{100, 2000, 900}, {2000, 100, 900}}, 0, 300);
    int64_t fetched = 0;
    for (const ByteRange& stretch : fetching.Fetch) fetched += stretch.Last - stretch.First + 1;
    EXPECT_EQ(fetched, 900);
    EXPECT_THROW(PlanMoves({{0, 100, 50}, {40, 300, 50}}, 0), Exception);
}

std::vector<uint8_t> Numbered(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(5);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

TEST(BlockMoves, RunOnAFileWithAFlushPerStretchOfTheDistanceMoved) {
    struct Row {
        std::string Name;
        std::vector<BlockMove> Moves;
        int64_t Flushes;  // the most expected
    };
    const Row rows[] = {
        // Pieces of 1000 bytes moving 300: each piece is written over the source of the one before.
        {"shifted by less than a piece", {{300, 0, 9000}}, 10},
        // Into bytes no move reads: only the flush at the end.
        {"into free bytes", {{10000, 0, 5000}}, 1},
        {"a rotation", {{0, 3000, 7000}, {7000, 0, 3000}}, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::vector<uint8_t> bytes = Numbered(16000);
        const std::string path = WriteScratchFile("moves.bin", bytes);
        std::vector<uint8_t> target = bytes;
        for (const BlockMove& move : row.Moves)
            std::copy(bytes.begin() + move.From, bytes.begin() + move.From + move.Length,
                      target.begin() + move.To);
        const MovePlan plan = PlanMoves(row.Moves, 1 << 20, 1000);
        LocalFile file(path, LocalFile::Access::ReadWrite);
        int64_t lastDone = -1;
        const MovesDone done = RunMoves(file, plan, [&](int64_t sofar, int64_t total) {
            EXPECT_EQ(total, plan.Moved);
            lastDone = sofar;
        });
        file.Close();
        EXPECT_EQ(ReadWholeFile(path), target);
        EXPECT_EQ(done.Written, plan.Moved);
        EXPECT_EQ(lastDone, plan.Moved);
        EXPECT_GE(done.Flushes, 1);
        EXPECT_LE(done.Flushes, row.Flushes);
    }
}

TEST(BlockMoves, AWriteThatFailsPartWayLosesNothingOfAPieceMovingAlongItself) {
    // Pieces of 1 MiB moving 100 KiB along themselves, each written in parts of 100 KiB from the side
    // it moves towards; every write in turn fails after 5000 of its bytes.
    constexpr int64_t kKiB = 1024;
    const std::vector<uint8_t> bytes = Numbered(static_cast<size_t>(3200 * kKiB));
    for (const BlockMove& move :
         {BlockMove{100 * kKiB, 0, 3000 * kKiB}, BlockMove{0, 100 * kKiB, 3000 * kKiB}}) {
        SCOPED_TRACE(move.To > move.From ? "towards the end" : "towards the start");
        const MovePlan plan = PlanMoves({move}, 0, 1024 * kKiB);
        int failures = 0;
        for (int nth = 1;; ++nth) {
            const std::string path = WriteScratchFile("along.bin", bytes);
            LocalFile file(path, LocalFile::Access::ReadWrite);
            os::FailCall(os::Call::FileWrite, nth, os::kErrorDiskFull, 5000);
            try {
                RunMoves(file, plan, {});
            } catch (const ELocalFileError&) {
            }
            const bool met = os::FaultMet(os::Call::FileWrite);
            os::ClearFaults();
            file.Close();
            if (!met) break;
            ++failures;
            const std::vector<uint8_t> after = ReadWholeFile(path);
            int64_t lost = 0;
            for (int64_t k = 0; k < move.Length; ++k)
                if (after[static_cast<size_t>(move.To + k)] != bytes[static_cast<size_t>(move.From + k)] &&
                    after[static_cast<size_t>(move.From + k)] != bytes[static_cast<size_t>(move.From + k)])
                    ++lost;
            EXPECT_EQ(lost, 0) << "when write " << nth << " failed";
        }
        // Three pieces, each in 10 or 11 parts.
        EXPECT_GE(failures, 30);
    }
}

}  // namespace
