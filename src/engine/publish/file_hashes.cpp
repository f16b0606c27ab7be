// One read of a file feeding every hash publishing needs: the calling thread reads the file in
// chunks from a fixed pool (so memory stays bounded however large the file is), each whole-file
// digest takes every chunk in order on a thread of its own, and workers hash the blocks of each
// chunk and each piece once all its bytes have been read. A chunk goes back to the pool when the
// last of them is done with it.
#include "engine/publish/file_hashes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/mend/zsync_control.h"
#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// Read at a time; a whole number of blocks, since blocks are powers of two up to kMostHashedBlock.
constexpr int64_t kChunkBytes = int64_t{1} << 20;
// Progress is told this often.
constexpr int64_t kReportEvery = int64_t{16} << 20;

struct Chunk {
    int64_t Offset = 0;
    size_t Size = 0;
    std::vector<uint8_t> Bytes;
    std::span<const uint8_t> Span(int64_t from, int64_t to) const {  // file offsets, within the chunk
        return {Bytes.data() + (from - Offset), static_cast<size_t>(to - from)};
    }
};
using HeldChunk = std::shared_ptr<const Chunk>;

// The first failure of any thread, which stops them all.
class Failure {
public:
    void Set(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = error;
        failed_ = true;
    }
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }
    void Rethrow() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

// A fixed number of chunk buffers. Take waits for one to come back; a chunk handed out returns
// itself when its last holder lets go.
class ChunkPool : public std::enable_shared_from_this<ChunkPool> {
public:
    ChunkPool(size_t count, size_t bytes) {
        for (size_t i = 0; i < count; ++i) {
            free_.push_back(std::make_unique<Chunk>());
            free_.back()->Bytes.resize(bytes);
        }
    }
    // Nothing once stopped.
    std::unique_ptr<Chunk> Take(const Failure& failure) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (free_.empty() && !failure.Failed()) returned_.wait_for(lock, std::chrono::milliseconds(50));
        if (failure.Failed()) return nullptr;
        std::unique_ptr<Chunk> chunk = std::move(free_.back());
        free_.pop_back();
        return chunk;
    }
    HeldChunk Hold(std::unique_ptr<Chunk> chunk) {
        std::shared_ptr<ChunkPool> pool = shared_from_this();
        return HeldChunk(chunk.release(),
                         [pool](const Chunk* back) { pool->Give(const_cast<Chunk*>(back)); });
    }

private:
    void Give(Chunk* chunk) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.emplace_back(chunk);
        }
        returned_.notify_one();
    }
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Chunk>> free_;
};

// Items handed from the reader to one or more threads, in order; closed when no more will come.
template <typename Item>
class Queue {
public:
    void Push(Item item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }
    void Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    // Nothing once closed and empty.
    std::optional<Item> Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> items_;
    bool closed_ = false;
};

// What a worker keeps: its own hashers, set up once.
struct WorkerHashers {
    explicit WorkerHashers(const HashPlan& plan) : Strong(plan.Strong), Piece(plan.PieceAlgorithm) {}
    digest::Hasher Strong, Piece;
};
using Task = std::function<void(WorkerHashers&)>;

class Hashing {
public:
    Hashing(const LocalFile& file, int64_t size, const HashPlan& plan, int threads)
        : file_(file),
          size_(size),
          plan_(plan),
          workers_(std::max(1, threads - static_cast<int>(plan.Whole.size()))) {
        const int64_t pieceChunks = plan.PieceSize > 0 ? (plan.PieceSize + kChunkBytes - 1) / kChunkBytes : 0;
        chunkBytes_ = std::max(kChunkBytes, plan.BlockSize);
        pool_ = std::make_shared<ChunkPool>(static_cast<size_t>(24 + 2 * workers_ + 2 * pieceChunks),
                                            static_cast<size_t>(chunkBytes_));
        result_.Size = size;
        result_.Whole.resize(plan.Whole.size());
        if (plan.BlockSize > 0) {
            const int64_t blocks = size / plan.BlockSize + (size % plan.BlockSize != 0);
            record_ = static_cast<size_t>(plan.RsumBytes + plan.StrongBytes);
            result_.BlockTable.resize(static_cast<size_t>(blocks) * record_);
        }
        if (plan.PieceSize > 0)
            result_.Pieces.resize(static_cast<size_t>(size / plan.PieceSize + (size % plan.PieceSize != 0)));
    }

