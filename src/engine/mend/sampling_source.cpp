// Sampling, narrowing by bisection, and probing again.
#include "engine/mend/sampling_source.h"

#include <algorithm>

#include "engine/mend/edge_search.h"
#include "rtl/exception.h"
#include "rtl/sysutils.h"

namespace engine {
// Samples the file, then narrows each damaged run to one range and makes it one step. The runs
// stay in damaged_ because AfterRepair probes their failed places again.
Recipe SamplingSource::Find(MendWork& work) {
    // True whether nothing was published or what was is passed over (each said when it was).
    if (sayNothingPublished_)
        work.Notice(
            "nothing published beside the file finds the damage (no usable zsync control file, metalink with "
            "piece hashes or SHA-256): sampling");
    damaged_ = Sample(work);
    Recipe recipe;
    for (const ByteRange& range : Narrow(work)) recipe.Steps.push_back(RecipeStep{range});
    return recipe;
}

// Groups neighbouring failed probes into runs, each bounded by the good bytes on either side. With
// 10-byte probes at 0, 100, 200 and 300, of which 100 and 200 fail, the one run has GoodBefore 10
// and GoodAfter 300. The grouping relies on results arriving in offset order.
std::vector<SamplingSource::DamagedProbes> SamplingSource::Sample(MendWork& work) {
    work.Notice("sampling: a probe of " + IntToStr(plan_.Length) + " bytes every " + IntToStr(plan_.Step) +
                " bytes");
    work.Stage(MendStage::Probing);
    CheckPlan sampling = plan_;
    // The plan's length and step are kept but its own range is replaced.
    sampling.From = 0;
    sampling.To = -1;
    // Probes stay within the shorter of the two files, where both have bytes to compare.
    const ProbeList probes(sampling, std::min(work.LocalSize(), work.ServerSize()));
    std::vector<DamagedProbes> damaged;
    bool open = false;
    int64_t goodEnd = probes.Start();
    int64_t done = 0;
    const auto& progress = work.Progress();
    if (progress) progress(0, probes.Count());
    work.FetchProbes(
        probes.Count(), [&probes](int64_t index) { return probes.At(index); },
        [&](const ProbeResult& probe) {
            const int64_t end = probe.Offset + probe.Length;
            if (probe.Ok) {
                if (open) damaged.back().GoodAfter = probe.Offset;
                open = false;
                // The maximum keeps the bound from moving back.
                goodEnd = std::max(goodEnd, end);
            } else {
                // GoodAfter starts at the end of the probed range and stays there if no good probe
                // follows, so a run reaching the last probe is still bounded.
                if (!open) damaged.push_back(DamagedProbes{goodEnd, probes.End(), {}});
                open = true;
                damaged.back().Bad.push_back(probe);
            }
            if (progress) progress(++done, probes.Count());
        });
    probes_ = probes.Count();
    return damaged;
}

// Finds where each run starts and ends by two independent searches. Bytes between its first and
// last failed probe are not looked at again, so good bytes there stay inside the range.
std::vector<ByteRange> SamplingSource::Narrow(MendWork& work) const {
    const int64_t length = plan_.Length;
    const int64_t end = std::min(work.LocalSize(), work.ServerSize());
    std::vector<EdgeSearch> searches;
    for (const DamagedProbes& run : damaged_) {
        const ProbeResult& first = run.Bad.front();
        // In the example of Sample the start is sought between 10 and 110, the end between 200 and
        // 300. The pair for run i sits at 2 * i and 2 * i + 1, which the last loop relies on.
        searches.emplace_back(EdgeSearch::Side::Start, run.GoodBefore, first.Offset + first.Length, length,
                              end);
        searches.emplace_back(EdgeSearch::Side::End, run.Bad.back().Offset, run.GoodAfter, length, end);
    }
    int64_t total = 0;
    for (const EdgeSearch& search : searches) total += search.ProbesLeft();
    if (total > 0) work.Stage(MendStage::Narrowing);
    const auto& progress = work.Progress();
    int64_t done = 0;
    // Every edge moves one probe a round, the probes of a round fetched side by side.
    for (;;) {
        // Searches finish after different numbers of rounds, so the unfinished ones are gathered
        // afresh each time; with no damage the loop ends at once.
        std::vector<size_t> pending;
        for (size_t i = 0; i < searches.size(); ++i)
            if (!searches[i].Done()) pending.push_back(i);
        if (pending.empty()) break;
        std::vector<ProbeResult> round;
        // A search gives one probe a round because its next place depends on the answer to this
        // one.
        for (const size_t i : pending) round.push_back(searches[i].Next());
        size_t next = 0;
        work.FetchProbes(
            static_cast<int64_t>(round.size()),
            [&round](int64_t index) { return round[static_cast<size_t>(index)]; },
            [&](const ProbeResult& probe) {
                // Results are matched to searches by order alone, so they must come back in the
                // order of round.
                searches[pending[next++]].Take(probe.Ok);
                // The total was estimated before the first round, so the count is capped at it.
                if (progress) progress(std::min(++done, total), total);
            });
    }
    std::vector<ByteRange> narrowed;
    for (size_t i = 0; i < damaged_.size(); ++i)
        narrowed.push_back(ByteRange{searches[2 * i].Edge(), searches[2 * i + 1].Edge()});
    return narrowed;
}

// Repeats just the probes that failed before the repair, at the same offsets and lengths. The
// first that still differs throws, which ends the check.
void SamplingSource::AfterRepair(MendWork& work) {
    std::vector<ProbeResult> again;
    for (const DamagedProbes& run : damaged_) again.insert(again.end(), run.Bad.begin(), run.Bad.end());
    // With no failed probes the probing stage is not announced a second time.
    if (again.empty()) return;
    work.Stage(MendStage::Probing);
    const auto& progress = work.Progress();
    int64_t done = 0;
    work.FetchProbes(
        static_cast<int64_t>(again.size()),
        [&again](int64_t index) { return again[static_cast<size_t>(index)]; },
        [&](const ProbeResult& probe) {
            if (!probe.Ok)
                throw Exception("the probe of bytes " + IntToStr(probe.Offset) + "-" +
                                IntToStr(probe.Offset + probe.Length - 1) +
                                " still differs after its stretch was repaired: was the local file changed "
                                "meanwhile?");
            if (progress) progress(++done, static_cast<int64_t>(again.size()));
        });
}

std::unique_ptr<SourceOfTruth> OpenSampling(const SourceContext& context) {
    // Null tells the caller there is no sampling source: once a finder is open, sampling is not
    // needed.
    if (context.FinderOpened) return nullptr;
    return std::make_unique<SamplingSource>(context.Options.Plan, true);
}

}  // namespace engine
