// Planning the moves (pieces, the order of their reads and writes, the cycles broken) and carrying
// them out with the flushes that keep them safe.
#include "engine/local/block_moves.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <queue>

#include "rtl/exception.h"
#include "rtl/io_error.h"

namespace engine {
namespace {

constexpr int64_t kInactive = std::numeric_limits<int64_t>::min();

struct Piece {
    int64_t To, From, Length;
    size_t Move = 0;       // the move it is a piece of
    int64_t Blockers = 0;  // pieces not yet read whose sources this piece's destination overlaps
    enum class State { Waiting, Held, Done, Fetched };
    State Now = State::Waiting;
    int Slot = -1;
    int64_t Stamp = 0;  // the cycle search that last went through it
};

// The pieces' sources in order of their starts, with the furthest end of those still to be read
// in each part of that order: finds a piece still to read whose source overlaps a stretch.
class SourceTree {
public:
    explicit SourceTree(const std::vector<Piece>& pieces) : pieces_(pieces) {
        order_.resize(pieces.size());
        for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::sort(order_.begin(), order_.end(),
                  [&](size_t a, size_t b) { return pieces[a].From < pieces[b].From; });
        place_.resize(pieces.size());
        for (size_t i = 0; i < order_.size(); ++i) place_[order_[i]] = i;
        while (leaves_ < order_.size()) leaves_ *= 2;
        ends_.assign(2 * leaves_, kInactive);
        for (size_t i = 0; i < order_.size(); ++i)
            ends_[leaves_ + i] = pieces[order_[i]].From + pieces[order_[i]].Length;
        for (size_t node = leaves_ - 1; node >= 1; --node)
            ends_[node] = std::max(ends_[2 * node], ends_[2 * node + 1]);
    }

    // The piece is read: it no longer stands in the way of anything.
    void Remove(size_t piece) { Set(place_[piece], kInactive); }

    // A piece still to read, other than `except`, whose source overlaps [first, end); or npos.
    size_t Overlapping(int64_t first, int64_t end, size_t except) {
        const int64_t saved = ends_[leaves_ + place_[except]];
        Set(place_[except], kInactive);
        // The pieces whose sources start before end: a prefix of the order.
        const size_t prefix = static_cast<size_t>(
            std::lower_bound(order_.begin(), order_.end(), end,
                             [&](size_t piece, int64_t value) { return pieces_[piece].From < value; }) -
            order_.begin());
        const size_t found = First(1, 0, leaves_, prefix, first);
        Set(place_[except], saved);
        return found == kNpos ? kNpos : order_[found];
    }

    static constexpr size_t kNpos = ~size_t{0};

private:
    void Set(size_t at, int64_t end) {
        size_t node = leaves_ + at;
        ends_[node] = end;
        for (node /= 2; node >= 1; node /= 2) ends_[node] = std::max(ends_[2 * node], ends_[2 * node + 1]);
    }
    // The first place below limit, within the node's span [low, high), whose end is past first.
    size_t First(size_t node, size_t low, size_t high, size_t limit, int64_t first) const {
        if (low >= limit || ends_[node] <= first) return kNpos;
        if (high - low == 1) return low;
        const size_t middle = (low + high) / 2;
        const size_t left = First(2 * node, low, middle, limit, first);
        return left != kNpos ? left : First(2 * node + 1, middle, high, limit, first);
    }

    const std::vector<Piece>& pieces_;
    std::vector<size_t> order_;  // pieces by source start
    std::vector<size_t> place_;  // each piece's place in order_
    size_t leaves_ = 1;
    std::vector<int64_t> ends_;
};

// The stretches of the file whose bytes were moved since the last flush and whose old copy is the
// only one on the disk: a write over one of them needs a flush first.
class UnflushedSources {
public:
    void Add(int64_t first, int64_t end) {
        auto it = stretches_.upper_bound(first);
        if (it != stretches_.begin() && std::prev(it)->second >= first) {
            --it;
            first = it->first;
        }
        while (it != stretches_.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = stretches_.erase(it);
        }
        stretches_[first] = end;
    }
    bool Overlaps(int64_t first, int64_t end) const {
        auto it = stretches_.upper_bound(first);
        if (it != stretches_.begin() && std::prev(it)->second > first) return true;
        return it != stretches_.end() && it->first < end;
    }
    bool Empty() const { return stretches_.empty(); }
    void Clear() { stretches_.clear(); }

private:
    std::map<int64_t, int64_t> stretches_;  // first -> end (exclusive), apart from one another
};

class Planner {
public:
    Planner(const std::vector<BlockMove>& moves, int64_t holdLimit, int64_t pieceSize)
        : holdLimit_(holdLimit) {
        for (size_t m = 0; m < moves.size(); ++m)
            for (int64_t done = 0; done < moves[m].Length; done += pieceSize)
                pieces_.push_back(Piece{moves[m].To + done, moves[m].From + done,
                                        std::min(pieceSize, moves[m].Length - done), m});
        SortByDestination();
        for (size_t i = 1; i < pieces_.size(); ++i)
            if (pieces_[i - 1].To + pieces_[i - 1].Length > pieces_[i].To)
                throw Exception("Moves to bytes " + std::to_string(pieces_[i].To) + " overlap");
        AlignSources();
        // Each piece waits for the pieces whose sources its destination overlaps to be read.
        for (size_t j = 0; j < pieces_.size(); ++j)
            ForDestinationsOver(pieces_[j].From, pieces_[j].From + pieces_[j].Length, j,
                                [this](size_t i) { ++pieces_[i].Blockers; });
        tree_ = std::make_unique<SourceTree>(pieces_);
    }

