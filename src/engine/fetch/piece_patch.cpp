// Checked pieces written as they come, their differing stretches said in offset order.
#include "engine/fetch/piece_patch.h"

#include <algorithm>
#include <tuple>

#include "engine/fetch/range_patch.h"
#include "engine/local/diff_patch.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// The tail is written this much at a time, or less at its end.
constexpr int64_t kTailWrite = 1 << 20;

// What was written of one piece: its differing runs (offset, length, differing bytes).
struct PieceWritten {
    std::vector<std::tuple<int64_t, int64_t, int64_t>> Runs;
    bool Done = false;
};

}  // namespace

std::vector<ByteRange> UnitPieces(const std::vector<ByteRange>& ranges, int64_t unit, int64_t size) {
    std::vector<ByteRange> pieces;
    for (const ByteRange& range : ranges)
        for (int64_t first = range.First / unit * unit; first <= range.Last && first < size; first += unit)
            pieces.push_back(ByteRange{first, std::min(first + unit, size) - 1});
    std::sort(pieces.begin(), pieces.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.First < b.First; });
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    return pieces;
}

void PatchPieces(PlacesFetch& fetch, LocalFile& local, int64_t localSize,
                 const std::vector<ByteRange>& pieces,
                 const std::function<void(const ByteRange&, int64_t differing)>& onStretch,
                 const std::function<void(int64_t end)>& grown,
                 const std::function<void(int64_t done, int64_t total)>& progress,
                 const std::function<void(int64_t end)>& settled) {
    const size_t inOrderFrom =
        static_cast<size_t>(std::find_if(pieces.begin(), pieces.end(),
                                         [&](const ByteRange& piece) { return piece.Last >= localSize; }) -
                            pieces.begin());
    std::vector<PieceWritten> written(pieces.size());
    size_t frontier = 0;
    StretchJoiner joiner(onStretch);
    const auto say = [&](size_t piece) {
        for (const auto& [offset, length, differing] : written[piece].Runs)
            joiner.Add(offset, length, differing);
    };
    const auto sayInOrder = [&] {
        const size_t before = frontier;
        for (; frontier < pieces.size() && written[frontier].Done; ++frontier) say(frontier);
        if (settled && frontier > before)
            settled(frontier < pieces.size() ? std::min(pieces[frontier].First, localSize) : localSize);
    };
    // The tail's bytes, held until they make a write worth its call (pieces may be small blocks).
    std::vector<uint8_t> tail;
    int64_t tailEnd = localSize;
    const auto appendTail = [&] {
        if (tail.empty()) return;
        // Another program may have cut the file meanwhile: bytes written past its end would leave
        // a hole of zeros before them.
        const int64_t size = local.Size();
        if (size != tailEnd)
            throw Exception("the local file " + local.Path() + " became " + IntToStr(size) +
                            " bytes long while its missing tail was appended at byte " + IntToStr(tailEnd) +
                            ": another program changed it, and nothing more was written");
        try {
            local.WriteAt(tailEnd, tail.data(), tail.size());
        } catch (const ELocalFileError& failure) {
            // The bytes before the failure are written: the file grew by them.
            tail.clear();
            tailEnd += static_cast<int64_t>(failure.Done);
            if (grown && failure.Done > 0) grown(tailEnd);
            throw;
        }
        tailEnd += static_cast<int64_t>(tail.size());
        tail.clear();
        if (grown) grown(tailEnd);
    };
    try {
        fetch.Fetch(
            pieces, inOrderFrom,
            [&](size_t index, std::span<const uint8_t> bytes) {
                const ByteRange& piece = pieces[index];
                PieceWritten& done = written[index];
                const int64_t within = std::clamp<int64_t>(localSize - piece.First, 0, piece.Length());
                if (within > 0) {
                    DiffCollector diff(local, piece.First, within);
                    diff.Feed(bytes.data(), static_cast<size_t>(within));
                    try {
                        diff.Apply(local, {});
                    } catch (...) {
                        // What was written before the failed write is said with the rest.
                        const int64_t stop = diff.FailedAt();
                        diff.ForEachDifferingRun([&](int64_t offset, int64_t length, int64_t) {
                            if (offset >= stop) return;
                            const int64_t end = std::min(offset + length, stop);
                            done.Runs.emplace_back(offset, end - offset,
                                                   diff.DifferingBefore(end) - diff.DifferingBefore(offset));
                        });
                        done.Done = !done.Runs.empty();
                        throw;
                    }
                    diff.ForEachDifferingRun([&](int64_t offset, int64_t length, int64_t differing) {
                        done.Runs.emplace_back(offset, length, differing);
                    });
                }
                done.Done = true;
                if (within < piece.Length()) {
                    tail.insert(tail.end(), bytes.begin() + within, bytes.end());
                    if (static_cast<int64_t>(tail.size()) >= kTailWrite) appendTail();
                }
                sayInOrder();
            },
            progress);
        appendTail();
    } catch (...) {
        // The checked bytes held for the tail are written as far as they go.
        try {
            appendTail();
        } catch (...) {
        }
        for (size_t piece = frontier; piece < pieces.size(); ++piece)
            if (written[piece].Done) say(piece);
        joiner.Finish();
        throw;
    }
    joiner.Finish();
}

}  // namespace engine
