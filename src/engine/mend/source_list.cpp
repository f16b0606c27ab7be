// The mend's sources of truth, best first: each opener looks for what its source reads and opens it,
// or returns nothing. A new source is one file behind the seam and one line here.
#include "engine/mend/sampling_source.h"
#include "engine/mend/source_of_truth.h"

namespace engine {
// Each defined in its source's own file.
std::unique_ptr<SourceOfTruth> OpenControlFile(const SourceContext& context);
std::unique_ptr<SourceOfTruth> OpenMetalink(const SourceContext& context);
std::unique_ptr<SourceOfTruth> OpenSha256(const SourceContext& context);
std::unique_ptr<SourceOfTruth> OpenFullComparison(const SourceContext& context);
std::optional<AskedAhead> MetalinkAskedAhead(const MendOptions& options, const Url& address,
                                             int64_t localSize);

namespace {

constexpr SourceOpener kOpeners[] = {
    OpenControlFile,     // URL.zsync, or --zsync
    OpenMetalink,        // --metalink, or the one the file's answer links to, or URL.meta4
    OpenSha256,          // --sha256, or URL.sha256, or the folder's SHA256SUMS
    OpenFullComparison,  // --full
    OpenSampling,        // when nothing before finds the damage
};

}  // namespace

std::span<const SourceOpener> SourceOpeners() { return kOpeners; }

std::vector<AskedAhead> FilesAskedAhead(const MendOptions& options, const Url& address, int64_t localSize) {
    std::vector<AskedAhead> files;
    if (auto metalink = MetalinkAskedAhead(options, address, localSize))
        files.push_back(std::move(*metalink));
    return files;
}

}  // namespace engine
