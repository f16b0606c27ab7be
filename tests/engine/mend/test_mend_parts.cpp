// The parts of the mend that need no server: the bisection that narrows a damaged stretch's
// edges, and the joining of differing runs into the stretches the mend reports.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/fetch/range_patch.h"
#include "engine/local/diff_patch.h"
#include "engine/mend/edge_search.h"
#include "engine/mend/published_date.h"

using namespace engine;

namespace {

// Runs a search against damage [first, last], answering each probe as the server would.
struct Searched {
    int64_t Edge = 0;
    int64_t Probes = 0;
    int64_t Promised = 0;  // what ProbesLeft said at the start
};

Searched Search(EdgeSearch search, int64_t first, int64_t last, int64_t end) {
    Searched result;
    result.Promised = search.ProbesLeft();
    while (!search.Done()) {
        const ProbeResult probe = search.Next();
        EXPECT_GE(probe.Offset, 0);
        EXPECT_LE(probe.Offset + probe.Length, end);
        EXPECT_GT(probe.Length, 0);
        const bool ok = probe.Offset + probe.Length <= first || probe.Offset > last;
        search.Take(ok);
        ++result.Probes;
    }
    result.Edge = search.Edge();
    return result;
}

TEST(EdgeSearch, FindsEachEdgeWithinAProbesLengthInTheProbesItPromised) {
    constexpr int64_t kLength = 4096;
    constexpr int64_t kStep = 1 << 20;
    constexpr int64_t kEnd = 10 * kStep + 777;
    // Damage [first, last]; the sampling's probes are every kStep from 0, kLength long.
    struct Row {
        int64_t first, last;
    };
    const Row rows[] = {
        {kStep + 5, 3 * kStep + 100},          // reaches probes 2 and 3 from inside probe 1
        {kStep - 1, kStep},                    // two bytes across a probe's start
        {2 * kStep - kLength, 2 * kStep + 1},  // starts exactly where a good probe could end
        {3 * kStep + kLength - 1, 5 * kStep},  // starts on a probe's last byte
        {0, kStep},                            // from the first byte
        {9 * kStep, kEnd - 1},                 // to the last byte
        {7 * kStep + 10, 7 * kStep + 10},      // one byte inside a probe
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.first) + "-" + std::to_string(row.last));
        // The probe where the damage is first seen and the last one that sees it.
        const int64_t firstBad = std::max<int64_t>(0, (row.first - kLength + kStep) / kStep * kStep);
        const int64_t lastBad = row.last / kStep * kStep;
        const int64_t goodBefore = firstBad == 0 ? 0 : firstBad - kStep + kLength;
        const int64_t goodAfter = std::min(kEnd, lastBad + kStep);
        ASSERT_LE(firstBad, row.last);
        const Searched start =
            Search(EdgeSearch(EdgeSearch::Side::Start, goodBefore, firstBad + kLength, kLength, kEnd),
                   row.first, row.last, kEnd);
        const Searched end = Search(EdgeSearch(EdgeSearch::Side::End, lastBad, goodAfter, kLength, kEnd),
                                    row.first, row.last, kEnd);
        EXPECT_LE(start.Edge, row.first);
        EXPECT_GT(start.Edge, row.first - kLength);
        EXPECT_GE(end.Edge, row.last);
        EXPECT_LT(end.Edge, row.last + kLength);
        EXPECT_LE(start.Probes, start.Promised);
        EXPECT_LE(end.Probes, end.Promised);
        // Eight halvings take a step's unknown bytes down to a probe's length.
        EXPECT_LE(start.Probes, 8);
        EXPECT_LE(end.Probes, 8);
    }
}

TEST(EdgeSearch, NeedsNoProbeWhenTheUnknownBytesAreFewerThanAProbe) {
    EdgeSearch start(EdgeSearch::Side::Start, 1000, 4096, 4096, 1 << 20);
    EXPECT_TRUE(start.Done());
    EXPECT_EQ(start.ProbesLeft(), 0);
    EXPECT_EQ(start.Edge(), 1000);
    EdgeSearch end(EdgeSearch::Side::End, 8192, 12000, 4096, 12000);
    EXPECT_TRUE(end.Done());
    EXPECT_EQ(end.Edge(), 11999);
}

TEST(StretchJoiner, JoinsRunsAsTheDiffJoinsThemWhereverRangesMeet) {
    struct Said {
        ByteRange Stretch;
        int64_t Differing;
    };
    std::vector<Said> stretches;
    StretchJoiner joiner([&](const ByteRange& s, int64_t differing) { stretches.push_back({s, differing}); });
    constexpr int64_t kGap = static_cast<int64_t>(DiffCollector::kGap);
    joiner.Add(100, 10, 10);                 // 100-109
    joiner.Add(110 + kGap, 5, 5);            // as many equal bytes before it as a gap holds: joined
    joiner.Add(115 + 2 * kGap + 1, 1, 1);    // one more than a gap holds: a stretch of its own
    joiner.Add(115 + 2 * kGap + 2, 100, 3);  // right after it (the next range's first run)
    joiner.Finish();
    joiner.Finish();
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_EQ(stretches[0].Stretch.First, 100);
    EXPECT_EQ(stretches[0].Stretch.Last, 114 + kGap);
    EXPECT_EQ(stretches[0].Differing, 15);
    EXPECT_EQ(stretches[1].Stretch.First, 115 + 2 * kGap + 1);
    EXPECT_EQ(stretches[1].Stretch.Last, 115 + 2 * kGap + 101);
    EXPECT_EQ(stretches[1].Differing, 4);
}

TEST(PublishedDate, ReadsAMomentHoweverItsZoneIsWritten) {
    struct Row {
        const char* text;
        std::optional<int64_t> seconds;
    };
    const Row rows[] = {
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Sat, 02 Jan 2027 18:51:51 GMT", 1798915911},    // as an HTTP head writes it
        {"Sat, 02 Jan 2027 18:51:51 +0000", 1798915911},  // as zsyncmake writes a control file's MTime
        {"Sat, 02 Jan 2027 19:51:51 +0100", 1798915911},
        {"Sat, 02 Jan 2027 13:51:51 -0500", 1798915911},
        {"2 Jan 2027 18:51:51 UT", 1798915911},
        {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"Sat, 32 Jan 2027 18:51:51 GMT", std::nullopt},
        {"Sat, 02 Jam 2027 18:51:51 GMT", std::nullopt},
        {"Sat, 02 Jan 2027 18:51:51 PST", std::nullopt},
        {"Sat, 02 Jan 2027 18:51 GMT", std::nullopt},
        {"Sat, 02 Jan 2027 18:51:51 GMT and more", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(PublishedDateSeconds(row.text), row.seconds) << row.text;
}

}  // namespace
