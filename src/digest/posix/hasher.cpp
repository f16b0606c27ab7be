// The hasher over nettle, whose digest functions also start the context afresh, so a hasher is
// reused with no further set-up.
#include <nettle/md4.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include "digest/digest.h"

namespace digest {

// Holds one nettle context in a union, since a hasher works with a single algorithm for its whole
// message. The algorithm_ field tells which member is in use, so the constructor, Update and Final
// all switch on it and must agree.
struct Hasher::State {
    union {
        md4_ctx md4;
        sha1_ctx sha1;
        sha256_ctx sha256;
    };
};

Hasher::Hasher(Algorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
    switch (algorithm_) {
        case Algorithm::Md4: md4_init(&state_->md4); break;
        case Algorithm::Sha1: sha1_init(&state_->sha1); break;
        case Algorithm::Sha256: sha256_init(&state_->sha256); break;
    }
}

// These are defaulted here, not in the header, because unique_ptr can delete a State only where
// the type is complete.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&& other) noexcept = default;
Hasher& Hasher::operator=(Hasher&& other) noexcept = default;

void Hasher::Update(std::span<const uint8_t> bytes) {
    // An empty span may carry a null pointer, which is thus not passed on to nettle.
    if (bytes.empty()) return;
    switch (algorithm_) {
        case Algorithm::Md4: md4_update(&state_->md4, bytes.size(), bytes.data()); break;
        case Algorithm::Sha1: sha1_update(&state_->sha1, bytes.size(), bytes.data()); break;
        case Algorithm::Sha256: sha256_update(&state_->sha256, bytes.size(), bytes.data()); break;
    }
}

Digest Hasher::Final() {
    uint8_t out[kMaxDigestSize];
    // Only this many bytes of out are written, 16 for MD4 for instance, and only those go into the
    // Digest.
    const size_t size = DigestSize(algorithm_);
    switch (algorithm_) {
        case Algorithm::Md4: md4_digest(&state_->md4, size, out); break;
        case Algorithm::Sha1: sha1_digest(&state_->sha1, size, out); break;
        case Algorithm::Sha256: sha256_digest(&state_->sha256, size, out); break;
    }
    return Digest(std::span<const uint8_t>(out, size));
}

}  // namespace digest
