// Pieces fetched from several places at once against real servers: nginx serving the sample and a
// corrupted copy of it, the fault server's scripted faults, a port where nothing listens. Every
// piece is handed on once and right; a place that fails is dropped with its reason and its pieces
// go to the others; a faster place takes the work a slow one has not started; when every place
// fails, what was handed on stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/fetch/mirror_fetch.h"
#include "engine/fetch/piece_patch.h"
#include "support/peers.h"
#include "support/scratch.h"

using namespace engine;

namespace {

Url At(int port, const std::string& path) {
    return ParseUrl("http://127.0.0.1:" + std::to_string(port) + path);
}
Url Nginx(const std::string& path) { return At(Peers::Get().NginxPort, path); }
Url Fault(const std::string& path) { return At(Peers::Get().FaultPort, path); }

// A copy of the sample with one byte changed in every 64 KiB, served by nginx.
Url Corrupted() {
    static const Url url = [] {
        std::vector<uint8_t> bytes = Peers::Sample();
        for (size_t at = 1000; at < bytes.size(); at += 65536) bytes[at] ^= 0x20;
        const std::string folder = Peers::Get().ServedDir + "/mirror-fetch";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/sample.bin", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Nginx("/mirror-fetch/sample.bin");
    }();
    return url;
}

std::vector<ByteRange> Pieces(int64_t length) {
    return UnitPieces({ByteRange{0, Peers::Get().SampleSize - 1}}, length, Peers::Get().SampleSize);
}

// The piece's bytes are the sample's.
std::optional<std::string> SameAsSample(const ByteRange& piece, std::span<const uint8_t> bytes) {
    const std::vector<uint8_t>& sample = Peers::Sample();
    if (std::equal(bytes.begin(), bytes.end(), sample.begin() + piece.First, sample.begin() + piece.Last + 1))
        return std::nullopt;
    return "bytes " + std::to_string(piece.First) + "-" + std::to_string(piece.Last) + " are not the file's";
}

struct Fetched {
    std::vector<std::string> Notices;
    std::map<size_t, int> Times;  // how often each piece was handed on
    std::vector<size_t> Order;
    std::string Failure;  // empty: every piece came
    int64_t MirrorBytes = 0;
    int64_t OwnBytes = 0;
    std::vector<std::optional<std::string>> Dropped;
};

// With ahead, those pieces are given to the mirrors before the whole list, as a mend does while it
// still finds the damage (PlacesFetch::Ahead, the job's own address joining at Fetch).
Fetched FetchAll(const Url& own, const std::vector<Url>& mirrors, const std::vector<ByteRange>& pieces,
                 size_t inOrderFrom = SIZE_MAX, const std::optional<std::vector<ByteRange>>& ahead = {}) {
    Fetched fetched;
    JobEvents events;
    events.Notice = [&](const std::string& line) { fetched.Notices.push_back(line); };
    JobSettings settings;
    settings.Address = own;
    settings.Jobs = 4;
    settings.TimeoutSeconds = 10;
    JobConnections job(settings, events);
    MirrorPlaces places(job, settings, mirrors, Peers::Get().SampleSize);
    const auto take = [&](size_t piece, std::span<const uint8_t> bytes) {
        EXPECT_EQ(SameAsSample(pieces[piece], bytes), std::nullopt) << "a piece handed on is wrong";
        ++fetched.Times[piece];
        fetched.Order.push_back(piece);
    };
    try {
        if (ahead) {
            PlacesFetch fetch(places, SameAsSample, 1);
            fetch.Ahead(*ahead);
            fetch.Fetch(pieces, std::min(inOrderFrom, pieces.size()), take, {});
        } else {
            FetchFromPlaces(places, pieces, std::min(inOrderFrom, pieces.size()), SameAsSample, take, {});
        }
    } catch (const EEveryPlaceFailed& failed) {
        fetched.Failure = failed.Message();
    } catch (const ESizeDiffers& differs) {
        fetched.Failure = "the job's own copy: " + differs.Message();
    }
    places.DeliverNotices();
    fetched.MirrorBytes = places.MirrorBytesFetched();
    fetched.OwnBytes = job.BytesFetched();
    for (size_t place = 0; place < places.Count(); ++place) fetched.Dropped.push_back(places.Dropped(place));
    return fetched;
}

bool Said(const Fetched& fetched, const std::string& words) {
    return std::any_of(fetched.Notices.begin(), fetched.Notices.end(),
                       [&](const std::string& line) { return line.find(words) != std::string::npos; });
}

void ExpectEveryPieceOnce(const Fetched& fetched, size_t pieces) {
    EXPECT_EQ(fetched.Failure, "");
    EXPECT_EQ(fetched.Times.size(), pieces);
    for (const auto& [piece, times] : fetched.Times) EXPECT_EQ(times, 1) << "piece " << piece;
}

TEST(MirrorFetch, APlaceThatFailsIsDroppedWithItsReasonAndItsPiecesGoToTheOthers) {
    const Peers& peers = Peers::Get();
    struct Case {
        const char* what;
        Url bad;
        std::string reason;  // in the notice that drops it
    };
    const std::vector<Case> cases = {
        {"a corrupted copy", Corrupted(), "are not the file's"},
        {"a server that is down", At(peers.ClosedPort, "/files/sample.bin"), "cannot connect to"},
        {"a wrong range", Fault("/wrong-range/sample.bin"), "bytes"},
        // As a mirror only: the job's own copy of another size stops the job (below).
        {"a copy of another size", Nginx("/files/short.bin"),
         "holds 1048576 bytes, not the 4194304 expected"},
        {"an answer cut short", Fault("/close-mid-body/1000/sample.bin"), "127.0.0.1"},
    };
    // The good place answers each range after a pause of up to 30 ms, so the bad one gets work too.
    const Url good = Fault("/jitter/sample.bin");
    const std::vector<ByteRange> pieces = Pieces(64 * 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bad place first, as the job's own address, and as a mirror after a good one.
        for (const bool first : {true, false}) {
            if (first && c.reason.find("expected") != std::string::npos) continue;
            const Fetched fetched = first ? FetchAll(c.bad, {good}, pieces) : FetchAll(good, {c.bad}, pieces);
            ExpectEveryPieceOnce(fetched, pieces.size());
            EXPECT_TRUE(Said(fetched, "dropped the mirror " + c.bad.Text() + " for the rest of the mend: "))
                << ::testing::PrintToString(fetched.Notices);
            EXPECT_TRUE(Said(fetched, c.reason)) << ::testing::PrintToString(fetched.Notices);
            EXPECT_TRUE(fetched.Dropped[first ? 0 : 1].has_value());
            EXPECT_FALSE(fetched.Dropped[first ? 1 : 0].has_value());
        }
    }
}

TEST(MirrorFetch, APlaceIsTriedWithOnePieceSoACorruptedOneCostsOnlyThat) {
    const Fetched fetched = FetchAll(Corrupted(), {Fault("/jitter/sample.bin")}, Pieces(64 * 1024));
    ExpectEveryPieceOnce(fetched, 64);
    EXPECT_EQ(fetched.OwnBytes, 64 * 1024);
}

TEST(MirrorFetch, TheJobsOwnCopyOfAnotherSizeStopsTheJob) {
    const Fetched fetched =
        FetchAll(Nginx("/files/short.bin"), {Fault("/jitter/sample.bin")}, Pieces(64 * 1024));
    EXPECT_EQ(fetched.Failure,
              "the job's own copy: the server's copy holds 1048576 bytes, not the 4194304 expected");
}

TEST(MirrorFetch, WhenEveryPlaceFailsWhatWasHandedOnStandsAndTheRestIsSaid) {
    const Peers& peers = Peers::Get();
    const std::vector<ByteRange> pieces = Pieces(64 * 1024);
    const Fetched fetched =
        FetchAll(Corrupted(), {At(peers.ClosedPort, "/f"), Fault("/wrong-range/sample.bin")}, pieces);
    EXPECT_NE(fetched.Failure.find("every mirror failed, so "), std::string::npos) << fetched.Failure;
    EXPECT_NE(fetched.Failure.find(" of 64 pieces could not be fetched"), std::string::npos)
        << fetched.Failure;
    for (const auto& dropped : fetched.Dropped) EXPECT_TRUE(dropped.has_value());
    // The corrupted copy's pieces that are right (none is, but for the first kilobyte's) were taken.
    for (const auto& [piece, times] : fetched.Times) EXPECT_EQ(times, 1);
}

TEST(MirrorFetch, AFasterPlaceTakesTheWorkASlowOneHasNotStarted) {
    const std::vector<ByteRange> pieces = Pieces(16 * 1024);
    const Fetched fetched = FetchAll(Fault("/jitter/sample.bin"), {Fault("/slow/1000/sample.bin")}, pieces);
    ExpectEveryPieceOnce(fetched, pieces.size());
    // The slow mirror held what it started for a second while the other served the rest: far less
    // than an even share.
    EXPECT_LT(fetched.MirrorBytes, Peers::Get().SampleSize / 4);
}

TEST(MirrorFetch, PiecesFromTheInOrderPartComeInTheirOrder) {
    const std::vector<ByteRange> pieces = Pieces(32 * 1024);
    const Fetched fetched = FetchAll(Fault("/jitter/sample.bin"), {Nginx("/files/sample.bin")}, pieces, 40);
    ExpectEveryPieceOnce(fetched, pieces.size());
    std::vector<size_t> tail;
    for (const size_t piece : fetched.Order)
        if (piece >= 40) tail.push_back(piece);
    EXPECT_TRUE(std::is_sorted(tail.begin(), tail.end()));
    EXPECT_EQ(tail.size(), pieces.size() - 40);
}

TEST(MirrorFetch, PiecesGivenAheadAreHandedOnOnceWithTheRest) {
    const std::vector<ByteRange> pieces = Pieces(64 * 1024);
    const auto some = [&](size_t from, size_t to) {
        return std::vector<ByteRange>(pieces.begin() + static_cast<std::ptrdiff_t>(from),
                                      pieces.begin() + static_cast<std::ptrdiff_t>(to));
    };
    struct Case {
        const char* what;
        std::vector<ByteRange> ahead;
        size_t inOrderFrom;
    };
    const std::vector<Case> cases = {
        {"none", {}, SIZE_MAX},
        {"the first ones", some(0, 8), SIZE_MAX},
        {"all of them", pieces, SIZE_MAX},
        {"the first ones, a tail after them", some(0, 8), 40},
        // What was fetched ahead is let go, and every place starts anew.
        {"others than the first", some(10, 13), SIZE_MAX},
        {"some of the tail", some(0, 48), 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The corrupted copy is dropped after one piece, whether it was tried ahead or at the end.
        const Fetched fetched =
            FetchAll(Fault("/jitter/sample.bin"), {Corrupted(), Nginx("/files/sample.bin")}, pieces,
                     c.inOrderFrom, c.ahead);
        ExpectEveryPieceOnce(fetched, pieces.size());
        EXPECT_TRUE(Said(fetched, "dropped the mirror " + Corrupted().Text()))
            << ::testing::PrintToString(fetched.Notices);
        std::vector<size_t> tail;
        for (const size_t piece : fetched.Order)
            if (piece >= c.inOrderFrom) tail.push_back(piece);
        EXPECT_TRUE(std::is_sorted(tail.begin(), tail.end()));
    }
}

TEST(MirrorFetch, AFailureOfTheTakerStopsThePlacesAndIsThrown) {
    JobEvents events;
    JobSettings settings;
    settings.Address = Nginx("/files/sample.bin");
    JobConnections job(settings, events);
    MirrorPlaces places(job, settings, {Fault("/silent/sample.bin")}, Peers::Get().SampleSize);
    const std::vector<ByteRange> pieces = Pieces(64 * 1024);
    int taken = 0;
    EXPECT_THROW(FetchFromPlaces(places, pieces, pieces.size(), SameAsSample,
                                 [&](size_t, std::span<const uint8_t>) {
                                     if (++taken == 3) throw ELocalFileError("disk full", 0, 0);
                                 },
                                 {}),
                 ELocalFileError);
    EXPECT_EQ(taken, 3);
}

}  // namespace