    MovePlan Plan() {
        for (size_t i = 0; i < pieces_.size(); ++i)
            if (pieces_[i].Blockers == 0) ready_.push(i);
        size_t left = pieces_.size();
        size_t searchFrom = 0;
        while (left > 0) {
            if (ready_.empty() && !needsFlush_.empty()) {
                plan_.Steps.push_back(MoveStep{MoveStep::Kind::Flush, 0, 0, 0, 0});
                unflushed_.Clear();
                for (const size_t waiting : needsFlush_) ready_.push(waiting);
                needsFlush_.clear();
                continue;
            }
            if (ready_.empty()) {
                // Every piece left waits on another: somewhere they wait in a cycle.
                while (pieces_[searchFrom].Now != Piece::State::Waiting &&
                       pieces_[searchFrom].Now != Piece::State::Held)
                    ++searchFrom;
                const int64_t roundStarted = stamp_;
                const size_t chosen = InACycle(searchFrom, roundStarted);
                if (chosen == SourceTree::kNpos) throw Exception("Pieces to move wait in no cycle");
                if (held_ + pieces_[chosen].Length <= holdLimit_) {
                    Hold(chosen);
                    FreeMoreCycles(searchFrom, roundStarted);
                } else {
                    Fetch(chosen);
                    --left;
                }
                continue;
            }
            // Pieces go in the order of their destinations where they may: the file becomes final
            // from its start on, which the proof hashes behind them.
            const size_t next = ready_.top();
            ready_.pop();
            Piece& piece = pieces_[next];
            // A write over the source of a piece copied since the last flush waits for the next
            // flush, which comes when every piece that is ready needs it.
            if (unflushed_.Overlaps(piece.To, piece.To + piece.Length)) {
                needsFlush_.push_back(next);
                continue;
            }
            if (piece.Now == Piece::State::Held) {
                plan_.Steps.push_back(
                    MoveStep{MoveStep::Kind::Put, piece.To, piece.From, piece.Length, piece.Slot});
                held_ -= piece.Length;
            } else {
                plan_.Steps.push_back(MoveStep{MoveStep::Kind::Copy, piece.To, piece.From, piece.Length, 0});
                unflushed_.Add(piece.From, piece.From + piece.Length);
                Read(next);
            }
            plan_.Moved += piece.Length;
            piece.Now = Piece::State::Done;
            --left;
        }
        if (!unflushed_.Empty()) plan_.Steps.push_back(MoveStep{MoveStep::Kind::Flush, 0, 0, 0, 0});
        std::sort(plan_.Fetch.begin(), plan_.Fetch.end(),
                  [](const ByteRange& a, const ByteRange& b) { return a.First < b.First; });
        std::vector<ByteRange> joined;
        for (const ByteRange& stretch : plan_.Fetch) {
            if (!joined.empty() && joined.back().Last + 1 == stretch.First)
                joined.back().Last = stretch.Last;
            else
                joined.push_back(stretch);
        }
        plan_.Fetch = std::move(joined);
        return std::move(plan_);
    }

private:
    void SortByDestination() {
        std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.To < b.To; });
    }

