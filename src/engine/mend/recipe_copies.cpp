// The moves planned and run, then the seeds' bytes copied.
#include "engine/mend/recipe_copies.h"

#include <algorithm>

#include "engine/local/block_moves.h"
#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

constexpr int64_t kCopyBytes = 1 << 20;

}  // namespace

// Sorts the steps into moves and seed bytes, plans the moves, runs them, and only then copies from
// seeds. A seed's target may cover bytes that a move still has to read, so the two passes must not
// be swapped.
CopiesDone CarryOutCopies(LocalFile& local, const std::vector<RecipeStep>& steps,
                          const std::function<const LocalFile&(int seed)>& seed, int64_t holdLimit,
                          const std::function<void(int64_t done, int64_t total)>& progress) {
    std::vector<BlockMove> moves;
    int64_t seeded = 0;
    for (const RecipeStep& step : steps) {
        if (step.What == RecipeStep::From::LocalFile)
            moves.push_back(BlockMove{step.Target.First, step.SourceOffset, step.Target.Length()});
        else if (step.What == RecipeStep::From::Seed)
            seeded += step.Target.Length();
    }
    const MovePlan plan = PlanMoves(moves, holdLimit);
    // Both parts are summed before anything is written, so progress counts towards one total from
    // the first move to the last seed byte.
    const int64_t total = plan.Moved + seeded;
    CopiesDone done;
    // Stretches the plan gave up on are handed back to the caller; nothing here writes them.
    done.Fetch = plan.Fetch;
    done.MostHeld = plan.MostHeld;
    const MovesDone moved = RunMoves(local, plan, [&](int64_t sofar, int64_t) {
        if (progress) progress(sofar, total);
    });
    done.Moved = moved.Written;
    done.Flushes = moved.Flushes;
    done.FlushMilliseconds = moved.FlushMilliseconds;

    // The buffer is no larger than the seeded bytes need, up to kCopyBytes, and one byte when no
    // seed is used.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(kCopyBytes, std::max<int64_t>(seeded, 1))));
    for (const RecipeStep& step : steps) {
        if (step.What != RecipeStep::From::Seed) continue;
        const LocalFile& from = seed(step.Seed);
        for (int64_t at = 0; at < step.Target.Length();) {
            // A step of 2.5 MiB goes in three rounds of 1, 1 and 0.5 MiB.
            const size_t want = static_cast<size_t>(std::min<int64_t>(kCopyBytes, step.Target.Length() - at));
            // A short read stops the copy before its chunk is written, so no stale buffer bytes
            // reach the local file.
            if (from.ReadAt(step.SourceOffset + at, buffer.data(), want) != want)
                throw ELocalFileError("the seed " + from.Path() + " ended at byte " +
                                          IntToStr(step.SourceOffset + at) + " while its blocks were copied",
                                      kIoReadBeyondEnd, 0);
            local.WriteAt(step.Target.First + at, buffer.data(), want);
            at += static_cast<int64_t>(want);
            done.Seeded += static_cast<int64_t>(want);
            // Seed bytes are counted on top of those moved, so the figure carries on from where
            // the moves left it.
            if (progress) progress(done.Moved + done.Seeded, total);
        }
    }
    return done;
}

}  // namespace engine
