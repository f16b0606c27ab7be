// Whether every answer of one job comes from the same copy of the file: the first answer's strong
// ETag is remembered (else its Last-Modified), with the file's size, and a later answer that
// differs stops the job.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/http/http_response.h"
#include "rtl/exception.h"

namespace engine {
// "the server's copy changed during the check (its ETag was ...)": during the job named, with what
// changed.
class EServerChanged : public Exception {
public:
    explicit EServerChanged(const std::string& what, const std::string& job = "check");
    const std::string& What() const { return what_; }

private:
    std::string what_;
};

// What the copy's first answer says of the file beyond its validators, as sent: its mirrors and its
// metalink (Link), its digests (Digest, Repr-Digest).
struct CopyHead {
    std::string Link;
    std::string Digest;
    std::string ReprDigest;
    std::string LastModified;  // as sent, whatever the ETag
};

// Shared by every connection of one job; safe to use from several threads at once.
class Validator {
public:
    // Takes the validators of an answer from the file: the first one sets them, every later one
    // must carry the same, or EServerChanged is thrown. total is the file's size as the answer
    // gives it (-1: not given).
    void Check(const HttpResponse& response, int64_t total);
    // The size the first answer gave, or -1.
    int64_t Total() const;
    // Whether the first answer gave a validator a change of the copy shows in (a strong ETag, or a
    // Last-Modified): without one, only a change of its size can be seen.
    bool Held() const;
    // What the first answer said of the file; empty before the first answer.
    CopyHead Head() const;

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    std::string etag_;          // a strong ETag, or empty
    std::string lastModified_;  // used only without a strong ETag
    int64_t total_ = -1;
    CopyHead head_;
};

}  // namespace engine
