// The target's pieces fetched from several places at once: the job's own address and its mirrors,
// each a place with its own connections and its own validator (mirrors' ETags differ), every one
// expected to hold the target's size. Each connection of each place takes the next pieces no one
// has started, so a faster place takes the work a slower one has not started; each piece is checked
// whole before it is handed on, so bytes that fail are never used. A place that fails (it cannot be
// reached, times out, answers a range wrongly, holds another size or changes, or serves a piece
// that fails its check) is dropped for the rest of the job, said with the reason, and the pieces it
// had go to the others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/fetch/job_connections.h"
#include "engine/local/byte_range.h"

namespace engine {
// Every place failed before every piece came; the pieces handed on before stand.
class EEveryPlaceFailed : public Exception {
    using Exception::Exception;
};

class MirrorPlaces {
public:
    // own is the first place (the job's connections, whose events the others' notices go to); each
    // mirror gets settings.Jobs connections of its own (--connect-to only where it names the job's
    // own server). Every place is expected to hold size bytes.
    MirrorPlaces(JobConnections& own, const JobSettings& settings, const std::vector<Url>& mirrors,
                 int64_t size);
    MirrorPlaces(const MirrorPlaces&) = delete;
    MirrorPlaces& operator=(const MirrorPlaces&) = delete;

    size_t Count() const { return addresses_.size(); }
    const Url& Address(size_t place) const { return addresses_[place]; }
    JobConnections& Connections(size_t place) { return place == 0 ? own_ : *mirrors_[place - 1]; }
    // Why the place was dropped; nothing while it is used.
    const std::optional<std::string>& Dropped(size_t place) const { return dropped_[place]; }
    size_t InUse() const;
    // Whether a piece from the place passed its check: until one has, a place is tried with one
    // connection and one piece at a time, so one that serves wrong bytes costs a piece, not one per
    // connection. From the calling thread.
    bool Proven(size_t place) const { return proven_[place]; }
    void SetProven(size_t place) { proven_[place] = true; }
    // Drops the place with the reason, said once as a notice of the job; from the calling thread.
    void Drop(size_t place, const std::string& why);
    // Body bytes the mirrors' connections received (the job's own counts its own).
    int64_t MirrorBytesFetched() const;
    // The notices of every place, to the job's events; on the calling thread.
    void DeliverNotices();

private:
    JobConnections& own_;
    std::vector<std::unique_ptr<JobConnections>> mirrors_;
    std::vector<Url> addresses_;
    std::vector<std::optional<std::string>> dropped_;
    std::vector<bool> proven_;
};

// Whether bytes are exactly the target's piece: nothing when they are, else why not. Called on the
// places' threads, several at once.
using PieceCheck =
    std::function<std::optional<std::string>(const ByteRange& piece, std::span<const uint8_t> bytes)>;

// Pieces fetched from the places in use, each checked by check before it is handed on. The lanes
// (a connection of a place each) start when it is made: their connections open at once, and the
// pieces given ahead (Ahead) are fetched while the caller still finds the rest, so a far mirror's
// connection and trial need not wait for the whole list. The places before firstPlace join only at
// Fetch: their connections may be in use meanwhile (the job's own, by the finder's probes).
class PlacesFetch {
public:
    PlacesFetch(MirrorPlaces& places, PieceCheck check, size_t firstPlace = 0);
    ~PlacesFetch();
    PlacesFetch(const PlacesFetch&) = delete;
    PlacesFetch& operator=(const PlacesFetch&) = delete;

    // More pieces that may be fetched before Fetch, after those given before and in offset order;
    // none is handed on before Fetch, and Fetch's pieces must start with them (else they are let go).
    void Ahead(const std::vector<ByteRange>& pieces);

    // Fetches every piece (in offset order, none overlapping), take(piece, bytes) receiving each on
    // the calling thread: the pieces before inOrderFrom as they come, those from it on in their
    // order (a tail written as it grows), never more than a few per connection ahead of the next
    // one in order. progress(done, total) counts the bytes handed on. Fails with
    // EEveryPlaceFailed when pieces remain and no place is left; with ESizeDiffers or
    // EServerChanged when the job's own copy holds another size or changes (as it does when
    // fetched from alone; a mirror that does is dropped); with take's failure; each once the places
    // stopped. Once only.
    void Fetch(const std::vector<ByteRange>& pieces, size_t inOrderFrom,
               const std::function<void(size_t piece, std::span<const uint8_t> bytes)>& take,
               const std::function<void(int64_t done, int64_t total)>& progress);

private:
    class Run;
    MirrorPlaces& places_;
    const PieceCheck check_;
    const size_t firstPlace_;
    std::unique_ptr<Run> run_;
};

// The pieces fetched as PlacesFetch::Fetch does, with every place from the start.
void FetchFromPlaces(MirrorPlaces& places, const std::vector<ByteRange>& pieces, size_t inOrderFrom,
                     const PieceCheck& check,
                     const std::function<void(size_t piece, std::span<const uint8_t> bytes)>& take,
                     const std::function<void(int64_t done, int64_t total)>& progress);

}  // namespace engine
