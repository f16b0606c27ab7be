// Digests of the local file's first bytes, every algorithm asked for in one reading of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "digest/digest.h"
#include "engine/local/local_file.h"

namespace engine {
// The digests of the first length bytes of local, in the order of algorithms. progress(done, total)
// counts the bytes hashed. Fails when the file cannot be read or ends before length
// (ELocalFileError).
std::vector<digest::Digest> HashLocalFile(const LocalFile& local, int64_t length,
                                          const std::vector<digest::Algorithm>& algorithms,
                                          const std::function<void(int64_t done, int64_t total)>& progress);

}  // namespace engine
