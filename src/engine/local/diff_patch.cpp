// Collecting the differing runs of a range as it arrives, and writing them once it is whole.
#include "engine/local/diff_patch.h"

#include <algorithm>
#include <cstring>

#include "rtl/exception.h"

namespace engine {
namespace {

// The first chunk is small, so a few differing bytes cost little; chunks double up to the largest.
constexpr size_t kFirstChunk = 4096;
// Eight doublings lead from 4096 bytes to this size. After that each new chunk is this large, so
// the unused room at the end stays below 1 MiB.
constexpr size_t kLargestChunk = 1 << 20;
// Equal bytes are skipped by the library's comparison this many at a time (it is fastest on long
// stretches), then kStride at a time, before they are looked at one by one.
constexpr size_t kSkip = 4096;
constexpr size_t kStride = 64;

// The first of count bytes from a and b that are equal, or count: eight bytes at a time while
// none of them are (a zero byte in a ^ b is an equal pair).
size_t FirstEqual(const uint8_t* a, const uint8_t* b, size_t count) {
    // For a zero byte, 0x00 - 0x01 gives 0xFF and ~0x00 keeps its high bit, so the test is
    // non-zero. 0x81 gives 0x80, but ~0x81 clears that bit. A borrow can mark a byte wrongly only
    // above a real zero byte, so the answer for the whole word is right.
    constexpr uint64_t kLow = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t x = 0, y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        const uint64_t diff = x ^ y;
        // The mask only tells that some pair in these eight is equal. The loop below finds which
        // one, so the byte order of the machine does not matter.
        if (((diff - kLow) & ~diff & kHigh) != 0) break;
    }
    while (i < count && a[i] != b[i]) ++i;
    return i;
}

}  // namespace

// A new chunk is made only when the last one is full. A first Append of 5000 bytes puts 4096 in
// the first chunk and 904 in a second of 8192, so size_ is 5000 and capacity_ 12288. A count of
// zero takes no memory.
void ChunkedBytes::Append(const uint8_t* data, size_t count) {
    while (count > 0) {
        if (chunks_.empty() || chunks_.back().used == chunks_.back().size) {
            const size_t size =
                chunks_.empty() ? kFirstChunk : std::min(chunks_.back().size * 2, kLargestChunk);
            Chunk chunk;
            chunk.data.reset(new uint8_t[size]);  // left unset: only appended bytes are read
            chunk.size = size;
            chunks_.push_back(std::move(chunk));
            capacity_ += static_cast<int64_t>(size);
        }
        Chunk& last = chunks_.back();
        const size_t n = std::min(count, last.size - last.used);
        std::memcpy(last.data.get() + last.used, data, n);
        last.used += n;
        data += n;
        count -= n;
        size_ += static_cast<int64_t>(n);
    }
}

// The walk starts at the first chunk each time, and position moves on with the bytes handed out,
// so later chunks are read from their start. With chunks of 4096 and 8192, position 4000 and count
// 200 give a piece of 96 bytes and one of 104.
void ChunkedBytes::Visit(int64_t position, int64_t count,
                         const std::function<void(const uint8_t*, size_t)>& piece) const {
    int64_t chunkStart = 0;
    for (const Chunk& chunk : chunks_) {
        if (count <= 0) return;
        const int64_t chunkEnd = chunkStart + static_cast<int64_t>(chunk.used);
        if (position < chunkEnd) {
            const size_t from = static_cast<size_t>(position - chunkStart);
            const size_t n = static_cast<size_t>(std::min<int64_t>(count, chunkEnd - position));
            piece(chunk.data.get() + from, n);
            position += static_cast<int64_t>(n);
            count -= static_cast<int64_t>(n);
        }
        chunkStart = chunkEnd;
    }
}

