// The differential patch: the fetched bytes of one range are compared with the local file as they
// arrive, only the runs of bytes that differ are kept (with their offsets; runs apart by at most
// kGap equal bytes are kept as one, the equal bytes with them), and once the whole range has
// arrived as the exact answer, only those runs are written over the local file. Memory: the runs'
// bytes, a few bytes of bookkeeping per run and per gap inside one, and one block buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/local/local_compare.h"
#include "engine/local/local_file.h"

namespace engine {
// Bytes appended in chunks that never move, so holding many of them never copies them again.
class ChunkedBytes {
public:
    void Append(const uint8_t* data, size_t count);
    int64_t Size() const { return size_; }
    // Memory taken, the unused room of the last chunk included.
    int64_t Capacity() const { return capacity_; }
    // Calls piece(data, count) for the count bytes from position on, chunk by chunk.
    void Visit(int64_t position, int64_t count,
               const std::function<void(const uint8_t*, size_t)>& piece) const;
    void Clear();
    // Appends an unsigned number in 7-bit groups; a Reader reads such numbers back in order.
    void AppendNumber(uint64_t value);
    class Reader {
    public:
        explicit Reader(const ChunkedBytes& bytes) : bytes_(&bytes) {}
        uint64_t NextNumber();

    private:
        const ChunkedBytes* bytes_;
        size_t chunk_ = 0;
        size_t at_ = 0;
    };

private:
    struct Chunk {
        std::unique_ptr<uint8_t[]> data;
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<Chunk> chunks_;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
};

class DiffCollector {
public:
    // Runs of differing bytes apart by this many equal bytes or fewer are written as one, those
    // equal bytes with them (they are the server's bytes too): far fewer writes where damage is
    // random bytes, which match the old ones here and there. They are never counted as differing.
    static constexpr size_t kGap = 16;

    // What is kept of the differing bytes: the bytes themselves, to be written, or only where the
    // runs are and how many bytes of them differ (a comparison that writes nothing holds no bytes).
    enum class Keep { Bytes, Counts };

    // Compares the bytes of [first, first + length) as they are fed with those of local, which is
    // read readBlock bytes at a time.
    DiffCollector(const LocalFile& local, int64_t first, int64_t length,
                  size_t readBlock = LocalCompare::kBlock, Keep keep = Keep::Bytes);

    // The next fetched bytes. Fails with std::bad_alloc when the differing bytes cannot be held.
    void Feed(const uint8_t* data, size_t count);

    int64_t First() const { return compare_.First(); }
    int64_t Length() const { return compare_.Length(); }
    int64_t Received() const { return compare_.Received(); }
    bool Complete() const { return Received() == Length(); }
    // Bytes that differ among those compared so far, and the runs they form (each written at once).
    int64_t Differing() const { return differing_; }
    int64_t Runs() const { return runs_ + (open_ ? 1 : 0); }
    // Memory held for the runs.
    int64_t HeldBytes() const { return bytes_.Capacity() + table_.Capacity() + gaps_.Capacity(); }
    // Where the local file ended (or failed to read) before the range's end: the bytes from there
    // on are neither compared nor counted nor written.
    const std::optional<LocalStop>& Stopped() const { return compare_.Stopped(); }
    // Differing bytes at offsets before offset.
    int64_t DifferingBefore(int64_t offset) const;
    // Whether the byte at offset is one of the differing ones.
    bool Differs(int64_t offset) const;
    // Calls visit for each run in offset order: where it starts (a differing byte), how long it is
    // (up to its last differing byte, the equal bytes inside it included), and how many of its
    // bytes differ.
    void ForEachDifferingRun(
        const std::function<void(int64_t offset, int64_t length, int64_t differing)>& visit) const;
    // The first differing byte at offset or after it; -1 when there is none.
    int64_t NextDiffering(int64_t offset) const;

    // Writes the runs over local in offset order, once the whole range has arrived (else it fails
    // and writes nothing; so does a collector that keeps only counts). progress(done) tells how far into the
    // range the writing has come, in bytes from First(), after each write (a long run is written in pieces)
    // and at the end, where it is the bytes compared. A failed write stops it: the bytes before it are
    // written, FailedAt() is the offset of the first byte that is not (its byte may be a differing one or
    // not: Differs tells), and the failure (ELocalFileError) is thrown.
    void Apply(LocalFile& local, const std::function<void(int64_t done)>& progress);
    int64_t FailedAt() const { return failedAt_; }
    // Gives the memory back; the counts stay, the runs are gone.
    void Release();

private:
    struct Run {
        int64_t Offset = 0;
        int64_t Length = 0;  // the equal bytes inside it included
        int64_t Gaps = 0;    // stretches of equal bytes inside it
    };
    // Calls visit for each run, in offset order, with the position of its bytes in bytes_ and the
    // reader of its gaps (each: the count of bytes since the last gap's end or the run's start,
    // then the gap's length). visit returns false to stop.
    void ForEachRun(
        const std::function<bool(const Run& run, int64_t position, ChunkedBytes::Reader& gaps)>& visit) const;
    // Differing bytes of run before offset.
    static int64_t DifferingIn(const Run& run, ChunkedBytes::Reader& gaps, int64_t offset);
    void OpenRun(int64_t offset);
    void CloseRun();
    void Compare(int64_t offset, const uint8_t* fetched, const uint8_t* local, size_t count);

    LocalCompare compare_;
    ChunkedBytes bytes_;  // the runs' bytes, run after run
    ChunkedBytes table_;  // per run: the distance from the last run's end, its length, its gaps
    ChunkedBytes gaps_;   // per gap inside a run: as the reader of ForEachRun gives it
    int64_t runs_ = 0;    // closed runs in table_
    bool open_ = false;   // a run is growing at the bytes' end
    Run openRun_;
    int64_t openGapEnd_ = 0;      // where in the open run its last gap ended
    uint8_t pending_[kGap] = {};  // equal bytes after the open run's last differing one
    size_t pendingCount_ = 0;
    int64_t lastEnd_ = 0;  // the end of the last closed run
    int64_t differing_ = 0;
    int64_t failedAt_ = -1;
    bool released_ = false;
    bool keepBytes_ = true;
};

}  // namespace engine
