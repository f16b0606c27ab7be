// The range client against real servers: the exact answer or a message that says what came
// instead (nginx, Python's http.server, the fault server), redirects to another path and port,
// the validator, the size probe and whole small files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/fetch/range_client.h"
#include "engine/fetch/validator.h"
#include "support/peers.h"

using namespace engine;

namespace {

std::string Local(int port, const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(port) + target;
}

// A client of its own copy, with the notices it said.
struct Job {
    // The notice callback holds this Job's address, so a Job has to stay where it was built: a
    // moved or copied one would still write to the old notices.
    explicit Job(const std::string& address, const std::string& connectTo = "")
        : copy(ParseUrl(address), ParseConnectTo(connectTo),
               [this](const std::string& line) { notices.push_back(line); }),
          client(copy, ClientSettings{}) {}
    // Both ends are inclusive, so 0 and 4095 ask for 4096 bytes. The sink appends because the body
    // may reach it in several pieces.
    std::string Fetch(int64_t first, int64_t last) {
        std::string body;
        client.Fetch(first, last, [&](const uint8_t* data, size_t count) {
            body.append(reinterpret_cast<const char*>(data), count);
        });
        return body;
    }
    // The order of these three members matters, as they are built from top to bottom: the callback
    // given to copy writes to notices, and client is built from copy.
    std::vector<std::string> notices;
    ServerCopy copy;
    RangeClient client;
};

// The bytes a correct answer must hold, both ends inclusive; hence the + 1 on the end iterator.
// last must lie inside the sample, or the iterators run past its end.
std::string SampleBytes(int64_t first, int64_t last) {
    const auto& sample = Peers::Sample();
    return std::string(sample.begin() + first, sample.begin() + last + 1);
}

TEST(RangeClient, FetchesExactRangesFromNginxOverOneConnection) {
    const Peers& peers = Peers::Get();
    Job job(Local(peers.NginxPort, "/files/sample.bin"));
    EXPECT_EQ(job.client.Probe(), peers.SampleSize);
    EXPECT_EQ(job.Fetch(0, 4095), SampleBytes(0, 4095));
    EXPECT_EQ(job.Fetch(peers.SampleSize - 10, peers.SampleSize - 1),
              SampleBytes(peers.SampleSize - 10, peers.SampleSize - 1));
    EXPECT_EQ(job.client.Connections(), 1);
    // The probe costs one byte of body, the first range 4096 and the tail 10. A client that read
    // more than it asked for would show up in this sum.
    EXPECT_EQ(job.client.BytesFetched(), 1 + 4096 + 10);
    EXPECT_TRUE(job.notices.empty());
}

TEST(RangeClient, RefusesEveryAnswerButTheExactRangeAndSaysWhatCame) {
    const Peers& peers = Peers::Get();
    const std::string size = std::to_string(peers.SampleSize);
    struct Row {
        std::string address;
        int64_t first, last;
        std::string message;
    };
    // In the redirect row the server redirects six times, to /redirect/5 and so on down to
    // /redirect/0. The sixth is one too many, so the message names /redirect/0 as the place it
    // would have gone. In the row past the end, the first byte asked for equals the size, which is
    // one beyond the last byte there is.
    const Row rows[] = {
        {Local(peers.HttpPort, "/files/sample.bin"), 0, 99,
         "the server does not serve byte ranges: it answered \"HTTP/1.0 200 OK\" with the whole file to a "
         "request "
         "for bytes 0-99"},
        {Local(peers.FaultPort, "/whole-file/x"), 0, 99,
         "the server does not serve byte ranges: it answered \"HTTP/1.1 200 OK\" with the whole file to a "
         "request "
         "for bytes 0-99"},
        {Local(peers.FaultPort, "/wrong-range/x"), 10, 19,
         "the server sent \"Content-Range: bytes 11-20/" + size + "\" instead of bytes 10-19"},
        {Local(peers.FaultPort, "/error-no-body/x"), 0, 9,
         "the server answered \"HTTP/1.1 404 Not Found\" to a request for bytes 0-9"},
        {Local(peers.FaultPort, "/error-page/x"), 0, 9,
         "the server answered \"HTTP/1.1 500 Internal Server Error\" to a request for bytes 0-9"},
        {Local(peers.NginxPort, "/files/sample.bin"), peers.SampleSize, peers.SampleSize + 9,
         "the server has no bytes " + size + "-" + std::to_string(peers.SampleSize + 9) +
             ": its copy holds " + size + " bytes"},
        {Local(peers.NginxPort, "/files/none.bin"), 0, 9,
         "the server answered \"HTTP/1.1 404 Not Found\" to a request for bytes 0-9"},
        {Local(peers.FaultPort, "/redirect/6/ok/x"), 0, 9,
         "the server redirected more than 5 times; the last redirect went to " +
             Local(peers.FaultPort, "/redirect/0/ok/x")},
        {Local(peers.FaultPort, "/close-mid-body/5/x"), 0, 9,
         "127.0.0.1:" + std::to_string(peers.FaultPort) +
             " closed the connection after 5 of 10 bytes of its answer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        Job job(row.address);
        int64_t reached = 0;
        try {
            job.client.Fetch(row.first, row.last, [&](const uint8_t*, size_t count) { reached += count; });
            // FAIL returns from the whole test, so a wrongly accepted answer also skips the rows
            // after it; a mismatch in the EXPECT checks lets them run.
            FAIL() << "the answer was taken";
        } catch (const Exception& failure) {
            // The whole text is compared, so a change to the client's wording has to be made in
            // the table too.
            EXPECT_EQ(failure.Message(), row.message);
        }
        // A refused answer gives none of its bytes, a short one only what came.
        EXPECT_EQ(reached, row.address.find("close-mid-body") != std::string::npos ? 5 : 0);
    }
}

// Fetches ranges with one request; each range's bytes as they came ("" for one that did not).
struct Several {
    // came and bytes run parallel to the ranges asked for: index i in each belongs to range i.
    std::vector<bool> came;
    std::vector<std::string> bytes;
    int64_t fetched = 0;
    int64_t requests = 0;
};

// Uses a new Job each time, so the byte and request counts belong to this one call. If the client
// throws, the exception passes to the test and the partial result is lost.
Several FetchSeveral(const std::string& address, const std::vector<ByteRange>& ranges) {
    Job job(address);
    Several result;
    // The strings must exist before the fetch, since each sink writes to its own by index.
    result.bytes.resize(ranges.size());
    std::vector<WantedRange> wanted;
    for (size_t i = 0; i < ranges.size(); ++i)
        wanted.push_back(WantedRange{ranges[i], [&result, i](const uint8_t* data, size_t count) {
                                         result.bytes[i].append(reinterpret_cast<const char*>(data), count);
                                     }});
    // The pointers are taken in a second loop, once wanted has its final size: a push_back that
    // made the vector grow would move its elements and leave earlier pointers dangling.
    std::vector<WantedRange*> asked;
    for (WantedRange& range : wanted) asked.push_back(&range);
    job.client.FetchRanges(asked);
    // Came is read after the request has ended, and tells the caller which ranges are still to be
    // fetched some other way.
    for (const WantedRange& range : wanted) result.came.push_back(range.Came);
    result.fetched = job.client.BytesFetched();
    result.requests = job.client.Requests();
    return result;
}

TEST(RangeClient, FetchesSeveralRangesWithOneRequestHoweverTheServerPutsThemTogether) {
    const Peers& peers = Peers::Get();
    const int64_t size = peers.SampleSize;
    // Includes a range of a single byte and one that ends on the sample's last byte, where an
    // error of one in either bound would show.
    const std::vector<ByteRange> ranges = {{0, 9}, {100, 4195}, {5000, 5000}, {size - 5, size - 1}};
    // The gaps are 1000 bytes (2000-2999) and 5000 bytes (4000-8999). When a joined part covers a
    // gap, its bytes must not reach any sink, which the comparison of each range's bytes checks.
    const std::vector<ByteRange> near = {{1000, 1999}, {3000, 3999}, {9000, 9100}};  // gaps a server may join
    struct Row {
        std::string address;
        // A reference, so the vectors named in the table must outlive it; both are locals declared
        // above it.
        const std::vector<ByteRange>& ranges;
        std::vector<bool> came;
    };
    const Row rows[] = {
        {Local(peers.NginxPort, "/files/sample.bin"), ranges, {true, true, true, true}},
        {Local(peers.FaultPort, "/parts/reversed/x"), ranges, {true, true, true, true}},
        {Local(peers.FaultPort, "/parts/joined/x"), near, {true, true, true}},
        // Servers that do not answer so: the ranges they did not give are left to the caller.
        {Local(peers.FaultPort, "/parts/first-only/x"), near, {true, false, false}},
        {Local(peers.FaultPort, "/whole-file/x"), ranges, {false, false, false, false}},
        {Local(peers.FaultPort, "/ok/x"),
         ranges,
         {false, false, false, false}},  // the whole file as one part
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const Several got = FetchSeveral(row.address, row.ranges);
        EXPECT_EQ(got.came, row.came);
        // Holds for the rows with missing ranges too: FetchRanges does not ask again by itself but
        // leaves that to its caller.
        EXPECT_EQ(got.requests, 1);
        for (size_t i = 0; i < row.ranges.size(); ++i)
            EXPECT_EQ(got.bytes[i], row.came[i] ? SampleBytes(row.ranges[i].First, row.ranges[i].Last) : "")
                << i;
        // An answer that is not of the ranges is not read: a few of its bytes at most.
        if (!row.came[0]) {
            // In this table a missing first range means that none came, so the bytes counted here
            // are waste. The limit is 1048576 bytes, which leaves room for what had arrived before
            // the client stopped reading.
            EXPECT_LT(got.fetched, 1 << 20);
        }
    }
}

TEST(RangeClient, RefusesAnAnswerOfSeveralRangesThatIsNotWhatItSays) {
    const Peers& peers = Peers::Get();
    // The middle range asks for 100 bytes; the part 100-198 described below holds 99 of them, and
    // such a part is refused rather than handed on short.
    const std::vector<ByteRange> ranges = {{0, 9}, {100, 199}, {1000, 1099}};
    try {
        FetchSeveral(Local(peers.FaultPort, "/parts/overlapping/x"), ranges);
        FAIL() << "the parts were taken";
    } catch (const ERangeRefused& refused) {
        EXPECT_EQ(
            refused.Message(),
            "the server sent a part of bytes 100-198, which holds only some of the bytes 100-199 asked for");
    }
    // Each part a byte short: the CR LF before the next delimiter would be read as its last byte.
    try {
        FetchSeveral(Local(peers.FaultPort, "/parts/short-part/x"), ranges);
        FAIL() << "the parts were taken";
    } catch (const ERangeRefused& refused) {
        EXPECT_EQ(
            refused.Message(),
            "a part of the server's answer of several ranges does not end where its Content-Range says: "
            "no line break and delimiter follow its bytes");
    }
    // Here just the kind of failure is checked, not its text. The second call asks for ranges that
    // share bytes 15-20, which fails even with a server that answers several ranges well: callers
    // must pass ranges that do not overlap.
    EXPECT_THROW(FetchSeveral(Local(peers.FaultPort, "/parts/cut/x"), ranges), Exception);
    EXPECT_THROW(FetchSeveral(Local(peers.NginxPort, "/files/sample.bin"), {{10, 20}, {15, 30}}), Exception);
}

TEST(RangeClient, TakesARangeSentInChunks) {
    const Peers& peers = Peers::Get();
    Job job(Local(peers.FaultPort, "/chunked-range/x"));
    // The range is 70000 bytes long. Comparing all of them shows that the chunk sizes and line
    // breaks between chunks are kept out of the body.
    EXPECT_EQ(job.Fetch(100, 70099), SampleBytes(100, 70099));
}

TEST(RangeClient, FollowsRedirectsToAnotherPathAndPortAndSaysEachOnce) {
    const Peers& peers = Peers::Get();
    Job paths(Local(peers.FaultPort, "/redirect/3/ok/x"));
    EXPECT_EQ(paths.Fetch(5, 14), SampleBytes(5, 14));
    EXPECT_EQ(paths.notices,
              (std::vector<std::string>{"redirected to " + Local(peers.FaultPort, "/redirect/2/ok/x"),
                                        "redirected to " + Local(peers.FaultPort, "/redirect/1/ok/x"),
                                        "redirected to " + Local(peers.FaultPort, "/redirect/0/ok/x")}));

    const std::string nginx = Local(peers.NginxPort, "/files/sample.bin");
    Job port(Local(peers.FaultPort, "/redirect-to?" + nginx));
    EXPECT_EQ(port.Fetch(0, 99), SampleBytes(0, 99));
    // Taken after the first fetch, so the request that was redirected is already counted and the
    // next fetch may add just one.
    const int64_t requests = port.client.Requests();
    EXPECT_EQ(port.Fetch(1000, 1099), SampleBytes(1000, 1099));
    // The job stays with the address it was sent to: one request, and nothing said again.
    EXPECT_EQ(port.client.Requests(), requests + 1);
    EXPECT_EQ(port.notices, std::vector<std::string>{"redirected to " + nginx});
    EXPECT_EQ(port.copy.Current().Text(), nginx);
}

TEST(RangeClient, ConnectsWhereToldWhileTheHostLineNamesTheAddresssHost) {
    const Peers& peers = Peers::Get();
    // Names under .example are reserved and belong to no real host, and the port differs from the
    // server's as well, so the fetch can succeed only by connecting to the second address.
    Job job("http://files.example:8080/files/sample.bin", "127.0.0.1:" + std::to_string(peers.NginxPort));
    EXPECT_EQ(job.Fetch(0, 9), SampleBytes(0, 9));
}

TEST(RangeClient, StopsWhenTheServersCopyChanges) {
    const Peers& peers = Peers::Get();
    // The clock makes the key new for each run, so that answers counted under an earlier key
    // cannot bring the change of ETag forward.
    const std::string key =
        "rc" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // The 2 in the path is the number of answers that carry the first ETag: the two fetches below
    // use them up and the third meets the second ETag.
    Job job(Local(peers.FaultPort, "/etag/" + key + "/2/x"));
    EXPECT_EQ(job.Fetch(0, 9), SampleBytes(0, 9));
    EXPECT_EQ(job.Fetch(10, 19), SampleBytes(10, 19));
    int64_t reached = 0;
    try {
        job.client.Fetch(20, 29, [&](const uint8_t*, size_t count) { reached += count; });
        FAIL() << "the changed copy was taken";
    } catch (const EServerChanged& failure) {
        EXPECT_EQ(failure.Message(),
                  "the server's copy changed during the check (its ETag was \"first\", now \"second\")");
    }
    // The ETag comes in the headers, so the client can stop before any byte of the changed copy is
    // mixed with those of the old one.
    EXPECT_EQ(reached, 0);
}

TEST(RangeClient, RefusesAnAnswerOfAnotherSizeThanTheJobExpectsBeforeItsBytes) {
    const Peers& peers = Peers::Get();
    const int64_t size = peers.SampleSize;
    const std::string address = Local(peers.NginxPort, "/files/sample.bin");
    struct Row {
        const char* what;
        std::function<void(RangeClient& client, const BodySink& sink)> request;
    };
    // Each row reaches the size by another kind of answer. With a real size of 1000 the job
    // expects 1001, so byte 1000 looks valid to it: asking for 990-1000 gets an answer cut at 999,
    // and asking for 1000-1000 gets a 416. Both must be reported as a difference in size, not as a
    // bad range.
    const Row rows[] = {
        {"a range inside the copy",
         [](RangeClient& client, const BodySink& sink) { client.Fetch(0, 9, sink); }},
        {"a range nginx cuts at its end",
         [size](RangeClient& client, const BodySink& sink) { client.Fetch(size - 10, size, sink); }},
        {"a range past its end (416)",
         [size](RangeClient& client, const BodySink& sink) { client.Fetch(size, size, sink); }},
        {"several ranges (multipart)",
         [](RangeClient& client, const BodySink& sink) {
             // Both arrays are locals of the lambda, which is enough because the pointers are
             // needed just until FetchRanges returns.
             WantedRange ranges[] = {{{0, 9}, sink}, {{100, 199}, sink}};
             WantedRange* asked[] = {&ranges[0], &ranges[1]};
             client.FetchRanges(asked);
         }},
        {"the size probe", [](RangeClient& client, const BodySink&) { client.Probe(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Job job(address);
        // Set after the client was built and yet obeyed by it: the client works with the Job's own
        // copy object, not with a snapshot of it.
        job.copy.ExpectSize(size + 1);
        int64_t reached = 0;
        try {
            row.request(job.client, [&](const uint8_t*, size_t count) { reached += count; });
            // ADD_FAILURE does not return, unlike FAIL, so the checks below and the remaining rows
            // still run.
            ADD_FAILURE() << "an answer of another size was taken";
        } catch (const ESizeDiffers& differs) {
            EXPECT_EQ(differs.Expected(), size + 1);
            EXPECT_EQ(differs.Size(), size);
        }
        EXPECT_EQ(reached, 0);
        // A total of -1 means that none has been learned. Had the refused answer left its
        // validator behind, later answers would be compared with the wrong copy.
        EXPECT_EQ(job.copy.Validators().Total(), -1);  // nor its validator
    }
    // The counterpart to the rows above: with the right size expected, the same range and probe go
    // through.
    Job job(address);
    job.copy.ExpectSize(size);
    EXPECT_EQ(job.Fetch(0, 9), SampleBytes(0, 9));
    EXPECT_EQ(job.client.Probe(), size);
}

TEST(RangeClient, LearnsTheSizeOfAnEmptyCopyAndFetchesSmallFilesWhole) {
    const Peers& peers = Peers::Get();
    // A name from the clock keeps the file apart from those of other runs in the same served
    // directory.
    const std::string name =
        "empty-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::ofstream(peers.ServedDir + "/files/" + name).close();
    Job empty(Local(peers.NginxPort, "/files/" + name));
    // An empty file has no first byte for the probe to fetch, so its size has to be learned
    // without one. EXPECT_EQ goes on after a mismatch, so the file is still removed below.
    EXPECT_EQ(empty.client.Probe(), 0);
    std::filesystem::remove(peers.ServedDir + "/files/" + name);

    Job job(Local(peers.NginxPort, "/files/sample.bin"));
    std::string body;
    // FetchWhole takes an address of its own, apart from the one the Job was made for. It returns
    // true once the file has been handed to the sink, and false for a 404, without throwing or
    // passing on the error page.
    EXPECT_TRUE(job.client.FetchWhole(
        ParseUrl(Local(peers.NginxPort, "/files/short.bin")),
        [&](const uint8_t* data, size_t count) { body.append(reinterpret_cast<const char*>(data), count); }));
    EXPECT_EQ(body, SampleBytes(0, peers.ShortSize - 1));
    EXPECT_FALSE(job.client.FetchWhole(ParseUrl(Local(peers.NginxPort, "/files/sample.bin.zsync")),
                                       [](const uint8_t*, size_t) { FAIL() << "a 404 page was taken"; }));
    // The control file's absence leaves the connection for the job's ranges.
    EXPECT_EQ(job.Fetch(0, 9), SampleBytes(0, 9));
    // Three requests have used the connection by now: the small file, the 404 and the range. It
    // can be used again only if the body of each answer, the error page included, was read to its
    // end.
    EXPECT_EQ(job.client.Connections(), 1);
}

}  // namespace
