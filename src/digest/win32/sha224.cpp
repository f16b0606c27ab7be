// SHA-224 (FIPS 180-4, sections 4.1.2, 4.2.2, 5.1.1, 5.3.2 and 6.2), checked by the digest layer's
// published test vectors.
#include "digest/win32/sha224.h"

#include <cstring>

namespace digest_win32 {
namespace {

// Hashes a message into a 28-byte digest, 64 bytes at a time. Update hands whole blocks to
// Compress, which folds each into state_, and holds the remainder in pending_. Final pads that
// remainder, compresses it, writes the digest from state_ and calls Reset, so the object is ready
// for another message. Between calls pendingSize_ stays below 64, which both Update and Final rely
// on.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kStart[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

// n must lie between 1 and 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr uint32_t Rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

uint32_t BigEndian(const uint8_t* p) {
    // Each byte is widened before its shift, as a plain uint8_t would become a signed int and p[0]
    // could reach the sign bit. Reading by bytes also needs no alignment of p.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

void Sha224::Reset() {
    std::memcpy(state_, kStart, sizeof state_);
    pendingSize_ = 0;
    total_ = 0;
}

// The block's 16 words are stretched to 64, one for each round, and the rounds work on copies of
// the state. Sums wrap modulo 2^32, as the algorithm requires.
void Sha224::Compress(const uint8_t* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = BigEndian(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t t1 =
            h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha224::Update(std::span<const uint8_t> bytes) {
    total_ += bytes.size();
    const uint8_t* next = bytes.data();
    size_t left = bytes.size();
    if (pendingSize_ > 0) {
        // With 60 bytes pending and 10 arriving, 4 complete the block and the other 6 become the
        // new remainder.
        const size_t taken = left < sizeof pending_ - pendingSize_ ? left : sizeof pending_ - pendingSize_;
        std::memcpy(pending_ + pendingSize_, next, taken);
        pendingSize_ += taken;
        next += taken;
        left -= taken;
        // Leaves before the end of the method, which would set pendingSize_ to the nothing that is
        // left and lose the bytes gathered.
        if (pendingSize_ < sizeof pending_) return;
        Compress(pending_);
        pendingSize_ = 0;
    }
    for (; left >= sizeof pending_; left -= sizeof pending_, next += sizeof pending_) Compress(next);
    std::memcpy(pending_, next, left);
    pendingSize_ = left;
}

void Sha224::Final(uint8_t* out) {
    // The message, a 1 bit, zeros up to 8 bytes short of a block's end, and its length in bits.
    const uint64_t bits = total_ * 8;
    pending_[pendingSize_++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte message with its 0x80 fills 56 and
    // fits in one block; a 56-byte one fills 57, so this block is closed with zeros and the length
    // goes into another.
    if (pendingSize_ > sizeof pending_ - 8) {
        std::memset(pending_ + pendingSize_, 0, sizeof pending_ - pendingSize_);
        Compress(pending_);
        pendingSize_ = 0;
    }
    std::memset(pending_ + pendingSize_, 0, sizeof pending_ - 8 - pendingSize_);
    for (int i = 0; i < 8; ++i) pending_[sizeof pending_ - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    Compress(pending_);
    // Seven words are written, most significant byte first; the eighth, state_[7], is left out of
    // the digest.
    for (size_t i = 0; i < kDigestSize / 4; ++i) {
        out[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(state_[i]);
    }
    Reset();
}

}  // namespace digest_win32
