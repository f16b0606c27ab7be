// How fast the digest layer and the zsync block check go on this machine: MD4, MD5 and SHA-224 of
// every 2 KiB block (one hasher reused, as the mend checks a file against a control file), every
// algorithm over a whole buffer, the rolling checksum, and the whole block check. Prints MB/s
// (10^6 bytes a second), the best of three runs over an in-memory buffer.
//
//   tessaly_digest_speed [MiB]   (256 MiB by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "engine/mend/zsync_control.h"

using namespace engine;

namespace {

constexpr size_t kBlock = 2048;

double BestRate(size_t bytes, const std::function<void()>& run) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(bytes) / seconds / 1e6);
    }
    return best;
}

void Print(const std::string& what, double rate) { std::printf("  %-38s %8.0f\n", what.c_str(), rate); }

// A control file for data in 2 KiB blocks whose table says nothing true: the check does all its
// work for every block either way.
ZsyncControl ControlFor(size_t length) {
    const std::string header = "zsync: 0.6.2\nBlocksize: " + std::to_string(kBlock) +
                               "\nLength: " + std::to_string(length) +
                               "\nHash-Lengths: 2,2,4\nSHA-1: " + std::string(40, '0') + "\n\n";
    // Made at its full size at once: GCC 12 at -O3 takes the growth of a vector made from the
    // header for an overflow.
    std::vector<uint8_t> bytes(header.size() + (length + kBlock - 1) / kBlock * 6);
    std::copy(header.begin(), header.end(), bytes.begin());
    return ZsyncControl::Parse(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::vector<uint8_t> data(mib << 20);
    std::mt19937_64 random(20261223);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint64_t value = random();
        for (int k = 0; k < 8; ++k) data[i + k] = static_cast<uint8_t>(value >> (8 * k));
    }
    const std::span<const uint8_t> all(data);
    volatile uint32_t sink = 0;

    std::printf("%zu MiB in memory, MB/s (best of 3)\n", mib);
    for (const digest::Algorithm algorithm :
         {digest::Algorithm::Md4, digest::Algorithm::Md5, digest::Algorithm::Sha224}) {
        digest::Hasher hasher(algorithm);
        Print(std::string(digest::AlgorithmName(algorithm)) + " of each 2 KiB block",
              BestRate(data.size(), [&] {
                  for (size_t pos = 0; pos < data.size(); pos += kBlock) {
                      hasher.Update(all.subspan(pos, kBlock));
                      sink = sink + hasher.Final().Bytes()[0];
                  }
              }));
    }
    for (const digest::Algorithm algorithm : digest::kAlgorithms) {
        Print(std::string(digest::AlgorithmName(algorithm)) + " of the whole buffer",
              BestRate(data.size(), [&] {
                  digest::Hasher hasher(algorithm);
                  for (size_t pos = 0; pos < data.size(); pos += 1 << 20)
                      hasher.Update(all.subspan(pos, 1 << 20));
                  sink = sink + hasher.Final().Bytes()[0];
              }));
    }
    Print("rolling checksum of each 2 KiB block", BestRate(data.size(), [&] {
              for (size_t pos = 0; pos < data.size(); pos += kBlock)
                  sink = sink + ZsyncRollingChecksum(all.subspan(pos, kBlock), kBlock);
          }));
    {
        const ZsyncControl control = ControlFor(data.size());
        digest::Hasher md4(digest::Algorithm::Md4);
        Print("zsync check of each 2 KiB block", BestRate(data.size(), [&] {
                  for (int64_t block = 0; block < control.BlockCount(); ++block)
                      sink = sink + control.BlockMatches(block, all.subspan(block * kBlock, kBlock), md4);
              }));
    }
    return sink == 0xffffffffu ? 1 : 0;
}
