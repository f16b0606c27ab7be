// The differential patch: the fetched bytes of one range are compared with the local file as they
// arrive, only the runs of bytes that differ are kept (with their offsets), and once the whole
// range has arrived as the exact answer, only those runs are written over the local file. Memory:
// the differing bytes, a few bytes of bookkeeping per run, and one block buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/local_compare.h"
#include "engine/local_file.h"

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
    // Compares the bytes of [first, first + length) as they are fed with those of local.
    DiffCollector(const LocalFile& local, int64_t first, int64_t length);

    // The next fetched bytes. Fails with std::bad_alloc when the differing bytes cannot be held.
    void Feed(const uint8_t* data, size_t count);

    int64_t First() const { return compare_.First(); }
    int64_t Length() const { return compare_.Length(); }
    int64_t Received() const { return compare_.Received(); }
    bool Complete() const { return Received() == Length(); }
    // Bytes that differ among those compared so far, and the runs they form.
    int64_t Differing() const { return differing_; }
    int64_t Runs() const { return runs_ + (open_ ? 1 : 0); }
    // Memory held for the differing bytes and their runs.
    int64_t HeldBytes() const { return bytes_.Capacity() + table_.Capacity(); }
    // Where the local file ended (or failed to read) before the range's end: the bytes from there
    // on are neither compared nor counted nor written.
    const std::optional<LocalStop>& Stopped() const { return compare_.Stopped(); }
    // Differing bytes at offsets before offset.
    int64_t DifferingBefore(int64_t offset) const;
    // Whether the byte at offset is one of the differing ones.
    bool Differs(int64_t offset) const;

    // Writes the differing runs over local in offset order, once the whole range has arrived
    // (else it fails and writes nothing). progress(done) tells how far into the range the writing
    // has come, in bytes from First(), after each run and at the end. A failed write stops it:
    // the bytes before it are written, FailedAt() is the offset of the first byte that is not, and
    // the failure (ELocalFileError) is thrown.
    void Apply(LocalFile& local, const std::function<void(int64_t done)>& progress);
    int64_t FailedAt() const { return failedAt_; }
    // Gives the memory back; the counts stay.
    void Release();

private:
    struct Run {
        int64_t Offset;
        int64_t Length;
    };
    // Calls visit for each run, in offset order, with the position of its bytes in bytes_.
    void ForEachRun(const std::function<bool(const Run& run, int64_t position)>& visit) const;
    void CloseRun();
    void Compare(int64_t offset, const uint8_t* fetched, const uint8_t* local, size_t count);

    LocalCompare compare_;
    ChunkedBytes bytes_;  // the differing bytes, run after run
    ChunkedBytes table_;  // per run: the gap since the last run's end and its length, as varints
    int64_t runs_ = 0;    // closed runs in table_
    bool open_ = false;   // a run is growing at the bytes' end
    int64_t openOffset_ = 0;
    int64_t openLength_ = 0;
    int64_t lastEnd_ = 0;  // the end of the last closed run
    int64_t differing_ = 0;
    int64_t failedAt_ = -1;
};
