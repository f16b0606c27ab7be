// Pieces of the target fetched from the places (mirror_fetch.h), each checked before any of its
// bytes is written, then written over the local file: within it only the bytes that differ, as
// each piece comes; past its end in offset order, so the file only grows by the target's next
// bytes. The differing stretches are said in offset order once every piece before them was
// written, and on a failure every stretch written is said.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/fetch/mirror_fetch.h"
#include "engine/local/local_file.h"

namespace engine {
// Cuts ranges (whole units from the target's first byte, or reaching its end of size bytes) into
// pieces of one unit each, in offset order.
std::vector<ByteRange> UnitPieces(const std::vector<ByteRange>& ranges, int64_t unit, int64_t size);

// Fetches the pieces (one unit each, in offset order) and writes them over local, which holds
// localSize bytes: those within it as differing runs, reaching onStretch(range, differing) in
// offset order; the bytes past localSize in order, grown(end) telling each new size. settled(end),
// when given, tells as pieces are written that no piece before end is still to be written.
// progress counts the bytes fetched. Fails as PlacesFetch::Fetch does, or when the local file cannot be
// read or written (ELocalFileError); what was written before has been said.
void PatchPieces(PlacesFetch& fetch, LocalFile& local, int64_t localSize,
                 const std::vector<ByteRange>& pieces,
                 const std::function<void(const ByteRange&, int64_t differing)>& onStretch,
                 const std::function<void(int64_t end)>& grown,
                 const std::function<void(int64_t done, int64_t total)>& progress,
                 const std::function<void(int64_t end)>& settled = {});

}  // namespace engine