    // Cuts the pieces' sources where other moves' pieces begin or end their destinations, so that a
    // source lies within one piece's destination (or none): a piece then stands in the way of one
    // piece at most, the pieces that wait on each other form simple cycles, and holding one piece
    // unwinds its cycle whole. A cut makes a new end of a destination, which may cut other sources
    // in turn; the cutting stops at a few times the pieces there were (moves whose distances differ
    // by little would cut each other into slivers), leaving the rest as they are, which only costs
    // memory when a cycle is freed. Pieces of one move do not cut each other: they only wait on
    // each other in the order memmove takes.
    void AlignSources() {
        const size_t most = std::max<size_t>(4 * pieces_.size(), pieces_.size() + 4096);
        for (int pass = 0; pass < 64 && pieces_.size() < most; ++pass) {
            // Every end of a destination, with the move it belongs to, in order.
            std::vector<std::pair<int64_t, size_t>> ends;
            for (const Piece& piece : pieces_) {
                ends.emplace_back(piece.To, piece.Move);
                ends.emplace_back(piece.To + piece.Length, piece.Move);
            }
            std::sort(ends.begin(), ends.end());
            std::vector<Piece> cut;
            bool changed = false;
            for (const Piece& piece : pieces_) {
                int64_t done = 0;
                const int64_t end = piece.From + piece.Length;
                auto it = std::upper_bound(ends.begin(), ends.end(), std::make_pair(piece.From, ~size_t{0}));
                for (; it != ends.end() && it->first < end && pieces_.size() + cut.size() < most; ++it) {
                    if (it->second == piece.Move || it->first - piece.From <= done) continue;
                    const int64_t at = it->first - piece.From;
                    cut.push_back(Piece{piece.To + done, piece.From + done, at - done, piece.Move});
                    done = at;
                    changed = true;
                }
                cut.push_back(Piece{piece.To + done, piece.From + done, piece.Length - done, piece.Move});
            }
            pieces_ = std::move(cut);
            if (!changed) break;
        }
        SortByDestination();
    }

    // Calls f(i) for each piece i other than `except` whose destination overlaps [first, end).
    template <class F>
    void ForDestinationsOver(int64_t first, int64_t end, size_t except, F f) {
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), first,
                                   [](int64_t value, const Piece& piece) { return value < piece.To; });
        if (it != pieces_.begin() && (it - 1)->To + (it - 1)->Length > first) --it;
        for (; it != pieces_.end() && it->To < end; ++it) {
            const size_t i = static_cast<size_t>(it - pieces_.begin());
            if (i != except) f(i);
        }
    }

    // The piece's source has been read (copied, held, or given up for a fetch): the pieces whose
    // destinations lie over it wait for it no longer.
    void Read(size_t piece) {
        tree_->Remove(piece);
        ForDestinationsOver(
            pieces_[piece].From, pieces_[piece].From + pieces_[piece].Length, piece, [this](size_t i) {
                Piece& waiting = pieces_[i];
                if (--waiting.Blockers == 0 &&
                    (waiting.Now == Piece::State::Waiting || waiting.Now == Piece::State::Held))
                    ready_.push(i);
            });
    }

    // Having freed one cycle, frees a few more while half the memory allows: cycles that unwind side
    // by side share their flushes, and the file becomes final in order across them.
    void FreeMoreCycles(size_t from, int64_t roundStarted) {
        constexpr int kMostTries = 64;
        for (size_t at = from + 1, tries = 0; at < pieces_.size() && tries < kMostTries; ++at) {
            if (pieces_[at].Now != Piece::State::Waiting || pieces_[at].Blockers == 0) continue;
            ++tries;
            const size_t chosen = InACycle(at, roundStarted);
            if (chosen == SourceTree::kNpos) continue;
            if (held_ + pieces_[chosen].Length > holdLimit_ / 2) return;
            Hold(chosen);
        }
    }

    void Hold(size_t piece) {
        Piece& held = pieces_[piece];
        held.Now = Piece::State::Held;
        held.Slot = nextSlot_++;
        plan_.Steps.push_back(MoveStep{MoveStep::Kind::Hold, held.To, held.From, held.Length, held.Slot});
        held_ += held.Length;
        plan_.MostHeld = std::max(plan_.MostHeld, held_);
        Read(piece);
    }

    void Fetch(size_t piece) {
        Piece& fetched = pieces_[piece];
        fetched.Now = Piece::State::Fetched;
        plan_.Fetch.push_back(ByteRange{fetched.To, fetched.To + fetched.Length - 1});
        Read(piece);
    }

    // Follows, from a piece that waits, the pieces it waits on until one comes round again, and
    // returns the shortest piece still to read on that cycle.
    // Returns a piece of such a cycle, or npos when the pieces followed lead to one that waits on
    // nothing (it will go once those before it have) or to one a search since roundStarted went
    // through (a cycle already being freed).
    size_t InACycle(size_t start, int64_t roundStarted) {
        ++stamp_;
        std::vector<size_t> path;
        size_t at = start;
        while (pieces_[at].Stamp != stamp_) {
            if (pieces_[at].Stamp > roundStarted || pieces_[at].Blockers == 0) return SourceTree::kNpos;
            pieces_[at].Stamp = stamp_;
            path.push_back(at);
            const Piece& piece = pieces_[at];
            at = tree_->Overlapping(piece.To, piece.To + piece.Length, at);
            if (at == SourceTree::kNpos) throw Exception("A piece to move waits on nothing");
        }
        // On the cycle each piece waits on the one after it (and the last on the first). Holding a
        // piece that is all its neighbour waits on sets that neighbour going at once, so the cycle
        // unwinds with one piece held; of those, the shortest.
        const size_t first = static_cast<size_t>(std::find(path.begin(), path.end(), at) - path.begin());
        size_t chosen = SourceTree::kNpos;
        bool freesOne = false;
        for (size_t i = first; i < path.size(); ++i) {
            const size_t blocker = i + 1 < path.size() ? path[i + 1] : path[first];
            const bool frees = pieces_[path[i]].Blockers == 1;
            if (chosen == SourceTree::kNpos || (frees && !freesOne) ||
                (frees == freesOne && pieces_[blocker].Length < pieces_[chosen].Length)) {
                chosen = blocker;
                freesOne = frees;
            }
        }
        return chosen;
    }

    const int64_t holdLimit_;
    std::vector<Piece> pieces_;  // by destination
    std::unique_ptr<SourceTree> tree_;
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready_;  // by destination
    std::vector<size_t> needsFlush_;  // ready, but their writes need a flush first
    UnflushedSources unflushed_;
    MovePlan plan_;
    int64_t held_ = 0;
    int nextSlot_ = 0;
    int64_t stamp_ = 0;
};

}  // namespace

