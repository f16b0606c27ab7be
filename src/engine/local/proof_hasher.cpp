// The proof's two threads: one reads what it is allowed to, a megabyte at a time, a few ahead, the
// other hashes what was read; each waits for more.
#include "engine/local/proof_hasher.h"

#include <algorithm>
#include <chrono>

#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// Hashes a file on two threads joined by a bounded queue. Allow raises the limit, Read queues
// chunks up to it, Hash takes them in file order, and Finish sets the final limit and waits for
// the hashed count to reach it. Counters, queues and flags are shared under mutex_, while file
// reads and digest updates run with it released. A failure in either thread is kept in failure_,
// ends both, and is rethrown by Finish.
constexpr int64_t kReadBytes = 1 << 20;
// Chunks read ahead of the hash, at most.
constexpr size_t kChunksAhead = 2;

}  // namespace

ProofHasher::ProofHasher(const LocalFile& file, std::vector<digest::Algorithm> algorithms)
    : file_(file), algorithms_(std::move(algorithms)) {
    for (const digest::Algorithm algorithm : algorithms_) hashers_.emplace_back(algorithm);
    // Started only after hashers_ is filled, because Hash uses that vector without the lock.
    thread_ = std::thread([this] { Hash(); });
    try {
        reader_ = std::thread([this] { Read(); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        // No destructor runs for an object whose constructor throws, and destroying a joinable
        // std::thread terminates the program, so the first thread is ended here.
        thread_.join();
        throw;
    }
}

ProofHasher::~ProofHasher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
    thread_.join();
}

void ProofHasher::Allow(int64_t end) {
    {
        std::lock_guard lock(mutex_);
        if (end <= allowed_) return;
        allowed_ = end;
    }
    changed_.notify_all();
}

void ProofHasher::Fail(std::exception_ptr failure) {
    // The first failure is kept; a later one from the other thread would hide the cause.
    if (!failure_) failure_ = std::move(failure);
    changed_.notify_all();
}

void ProofHasher::Read() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            // Having read up to the limit ends the thread only once Finish has set finishing_;
            // before that, Allow may still raise it. With two chunks queued and one being hashed,
            // at most three buffers exist.
            return stop_ || failure_ || (read_ < allowed_ && readChunks_.size() < kChunksAhead) ||
                   (finishing_ && read_ == allowed_);
        });
        if (stop_ || failure_ || (finishing_ && read_ == allowed_)) return;
        const int64_t at = read_;
        // With 2,500,000 bytes allowed and 2,097,152 read, this asks for the remaining 402,848.
        const size_t want = static_cast<size_t>(std::min(kReadBytes, allowed_ - read_));
        Chunk chunk;
        if (!freeChunks_.empty()) {
            chunk = std::move(freeChunks_.back());
            freeChunks_.pop_back();
        }
        lock.unlock();
        try {
            chunk.Bytes.resize(static_cast<size_t>(kReadBytes));
            // A hole of a sparse file is hashed as the zeros it reads as, without reading it.
            const bool hole = file_.ZerosUntil(at) >= at + static_cast<int64_t>(want);
            if (hole)
                std::fill(chunk.Bytes.begin(), chunk.Bytes.begin() + static_cast<std::ptrdiff_t>(want), 0);
            chunk.Count = hole ? want : file_.ReadAt(at, chunk.Bytes.data(), want);
            // A short read is no failure: read_ moves on by what came, and the next turn continues
            // there. Only a read of nothing means the file ended early.
            if (chunk.Count == 0)
                throw ELocalFileError("the local file " + file_.Path() + " ended at byte " + IntToStr(at) +
                                          " while it was hashed",
                                      kIoReadBeyondEnd, 0);
        } catch (...) {
            lock.lock();
            Fail(std::current_exception());
            return;
        }
        lock.lock();
        read_ += static_cast<int64_t>(chunk.Count);
        readChunks_.push_back(std::move(chunk));
        changed_.notify_all();
    }
}

void ProofHasher::Hash() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || failure_ || !readChunks_.empty(); });
        if (stop_ || failure_) return;
        Chunk chunk = std::move(readChunks_.front());
        readChunks_.pop_front();
        // The queue has room again, so the reader can go on while this chunk is hashed.
        changed_.notify_all();
        lock.unlock();
        try {
            for (digest::Hasher& hasher : hashers_)
                hasher.Update(std::span<const uint8_t>(chunk.Bytes.data(), chunk.Count));
        } catch (...) {
            lock.lock();
            Fail(std::current_exception());
            return;
        }
        lock.lock();
        hashed_ += static_cast<int64_t>(chunk.Count);
        freeChunks_.push_back(std::move(chunk));
        changed_.notify_all();
    }
}

std::vector<digest::Digest> ProofHasher::Finish(
    int64_t size, const std::function<void(int64_t done, int64_t total)>& progress) {
    std::unique_lock lock(mutex_);
    allowed_ = size;
    finishing_ = true;
    changed_.notify_all();
    for (;;) {
        // Called with mutex_ held, so the callback must not call Allow, which takes the same lock.
        if (progress) progress(std::min(hashed_, size), size);
        // The timeout lets progress be told about every 100 ms even when nothing changes.
        if (changed_.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return failure_ || (hashed_ >= size && readChunks_.empty()); }))
            break;
    }
    if (failure_) std::rethrow_exception(failure_);
    if (hashed_ != size)
        throw Exception("The proof was hashed past the file's end, at byte " + IntToStr(hashed_));
    lock.unlock();
    if (progress) progress(size, size);
    std::vector<digest::Digest> digests;
    // The threads have stopped: the reader has read up to size and the hasher hashed it; what it
    // hashed is all there is, and they wait to be ended.
    for (digest::Hasher& hasher : hashers_) digests.push_back(hasher.Final());
    return digests;
}

}  // namespace engine
