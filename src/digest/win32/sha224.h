// SHA-224 as FIPS 180-4 defines it (SHA-256's compression from another starting value, the
// digest cut to 28 bytes), for Windows, whose CNG has every other algorithm here but not this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace digest_win32 {

class Sha224 {
public:
    static constexpr size_t kDigestSize = 28;

    Sha224() { Reset(); }
    void Update(std::span<const uint8_t> bytes);
    // Writes the digest of everything fed since the last Final and starts the next message.
    void Final(uint8_t* out);

private:
    void Reset();
    void Compress(const uint8_t* block);

    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pendingSize_ = 0;
    uint64_t total_ = 0;  // bytes fed to this message
};

}  // namespace digest_win32