MovePlan PlanMoves(const std::vector<BlockMove>& moves, int64_t holdLimit, int64_t pieceSize) {
    if (pieceSize <= 0) throw Exception("Moves need pieces of at least one byte");
    std::vector<BlockMove> kept;
    for (const BlockMove& move : moves)
        if (move.Length > 0 && move.To != move.From) kept.push_back(move);
    return Planner(kept, holdLimit, pieceSize).Plan();
}

namespace {

// A piece whose destination overlaps its own source is written in parts from the side it moves
// towards, each part no longer than the distance it moves: a part then lands only on source bytes
// the parts before it have written at their destinations. A piece that moves less than
// kSmallestPart is written in parts of that length, so that at most that many of its bytes are
// overwritten while only the buffer holds them.
constexpr int64_t kSmallestPart = 64 << 10;

template <class Write>
void WriteAlongItself(const MoveStep& step, const std::vector<uint8_t>& bytes, const Write& write) {
    const int64_t distance = step.To - step.From;
    if (distance == 0 || std::abs(distance) >= step.Length) {
        write(step.To, bytes.data(), step.Length);
        return;
    }
    const int64_t part = std::max(std::abs(distance), kSmallestPart);
    if (distance > 0) {
        for (int64_t end = step.Length; end > 0; end -= part) {
            const int64_t first = std::max<int64_t>(0, end - part);
            write(step.To + first, bytes.data() + first, end - first);
        }
    } else {
        for (int64_t first = 0; first < step.Length; first += part)
            write(step.To + first, bytes.data() + first, std::min(part, step.Length - first));
    }
}

}  // namespace

MovesDone RunMoves(LocalFile& file, const MovePlan& plan,
                   const std::function<void(int64_t, int64_t)>& progress) {
    MovesDone done;
    std::vector<uint8_t> buffer;
    std::map<int, std::vector<uint8_t>> held;
    const auto read = [&](std::vector<uint8_t>& into, int64_t from, int64_t length) {
        into.resize(static_cast<size_t>(length));
        if (file.ReadAt(from, into.data(), into.size()) != into.size())
            throw ELocalFileError("the local file " + file.Path() + " ended at byte " + std::to_string(from) +
                                      " while its blocks were moved",
                                  kIoReadBeyondEnd, 0);
    };
    const auto write = [&](int64_t to, const uint8_t* bytes, int64_t length) {
        file.WriteAt(to, bytes, static_cast<size_t>(length));
        // The flush that will come waits less for bytes the disk has begun taking meanwhile.
        file.StartWritingOut(to, length);
        done.Written += length;
        if (progress) progress(done.Written, plan.Moved);
    };
    if (progress) progress(0, plan.Moved);
    for (const MoveStep& step : plan.Steps) {
        switch (step.What) {
            case MoveStep::Kind::Copy:
                read(buffer, step.From, step.Length);
                WriteAlongItself(step, buffer, write);
                break;
            case MoveStep::Kind::Hold: read(held[step.Slot], step.From, step.Length); break;
            case MoveStep::Kind::Put: {
                const auto slot = held.find(step.Slot);
                write(step.To, slot->second.data(), static_cast<int64_t>(slot->second.size()));
                held.erase(slot);
                break;
            }
            case MoveStep::Kind::Flush: {
                const auto started = std::chrono::steady_clock::now();
                file.Flush();
                done.FlushMilliseconds += std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count();
                ++done.Flushes;
                break;
            }
        }
    }
    return done;
}

}  // namespace engine
