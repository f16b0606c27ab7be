// Collecting the differing runs of a range as it arrives, and writing them once it is whole.
#include "engine/diff_patch.h"

#include <algorithm>
#include <cstring>

#include "rtl/exception.h"

namespace {

// The first chunk is small, so a few differing bytes cost little; chunks double up to the largest.
constexpr size_t kFirstChunk = 4096;
constexpr size_t kLargestChunk = 1 << 20;
// Equal bytes are skipped this many at a time before they are looked at one by one.
constexpr size_t kStride = 64;

}  // namespace

// Fills the last chunk before adding another, so bytes already stored are never moved, and one
// call's data may be split over several chunks.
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

// Hands out the stored bytes from position on, in order, one piece for each chunk they touch. With
// a first chunk of 4096 bytes, position 4000 and count 200 give pieces of 96 and 104. A range
// reaching past the stored bytes is cut short without an error.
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
            // Position now stands at the next chunk's start if anything is still wanted, so that
            // chunk is read from its first byte.
            position += static_cast<int64_t>(n);
            count -= static_cast<int64_t>(n);
        }
        chunkStart = chunkEnd;
    }
}

void ChunkedBytes::Clear() {
    // Swapping with an empty vector gives back the vector's own memory too, which clear() would
    // keep.
    std::vector<Chunk>().swap(chunks_);
    size_ = 0;
    capacity_ = 0;
}

// lastEnd_ starts at the range's start, so the first run's gap is counted from there, as
// ForEachRun counts it.
DiffCollector::DiffCollector(const LocalFile& local, int64_t first, int64_t length)
    : compare_(local, first, length), lastEnd_(first) {}

void DiffCollector::Feed(const uint8_t* data, size_t count) {
    compare_.Feed(data, count,
                  [this](int64_t offset, const uint8_t* fetched, const uint8_t* local, size_t n) {
                      Compare(offset, fetched, local, n);
                  });
}

// Splits the piece into equal and differing stretches and stores only the fetched bytes that
// differ. A run that reaches the end of the piece stays open, so it goes on in the next call as
// one run, however the data was cut.
void DiffCollector::Compare(int64_t offset, const uint8_t* fetched, const uint8_t* local, size_t count) {
    size_t i = 0;
    while (i < count) {
        if (!open_) {
            while (i + kStride <= count && std::memcmp(fetched + i, local + i, kStride) == 0) i += kStride;
            while (i < count && fetched[i] == local[i]) ++i;
            if (i == count) return;
            open_ = true;
            openOffset_ = offset + static_cast<int64_t>(i);
            openLength_ = 0;
        }
        size_t end = i;
        while (end < count && fetched[end] != local[end]) ++end;
        // When a run left open meets an equal byte at once, end equals i: nothing is appended and
        // the run is just closed.
        bytes_.Append(fetched + i, end - i);
        openLength_ += static_cast<int64_t>(end - i);
        differing_ += static_cast<int64_t>(end - i);
        if (end < count) CloseRun();
        i = end;
    }
}

// Writes the run to table_ as two numbers, the gap since the previous run's end and the length, 7
// bits to a byte, lowest first, with the high bit set while more follow. A gap of 300 and a length
// of 5 become AC 02 05. A 64-bit number takes at most 10 bytes, hence the 20.
void DiffCollector::CloseRun() {
    uint8_t encoded[20];
    size_t size = 0;
    for (uint64_t value :
         {static_cast<uint64_t>(openOffset_ - lastEnd_), static_cast<uint64_t>(openLength_)}) {
        do {
            encoded[size++] = static_cast<uint8_t>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
            value >>= 7;
        } while (value != 0);
    }
    table_.Append(encoded, size);
    lastEnd_ = openOffset_ + openLength_;
    ++runs_;
    open_ = false;
}

// Decodes table_ back into runs, in ascending offset order, until visit returns false. The
// decoding state lives outside the lambda because a number may be split between two chunks of the
// table.
void DiffCollector::ForEachRun(const std::function<bool(const Run& run, int64_t position)>& visit) const {
    bool going = true;
    int64_t position = 0;  // of the run's bytes in bytes_
    int64_t end = First();
    uint64_t value = 0;
    int shift = 0;
    bool lengthNext = false;
    Run run{0, 0};
    table_.Visit(0, table_.Size(), [&](const uint8_t* data, size_t count) {
        for (size_t i = 0; i < count && going; ++i) {
            value |= static_cast<uint64_t>(data[i] & 0x7F) << shift;
            shift += 7;
            if ((data[i] & 0x80) != 0) continue;
            if (!lengthNext) {
                run.Offset = end + static_cast<int64_t>(value);
            } else {
                run.Length = static_cast<int64_t>(value);
                going = visit(run, position);
                position += run.Length;
                end = run.Offset + run.Length;
            }
            lengthNext = !lengthNext;
            value = 0;
            shift = 0;
        }
    });
    // A run still open is not in the table yet, so it is reported last; its bytes follow those of
    // the closed runs.
    if (going && open_) visit(Run{openOffset_, openLength_}, position);
}

int64_t DiffCollector::DifferingBefore(int64_t offset) const {
    int64_t count = 0;
    ForEachRun([&](const Run& run, int64_t) {
        if (run.Offset >= offset) return false;
        // Only the part of a run before offset counts: a run of 10 at 100 adds 4 when offset is
        // 104.
        count += std::min(run.Length, offset - run.Offset);
        return true;
    });
    return count;
}

bool DiffCollector::Differs(int64_t offset) const {
    bool found = false;
    ForEachRun([&](const Run& run, int64_t) {
        // Runs ascend, so once one starts past offset no later one can hold it.
        if (run.Offset > offset) return false;
        found = offset < run.Offset + run.Length;
        return !found;
    });
    return found;
}

// Writes just the differing runs, each at its own offset in the file. A failed write ends it with
// the exception, and the runs written before stay written.
void DiffCollector::Apply(LocalFile& local, const std::function<void(int64_t done)>& progress) {
    if (!Complete()) throw Exception("the range has not arrived whole, so nothing of it is written");
    failedAt_ = -1;
    ForEachRun([&](const Run& run, int64_t position) {
        int64_t written = 0;
        bytes_.Visit(position, run.Length, [&](const uint8_t* data, size_t count) {
            try {
                local.WriteAt(run.Offset + written, data, count);
            } catch (const ELocalFileError& error) {
                // The run's offset, plus the pieces of it already written, plus what the error
                // reports as done of this piece.
                failedAt_ = run.Offset + written + static_cast<int64_t>(error.Done);
                throw;
            }
            written += static_cast<int64_t>(count);
        });
        // Progress is the distance from the range's start to this run's end, so the equal bytes
        // skipped on the way count as done.
        if (progress) progress(run.Offset + run.Length - First());
        return true;
    });
    // Accounts for the equal bytes after the last run, up to where the comparison stopped or, if
    // it did not, to the range's end.
    if (progress) progress((Stopped() ? Stopped()->Offset : First() + Length()) - First());
}

// Gives up the stored bytes and the run table; the counts in runs_ and differing_ are left as they
// are.
void DiffCollector::Release() {
    bytes_.Clear();
    table_.Clear();
    compare_.Release();
}
