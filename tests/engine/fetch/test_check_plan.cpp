// Where a check's probes go, with the last window ending exactly at the end, and the damaged
// stretches a summary makes of their results.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/fetch/check_plan.h"
#include "rtl/exception.h"

using namespace engine;

namespace {

// Tables of small plans drive two of the three tests: one lists the probes a plan gives for a
// file's length, the other marks such probes good or differing, feeds them to a CheckTally and
// compares its summary. The third checks which plans RequireValidPlan throws on. Probes come out
// as offset and length pairs, so that one comparison covers a whole row.
std::vector<std::pair<int64_t, int64_t>> Probes(const CheckPlan& plan, int64_t end) {
    const ProbeList list(plan, end);
    std::vector<std::pair<int64_t, int64_t>> probes;
    for (int64_t i = 0; i < list.Count(); ++i) probes.emplace_back(list.At(i).Offset, list.At(i).Length);
    return probes;
}

// With to left at -1 the plan has no end of its own, and its probes run to the file's end.
CheckPlan Plan(int64_t from, int64_t step, int64_t length, int64_t to = -1, bool whole = false) {
    CheckPlan plan;
    plan.From = from;
    plan.Step = step;
    plan.Length = length;
    plan.To = to;
    plan.Whole = whole;
    return plan;
}

TEST(CheckPlan, ProbesEveryStepAndTheLastWindowEndingAtTheEnd) {
    using P = std::vector<std::pair<int64_t, int64_t>>;
    struct Row {
        const char* name;
        CheckPlan plan;
        int64_t end;
        P probes;
    };
    // A probe that would run past the end gives way to one moved back to finish there: with the
    // end at 250, the tail starts at 250 - 10 = 240. At 210 the probe from 200 already reaches the
    // end, so no tail is added.
    const Row rows[] = {
        {"steps, then the tail", Plan(0, 100, 10), 250, P{{0, 10}, {100, 10}, {200, 10}, {240, 10}}},
        {"the last step ends at the end", Plan(0, 100, 10), 210, P{{0, 10}, {100, 10}, {200, 10}}},
        {"a file shorter than a probe", Plan(0, 100, 10), 7, P{{0, 7}}},
        {"a file one probe long", Plan(0, 100, 10), 10, P{{0, 10}}},
        {"the start is kept", Plan(5, 100, 10), 120, P{{5, 10}, {105, 10}, {110, 10}}},
        {"less than a probe after the start", Plan(115, 100, 10), 120, P{{115, 5}}},
        {"an end of its own", Plan(0, 100, 10, 150), 1000, P{{0, 10}, {100, 10}, {140, 10}}},
        {"an end past the file's", Plan(0, 100, 10, 5000), 150, P{{0, 10}, {100, 10}, {140, 10}}},
        {"every byte", Plan(0, 999, 10, -1, true), 35, P{{0, 10}, {10, 10}, {20, 10}, {25, 10}}},
        {"every byte, evenly", Plan(0, 999, 10, -1, true), 30, P{{0, 10}, {10, 10}, {20, 10}}},
        {"overlapping probes", Plan(0, 4, 10), 20, P{{0, 10}, {4, 10}, {8, 10}, {10, 10}}},
        {"nothing to compare", Plan(0, 100, 10), 0, P{}},
        {"offsets past 4 GiB", Plan(4294967296, 1073741824, 4096), 6442450944 + 100,
         P{{4294967296, 4096}, {5368709120, 4096}, {6442446948, 4096}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Probes(row.plan, row.end), row.probes);
    }
}

TEST(CheckPlan, RefusesPlansThatCannotBeMade) {
    // In turn: no length, one past the maximum, no step, a negative start, and a range left empty
    // because it ends where it starts.
    for (const CheckPlan& plan : {Plan(0, 100, 0), Plan(0, 100, CheckPlan::kMaxProbeLength + 1),
                                  Plan(0, 0, 10), Plan(-1, 100, 10), Plan(100, 100, 10, 100)}) {
        EXPECT_THROW(RequireValidPlan(plan), Exception);
    }
    RequireValidPlan(Plan(0, 0, 10, -1, true));  // the step of a whole check is the length
    RequireValidPlan(Plan(0, 1, CheckPlan::kMaxProbeLength, 1));
}

TEST(CheckPlan, MergesDifferingProbesIntoStretchesWidenedToTheGoodOnesBeside) {
    struct Row {
        const char* name;
        CheckPlan plan;
        int64_t end;
        std::string oks;  // one letter per probe: o good, x differing
        std::vector<std::pair<int64_t, int64_t>> stretches;
        int64_t compared;
    };
    // A stretch runs between the nearest good probes: with 100-109 differing between 0-9 and
    // 200-209, it is 10-199, both ends included. In the overlapping tail, 205-214, the good probe
    // already covers 205-209, which leaves 210-214; the shared bytes count once, so 30 + 5 = 35
    // are compared.
    const Row rows[] = {
        {"all good", Plan(0, 100, 10), 250, "oooo", {}, 40},
        {"one in the middle", Plan(0, 100, 10), 250, "oxoo", {{10, 199}}, 40},
        {"two in a row", Plan(0, 100, 10), 350, "oxxoo", {{10, 299}}, 50},
        {"two apart", Plan(0, 100, 10), 410, "xoxoo", {{0, 99}, {110, 299}}, 50},
        {"the first reaches the start", Plan(50, 100, 10), 260, "xoo", {{50, 149}}, 30},
        {"the tail reaches the end", Plan(0, 100, 10), 250, "ooox", {{210, 249}}, 40},
        {"the tail overlapping a good probe", Plan(0, 100, 10), 215, "ooox", {{210, 214}}, 35},
        {"every byte", Plan(0, 0, 10, -1, true), 40, "oxoo", {{10, 19}}, 40},
        {"all differ", Plan(0, 100, 10), 250, "xxxx", {{0, 249}}, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProbeList list(row.plan, row.end);
        // A mismatch ends the test here, since the loop below takes one letter of oks for each
        // probe.
        ASSERT_EQ(list.Count(), static_cast<int64_t>(row.oks.size()));
        // These bound a stretch with no good probe on one side, as when all differ: 0-249.
        CheckTally tally(list.Start(), list.End());
        for (int64_t i = 0; i < list.Count(); ++i) {
            ProbeResult probe = list.At(i);
            probe.Ok = row.oks[static_cast<size_t>(i)] == 'o';
            tally.Add(probe);
        }
        const CheckSummary summary = tally.Finish();
        std::vector<std::pair<int64_t, int64_t>> stretches;
        for (const ByteRange& stretch : summary.Damaged) stretches.emplace_back(stretch.First, stretch.Last);
        EXPECT_EQ(stretches, row.stretches);
        EXPECT_EQ(summary.Probes, list.Count());
        EXPECT_EQ(summary.BytesCompared, row.compared);
    }
}

}  // namespace