    FileHashes Run(const std::function<void(int64_t, int64_t)>& progress) {
        std::vector<Queue<HeldChunk>> wholeQueues(plan_.Whole.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < plan_.Whole.size(); ++i)
            threads.emplace_back([this, i, &wholeQueues] { HashWhole(i, wholeQueues[i]); });
        for (int i = 0; i < workers_; ++i) threads.emplace_back([this] { Work(); });
        try {
            Read(wholeQueues, progress);
        } catch (...) {
            failure_.Set(std::current_exception());
        }
        for (Queue<HeldChunk>& queue : wholeQueues) queue.Close();
        tasks_.Close();
        for (std::thread& thread : threads) thread.join();
        failure_.Rethrow();
        return std::move(result_);
    }

private:
    void Read(std::vector<Queue<HeldChunk>>& wholeQueues,
              const std::function<void(int64_t, int64_t)>& progress) {
        if (progress) progress(0, size_);
        std::deque<HeldChunk> pieceChunks;  // the chunks of the piece not yet read whole
        int64_t nextPiece = 0;
        for (int64_t at = 0; at < size_ && !failure_.Failed();) {
            std::unique_ptr<Chunk> chunk = pool_->Take(failure_);
            if (!chunk) return;
            const size_t want = static_cast<size_t>(std::min(chunkBytes_, size_ - at));
            // A read is short only at the end of the file.
            const size_t got = file_.ReadAt(at, chunk->Bytes.data(), want);
            if (got < want)
                throw ELocalFileError("the file " + file_.Path() + " ended at byte " +
                                          IntToStr(at + static_cast<int64_t>(got)) + " while it was hashed",
                                      kIoReadBeyondEnd, 0);
            chunk->Offset = at;
            chunk->Size = want;
            const HeldChunk held = pool_->Hold(std::move(chunk));
            at += static_cast<int64_t>(want);

            for (Queue<HeldChunk>& queue : wholeQueues) queue.Push(held);
            if (plan_.BlockSize > 0)
                tasks_.Push([this, held](WorkerHashers& h) { HashBlocks(*held, h.Strong); });
            if (plan_.PieceSize > 0) {
                pieceChunks.push_back(held);
                for (;; ++nextPiece) {
                    const int64_t first = nextPiece * plan_.PieceSize;
                    const int64_t end = std::min(size_, first + plan_.PieceSize);
                    if (first >= size_ || end > at) break;
                    std::vector<HeldChunk> covering;
                    for (const HeldChunk& c : pieceChunks)
                        if (c->Offset < end && c->Offset + static_cast<int64_t>(c->Size) > first)
                            covering.push_back(c);
                    tasks_.Push([this, covering, first, end, index = nextPiece](WorkerHashers& h) {
                        HashPiece(covering, first, end, static_cast<size_t>(index), h.Piece);
                    });
                    // Chunks that end where the next piece starts are no longer needed here.
                    while (!pieceChunks.empty() &&
                           pieceChunks.front()->Offset + static_cast<int64_t>(pieceChunks.front()->Size) <=
                               end)
                        pieceChunks.pop_front();
                }
            }
            if (progress && (at % kReportEvery == 0 || at == size_)) progress(at, size_);
        }
    }

    void HashWhole(size_t index, Queue<HeldChunk>& queue) {
        try {
            digest::Hasher hasher(plan_.Whole[index]);
            while (std::optional<HeldChunk> chunk = queue.Pop()) {
                if (failure_.Failed()) continue;  // drained, so the chunks go back
                hasher.Update(std::span<const uint8_t>((*chunk)->Bytes.data(), (*chunk)->Size));
            }
            result_.Whole[index] = hasher.Final();
        } catch (...) {
            failure_.Set(std::current_exception());
        }
    }

    void Work() {
        try {
            WorkerHashers hashers(plan_);
            while (std::optional<Task> task = tasks_.Pop())
                if (!failure_.Failed()) (*task)(hashers);
        } catch (...) {
            failure_.Set(std::current_exception());
            while (tasks_.Pop()) {  // the rest dropped, so their chunks go back
            }
        }
    }

    void HashBlocks(const Chunk& chunk, digest::Hasher& strong) {
        static constexpr uint8_t kZeros[4096] = {};
        const int64_t blockSize = plan_.BlockSize;
        const int64_t end = chunk.Offset + static_cast<int64_t>(chunk.Size);
        for (int64_t at = chunk.Offset; at < end; at += blockSize) {
            const std::span<const uint8_t> bytes = chunk.Span(at, std::min(end, at + blockSize));
            uint8_t* record = result_.BlockTable.data() + static_cast<size_t>(at / blockSize) * record_;
            const uint32_t rsum = ZsyncRollingChecksum(bytes, blockSize);
            for (int i = 0; i < plan_.RsumBytes; ++i)
                record[i] = static_cast<uint8_t>(rsum >> (8 * (plan_.RsumBytes - 1 - i)));
            strong.Update(bytes);
            // The last block is hashed padded with zeros to the block size.
            for (int64_t padding = blockSize - static_cast<int64_t>(bytes.size()); padding > 0;) {
                const size_t piece = static_cast<size_t>(std::min<int64_t>(padding, sizeof kZeros));
                strong.Update(std::span<const uint8_t>(kZeros, piece));
                padding -= static_cast<int64_t>(piece);
            }
            const digest::Digest hash = strong.Final();
            std::copy_n(hash.Bytes().begin(), plan_.StrongBytes, record + plan_.RsumBytes);
        }
    }

    void HashPiece(const std::vector<HeldChunk>& covering, int64_t first, int64_t end, size_t index,
                   digest::Hasher& hasher) {
        for (const HeldChunk& chunk : covering) {
            const int64_t from = std::max(first, chunk->Offset);
            const int64_t to = std::min(end, chunk->Offset + static_cast<int64_t>(chunk->Size));
            hasher.Update(chunk->Span(from, to));
        }
        result_.Pieces[index] = hasher.Final();
    }

    const LocalFile& file_;
    const int64_t size_;
    const HashPlan& plan_;
    const int workers_;
    int64_t chunkBytes_ = kChunkBytes;
    size_t record_ = 0;
    std::shared_ptr<ChunkPool> pool_;
    Queue<Task> tasks_;
    Failure failure_;
    FileHashes result_;
};

}  // namespace

FileHashes HashFile(const LocalFile& file, int64_t size, const HashPlan& plan, int threads,
                    const std::function<void(int64_t done, int64_t total)>& progress) {
    if (plan.BlockSize > 0 &&
        (plan.BlockSize > kMostHashedBlock || (plan.BlockSize & (plan.BlockSize - 1)) != 0))
        throw Exception("a block size of " + IntToStr(plan.BlockSize) + " bytes cannot be hashed here");
    if (plan.PieceSize > kMostHashedPiece)
        throw Exception("a piece size of " + IntToStr(plan.PieceSize) + " bytes cannot be hashed here");
    Hashing hashing(file, size, plan, threads);
    return hashing.Run(progress);
}

}  // namespace engine
