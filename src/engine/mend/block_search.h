// The searches of files for the control file's blocks, each on several threads: the local file's
// blocks checked where they stand, then stretches of a file (the local file's that hold no block
// in place, a seed's whole) searched at every offset with the rolling checksum, as the format
// documents it: the weak checksum of a window (with two sequential matches, of the window after
// it too) rolled one byte at a time, confirmed by the strong checksum. After a block is found the
// search goes on a block further, where the next block of the server's copy is looked for first:
// a run of blocks that moved together is found block after block with no rolling.
//
// A file is searched in segments of a few megabytes, each by one thread, that overlap by a block
// so that a run crossing a segment's end is followed to its last block; what the threads find
// goes to one FoundBlocks, which keeps the same place whatever their order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/local/byte_range.h"
#include "engine/local/local_file.h"
#include "engine/mend/block_index.h"
#include "engine/mend/found_blocks.h"

namespace engine {

// Blocks larger than this are not searched for at every offset (the windows would not fit the
// memory the search may use): only where they stand.
constexpr int64_t kMostSearchedBlockSize = 4 << 20;

using SearchProgress = std::function<void(int64_t done, int64_t total)>;

// Checks each block of the server's copy where it stands in the local file, of localSize bytes
// (the blocks it holds whole), and tells found about each that is there. progress counts the
// bytes checked, and checked(blocks) says that every block before that one has been, both on the
// calling thread, the latter in order. Fails when the local file cannot be read (ELocalFileError);
// a file that ends early holds the blocks it ended in nowhere.
void FindBlocksInPlace(const BlockIndex& index, FoundBlocks& found, const LocalFile& local, int64_t localSize,
                       int threads, const SearchProgress& progress,
                       const std::function<void(int64_t blocks)>& checked = {});

// Searches the stretches (First..Last, in offset order) of file, of size bytes, at every offset
// for the blocks of the server's copy, and tells found where each one is, as source's. progress
// counts the offsets searched. Nothing is searched when the control file's blocks are larger than
// kMostSearchedBlockSize. Fails when the file cannot be read (ELocalFileError).
void FindBlocksAnywhere(const BlockIndex& index, FoundBlocks& found, const LocalFile& file, int source,
                        int64_t size, const std::vector<ByteRange>& stretches, int threads,
                        const SearchProgress& progress);

}  // namespace engine
