// The proof's hashing thread: it reads what it is allowed to, a megabyte at a time, and waits for more.
#include "engine/local/proof_hasher.h"

#include <algorithm>
#include <chrono>

#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

constexpr int64_t kReadBytes = 1 << 20;

}  // namespace

ProofHasher::ProofHasher(const LocalFile& file, std::vector<digest::Algorithm> algorithms)
    : file_(file), algorithms_(std::move(algorithms)) {
    for (const digest::Algorithm algorithm : algorithms_) hashers_.emplace_back(algorithm);
    thread_ = std::thread([this] { Hash(); });
}

ProofHasher::~ProofHasher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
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

void ProofHasher::Hash() {
    std::vector<uint8_t> buffer(static_cast<size_t>(kReadBytes));
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock,
                      [&] { return stop_ || hashed_ < allowed_ || (finishing_ && hashed_ == allowed_); });
        if (stop_ || (finishing_ && hashed_ == allowed_)) return;
        const int64_t at = hashed_;
        const size_t want = static_cast<size_t>(std::min(kReadBytes, allowed_ - hashed_));
        lock.unlock();
        try {
            // A hole of a sparse file is hashed as the zeros it reads as, without reading it.
            const bool hole = file_.ZerosUntil(at) >= at + static_cast<int64_t>(want);
            if (hole) std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(want), 0);
            const size_t got = hole ? want : file_.ReadAt(at, buffer.data(), want);
            if (got == 0)
                throw ELocalFileError("the local file " + file_.Path() + " ended at byte " + IntToStr(at) +
                                          " while it was hashed",
                                      kIoReadBeyondEnd, 0);
            for (digest::Hasher& hasher : hashers_)
                hasher.Update(std::span<const uint8_t>(buffer.data(), got));
            lock.lock();
            hashed_ += static_cast<int64_t>(got);
        } catch (...) {
            lock.lock();
            failure_ = std::current_exception();
            changed_.notify_all();
            return;
        }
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
        if (progress) progress(std::min(hashed_, size), size);
        if (changed_.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return failure_ || hashed_ >= size; }))
            break;
    }
    if (failure_) std::rethrow_exception(failure_);
    if (hashed_ != size)
        throw Exception("The proof was hashed past the file's end, at byte " + IntToStr(hashed_));
    lock.unlock();
    if (progress) progress(size, size);
    std::vector<digest::Digest> digests;
    // The thread has stopped reading: what it hashed is all there is, and it waits to be ended.
    for (digest::Hasher& hasher : hashers_) digests.push_back(hasher.Final());
    return digests;
}

}  // namespace engine