// The low group goes first, and the high bit says that more follow: 300 becomes 0xAC 0x02. Zero
// still takes one byte, since the loop runs before it tests. Ten groups of seven bits are enough
// for 64 bits.
void ChunkedBytes::AppendNumber(uint64_t value) {
    uint8_t encoded[10];
    size_t size = 0;
    do {
        encoded[size++] = static_cast<uint8_t>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
    Append(encoded, size);
}

// Nothing here checks for the end of the bytes: the caller must ask for no more numbers than were
// appended, as ForEachRun does by counting runs and gaps.
uint64_t ChunkedBytes::Reader::NextNumber() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        // Looked at for each byte, because a number may begin in one chunk and end in the next.
        while (at_ == bytes_->chunks_[chunk_].used) {
            ++chunk_;
            at_ = 0;
        }
        const uint8_t byte = bytes_->chunks_[chunk_].data[at_++];
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

void ChunkedBytes::Clear() {
    // The swap also frees the vector's own array, which clear() would keep.
    std::vector<Chunk>().swap(chunks_);
    size_ = 0;
    capacity_ = 0;
}

// lastEnd_ starts at first, so the first run's distance in table_ is counted from the start of the
// range, where ForEachRun begins too.
DiffCollector::DiffCollector(const LocalFile& local, int64_t first, int64_t length, size_t readBlock,
                             Keep keep)
    : compare_(local, first, length, nullptr, readBlock), lastEnd_(first), keepBytes_(keep == Keep::Bytes) {}

void DiffCollector::Feed(const uint8_t* data, size_t count) {
    compare_.Feed(data, count,
                  [this](int64_t offset, const uint8_t* fetched, const uint8_t* local, size_t n) {
                      Compare(offset, fetched, local, n);
                  });
}

void DiffCollector::OpenRun(int64_t offset) {
    open_ = true;
    openRun_ = Run{offset, 0, 0};
    openGapEnd_ = 0;
    pendingCount_ = 0;
}

// A run may span many calls, so its state lives in the members. For 10 differing bytes, 5 equal, 3
// differing and 17 equal, one run of length 18 comes out with the gap (10, 5), and differing_
// grows by 13. The 17th equal byte closes it.
void DiffCollector::Compare(int64_t offset, const uint8_t* fetched, const uint8_t* local, size_t count) {
    size_t i = 0;
    while (i < count) {
        if (!open_) {
            while (i + kSkip <= count && std::memcmp(fetched + i, local + i, kSkip) == 0) i += kSkip;
            while (i + kStride <= count && std::memcmp(fetched + i, local + i, kStride) == 0) i += kStride;
            while (i < count && fetched[i] == local[i]) ++i;
            if (i == count) return;
            OpenRun(offset + static_cast<int64_t>(i));
        }
        if (fetched[i] != local[i]) {
            if (pendingCount_ > 0) {
                // The equal bytes since the last differing one are few: they join the run as a gap.
                gaps_.AppendNumber(static_cast<uint64_t>(openRun_.Length - openGapEnd_));
                gaps_.AppendNumber(pendingCount_);
                if (keepBytes_) bytes_.Append(pending_, pendingCount_);
                // The distance stored above needed the length without this gap, so the length
                // grows only afterwards. openGapEnd_ then marks where the next distance starts.
                openRun_.Length += static_cast<int64_t>(pendingCount_);
                openGapEnd_ = openRun_.Length;
                ++openRun_.Gaps;
                pendingCount_ = 0;
            }
            // The byte at i differs, so end is at least i + 1 and the loop moves on.
            const size_t end = i + FirstEqual(fetched + i, local + i, count - i);
            if (keepBytes_) bytes_.Append(fetched + i, end - i);
            openRun_.Length += static_cast<int64_t>(end - i);
            differing_ += static_cast<int64_t>(end - i);
            i = end;
            continue;
        }
        // Equal bytes wait in pending_ and not in bytes_, because only what follows tells a gap
        // from the run's end. If the piece ends first, they stay there for the next call.
        while (i < count && fetched[i] == local[i] && pendingCount_ < kGap)
            pending_[pendingCount_++] = fetched[i++];
        // One equal byte more than a gap may hold: the run ends at its last differing byte.
        if (i < count && fetched[i] == local[i]) CloseRun();
    }
}

// ForEachRun reads these three numbers back in this order. In a range from 1000, a run at 1200 of
// length 18 with one gap is stored as 200, 18, 1, and the next distance counts from 1218.
void DiffCollector::CloseRun() {
    table_.AppendNumber(static_cast<uint64_t>(openRun_.Offset - lastEnd_));
    table_.AppendNumber(static_cast<uint64_t>(openRun_.Length));
    table_.AppendNumber(static_cast<uint64_t>(openRun_.Gaps));
    lastEnd_ = openRun_.Offset + openRun_.Length;
    ++runs_;
    open_ = false;
    pendingCount_ = 0;
}

void DiffCollector::ForEachRun(
    const std::function<bool(const Run& run, int64_t position, ChunkedBytes::Reader& gaps)>& visit) const {
    // runs_ outlives Release but table_ does not, so without this return the reader would run past
    // the end of an empty table.
    if (released_) return;
    ChunkedBytes::Reader table(table_);
    ChunkedBytes::Reader gaps(gaps_);
    int64_t position = 0;  // of the run's bytes in bytes_
    int64_t end = First();
    // The open run comes last and is taken from openRun_, as it has no entry in table_ yet. Its
    // gaps are already in gaps_, having been added when they joined it.
    for (int64_t i = 0; i < runs_ + (open_ ? 1 : 0); ++i) {
        Run run = openRun_;
        if (i < runs_) {
            run.Offset = end + static_cast<int64_t>(table.NextNumber());
            run.Length = static_cast<int64_t>(table.NextNumber());
            run.Gaps = static_cast<int64_t>(table.NextNumber());
        }
        // The reader is a copy: the next run's gaps start where this run's end, whatever visit read.
        ChunkedBytes::Reader runGaps = gaps;
        if (!visit(run, position, runGaps)) return;
        // Each gap is two numbers, a distance and a length.
        for (int64_t gap = 0; gap < 2 * run.Gaps; ++gap) gaps.NextNumber();
        position += run.Length;
        end = run.Offset + run.Length;
    }
}

// Counts the equal bytes before offset and takes them from the total. For a run at 100 of length
// 18 with the gap (10, 5), offset 112 gives upTo 12 and 2 equal bytes, so 10 differ. The clamp
// makes offsets outside the run give 0 or the whole run. The reader is used up on the way.
int64_t DiffCollector::DifferingIn(const Run& run, ChunkedBytes::Reader& gaps, int64_t offset) {
    const int64_t upTo = std::clamp<int64_t>(offset - run.Offset, 0, run.Length);
    int64_t equal = 0;
    int64_t at = 0;  // in the run
    for (int64_t gap = 0; gap < run.Gaps; ++gap) {
        at += static_cast<int64_t>(gaps.NextNumber());
        const int64_t length = static_cast<int64_t>(gaps.NextNumber());
        if (at >= upTo) break;
        equal += std::min(length, upTo - at);
        at += length;
    }
    return upTo - equal;
}

int64_t DiffCollector::DifferingBefore(int64_t offset) const {
    int64_t count = 0;
    ForEachRun([&](const Run& run, int64_t, ChunkedBytes::Reader& gaps) {
        if (run.Offset >= offset) return false;
        count += DifferingIn(run, gaps, offset);
        return true;
    });
    return count;
}

bool DiffCollector::Differs(int64_t offset) const {
    bool found = false;
    ForEachRun([&](const Run& run, int64_t, ChunkedBytes::Reader& gaps) {
        if (run.Offset > offset) return false;
        if (offset >= run.Offset + run.Length) return true;
        // Each count needs its own reader from the run's first gap, so the copy is made before
        // either is read. The byte differs if the count grows when it is included.
        ChunkedBytes::Reader again = gaps;
        found = DifferingIn(run, gaps, offset + 1) > DifferingIn(run, again, offset);
        return false;
    });
    return found;
}

void DiffCollector::ForEachDifferingRun(
    const std::function<void(int64_t offset, int64_t length, int64_t differing)>& visit) const {
    ForEachRun([&](const Run& run, int64_t, ChunkedBytes::Reader& gaps) {
        visit(run.Offset, run.Length, DifferingIn(run, gaps, run.Offset + run.Length));
        return true;
    });
}

int64_t DiffCollector::NextDiffering(int64_t offset) const {
    int64_t found = -1;
    ForEachRun([&](const Run& run, int64_t, ChunkedBytes::Reader& gaps) {
        if (offset >= run.Offset + run.Length) return true;
        // A run starts and ends with a differing byte, and so does each stretch between its gaps.
        found = std::max(offset, run.Offset);
        // With a run at 100 and the gap (10, 5), offset 112 gives in = 12, which lies in the gap
        // from 10 to 15, so the answer is 115. Offset 50 is raised to the run's start and the
        // answer is 100.
        const int64_t in = found - run.Offset;
        int64_t at = 0;  // in the run
        for (int64_t gap = 0; gap < run.Gaps; ++gap) {
            at += static_cast<int64_t>(gaps.NextNumber());
            const int64_t length = static_cast<int64_t>(gaps.NextNumber());
            if (in < at) break;
            if (in < at + length) {
                found = run.Offset + at + length;
                break;
            }
            at += length;
        }
        return false;
    });
    return found;
}

void DiffCollector::Apply(LocalFile& local, const std::function<void(int64_t done)>& progress) {
    if (!Complete()) throw Exception("the range has not arrived whole, so nothing of it is written");
    if (!keepBytes_) throw Exception("a comparison that kept no bytes has none to write");
    failedAt_ = -1;
    // A run still open at the range's end needs no closing first, since ForEachRun hands it over
    // too. Equal bytes left in pending_ are not part of it.
    ForEachRun([&](const Run& run, int64_t position, ChunkedBytes::Reader&) {
        int64_t written = 0;
        bytes_.Visit(position, run.Length, [&](const uint8_t* data, size_t count) {
            try {
                local.WriteAt(run.Offset + written, data, count);
            } catch (const ELocalFileError& error) {
                // written counts the pieces finished before this one, and error.Done the bytes of
                // this piece that went through. The rethrow leaves both walks, so no later run is
                // written.
                failedAt_ = run.Offset + written + static_cast<int64_t>(error.Done);
                throw;
            }
            written += static_cast<int64_t>(count);
            if (progress) progress(run.Offset + written - First());
        });
        return true;
    });
    if (progress) progress((Stopped() ? Stopped()->Offset : First() + Length()) - First());
}

// The walks visit nothing from here on, so NextDiffering gives -1 and DifferingBefore 0, while
// Differing() and Runs() still answer.
void DiffCollector::Release() {
    bytes_.Clear();
    table_.Clear();
    gaps_.Clear();
    compare_.Release();
    released_ = true;
}

}  // namespace engine
