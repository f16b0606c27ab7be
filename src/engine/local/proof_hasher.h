// The local file hashed for the proof while the mend still works on it: a thread of its own hashes
// the file from its first byte on, as far as the bytes are known to be final (the blocks the
// search found in place, which nothing writes), and once the mend is done, to the end. The proof
// is then of the bytes the file holds, as a hash after the mend would be, but most of it is made
// while the blocks are still searched and fetched. Another thread reads the next bytes while the
// last ones are hashed: the hash of a file of gigabytes is the end of a mend, and reading them
// one after another would add the reads' time to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "digest/digest.h"
#include "engine/local/local_file.h"

namespace engine {

class ProofHasher {
public:
    // Starts the thread; file must outlive the hasher.
    ProofHasher(const LocalFile& file, std::vector<digest::Algorithm> algorithms);
    ~ProofHasher();
    ProofHasher(const ProofHasher&) = delete;
    ProofHasher& operator=(const ProofHasher&) = delete;

    const std::vector<digest::Algorithm>& Algorithms() const { return algorithms_; }
    // No byte before end will be written again (a caller that breaks this gets a digest of bytes
    // the file no longer holds).
    void Allow(int64_t end);
    // Hashes on to size (the file's final size) and gives one digest per algorithm, in their order.
    // progress(done, total) is told on the calling thread while it waits. Fails as the file's reads
    // do, or when the file ends before size (ELocalFileError).
    std::vector<digest::Digest> Finish(int64_t size,
                                       const std::function<void(int64_t done, int64_t total)>& progress);

private:
    // Bytes read, waiting to be hashed.
    struct Chunk {
        std::vector<uint8_t> Bytes;
        size_t Count = 0;
    };
    void Read();
    void Hash();
    // With the lock held: the thread fails the proof (the other one ends too).
    void Fail(std::exception_ptr failure);

    const LocalFile& file_;
    const std::vector<digest::Algorithm> algorithms_;
    std::vector<digest::Hasher> hashers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t allowed_ = 0;
    int64_t read_ = 0;    // bytes read, hashed or waiting in readChunks_
    int64_t hashed_ = 0;  // bytes hashed
    std::deque<Chunk> readChunks_;
    std::vector<Chunk> freeChunks_;
    bool finishing_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread reader_;
    std::thread thread_;
};

}  // namespace engine
