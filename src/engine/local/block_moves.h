// The local file rebuilt where it stands: stretches of it copied to other offsets of the same file,
// with no second copy of the file. The copies are cut into pieces of a few megabytes and ordered so
// that a piece is never written over bytes another piece has still to read: a run moving towards
// the end is written from its end, one moving towards the start from its start, as memmove does.
// Pieces that wait on each other in a cycle (two stretches that swap places) are freed by reading
// one of them into memory first, up to a limit, beyond which that piece is fetched instead.
//
// Stopped at any moment, the file loses no byte that cannot be had again: a piece's source is
// overwritten only after its bytes were written at their destination (a piece that overlaps itself
// is written in parts from the side it moves towards), or while they are held in memory (a held
// piece; of a piece moving less than 64 KiB along itself, at most 64 KiB); a run that starts again
// finds every block where it now stands, and fetches what was held.
//
// Power loss is harder: the system may keep a write in its cache while a later one reaches the
// disk. So before a write would destroy the only copy on the disk of bytes copied since the last
// flush, the file is flushed; writes that need no flush go first, so that one flush serves as many
// as it can (a run shifted along itself needs one per stretch of the distance it moves). The plan
// ends with a flush when bytes were copied since the last, so that the writes after it (fetched
// bytes) may go anywhere. The parts of one piece that overlaps itself are not flushed apart: a power
// loss may cost that piece, which the next run fetches.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/local/byte_range.h"
#include "engine/local/local_file.h"

namespace engine {

// Bytes of the file that belong elsewhere in it.
struct BlockMove {
    int64_t To = 0;    // where they go
    int64_t From = 0;  // where they are now
    int64_t Length = 0;
};

// Moves are carried out in pieces of at most this many bytes (also the one buffer a copy uses).
constexpr int64_t kMovePiece = 4 << 20;

struct MoveStep {
    enum class Kind {
        Copy,   // the bytes at From written at To
        Hold,   // the bytes at From read into memory, kept in Slot
        Put,    // the bytes kept in Slot written at To, and let go
        Flush,  // what was written made durable before what follows
    };
    Kind What = Kind::Copy;
    int64_t To = 0;
    int64_t From = 0;
    int64_t Length = 0;
    int Slot = 0;
};

struct MovePlan {
    std::vector<MoveStep> Steps;  // in the order they are carried out
    // Pieces the memory could not hold, as the stretches of the file they were to be written to, in
    // offset order: their bytes are to be fetched, once the steps are done.
    std::vector<ByteRange> Fetch;
    int64_t MostHeld = 0;  // the most bytes held in memory at once
    int64_t Moved = 0;     // bytes the steps write
};

// Plans the moves, whose destinations must not overlap one another (Exception otherwise), in pieces
// of at most pieceSize bytes, holding at most holdLimit bytes in memory at once.
MovePlan PlanMoves(const std::vector<BlockMove>& moves, int64_t holdLimit, int64_t pieceSize = kMovePiece);

struct MovesDone {
    int64_t Written = 0;  // bytes written
    int64_t Flushes = 0;  // flushes made to keep the bytes moved safe from a power loss
    int64_t FlushMilliseconds = 0;
};

// Carries the plan out on the file (which must already be large enough for every destination).
// progress(done, total) counts the bytes written. Fails as the file's reads and writes do
// (ELocalFileError); what was done before stays done, and loses nothing but what was held.
MovesDone RunMoves(LocalFile& file, const MovePlan& plan,
                   const std::function<void(int64_t, int64_t)>& progress);

}  // namespace engine
